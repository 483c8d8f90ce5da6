// Shared by the fuzz targets: the libFuzzer entry point, invariant checks and a scratch directory.
//
// Each target is one LLVMFuzzerTestOneInput. Built with libFuzzer (HOPRA_FUZZ=ON, clang) it is a
// fuzzer; built with replay_main.cpp it is a plain program that runs the files of a corpus through it,
// which the test suite does on the committed corpus. A target checks what must hold whatever the
// input (check() aborts, so both builds report a broken invariant like a crash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace hopra::fuzz {

// Aborts with the failed condition and its place when `ok` is false.
void check(bool ok, const char* what, std::source_location where = std::source_location::current());

// A directory of this process for the files a target makes from its input, created on first use
// under TMPDIR (or /tmp) and removed when the process exits.
const std::filesystem::path& scratch_dir();

// Empties `dir` (creating it if needed).
void clear_dir(const std::filesystem::path& dir);

// Writes `bytes` as the file `path`, replacing it.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

// Reads input bytes as a little-endian 16-bit number at `at`, 0 where the input has ended.
uint16_t input_u16(const uint8_t* data, size_t size, size_t at);

// The fingerprint of a header record as its rule reads, one bit at a time: the sum of the CRC-32s
// (reflected, polynomial 0xEDB88320, started at all ones, not inverted) of the from, to, subject and
// date-text fields with a to z upper-cased, each up to its NUL and never past its width. `from` is the
// offset of the from field; to and subject follow it; `date_text` is the offset of the date text.
uint32_t model_fingerprint(const unsigned char* header, size_t from, size_t date_text);

}  // namespace hopra::fuzz
