// Shared helpers of the fuzz targets: checks that abort and the per-process scratch directory.
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace hopra::fuzz {

void check(bool ok, const char* what, std::source_location where) {
  if (ok) return;
  // Abort need not flush stdio buffers, so what a target has printed to stdout could be lost
  // without this.
  std::fflush(stdout);
  std::fprintf(stderr, "%s:%u: check failed: %s\n", where.file_name(), static_cast<unsigned>(where.line()), what);
  std::abort();
}

namespace {

std::filesystem::path make_scratch_dir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The string has to be writable because mkdtemp puts the final
  // name over the six X in place.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hopra-fuzz-XXXXXX";
  check(mkdtemp(pattern.data()) != nullptr, "the scratch directory can be created");
  // atexit takes a plain function pointer, so the lambda can't capture the name and asks
  // scratch_dir() for it. A failed check() aborts, which skips this handler and leaves the files
  // in place.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_dir(), ignored);
  });
  return pattern;
}

}  // namespace

const std::filesystem::path& scratch_dir() {
  // Never destroyed: the removal registered with atexit runs after the destructors of statics made
  // later than the registration, this one among them, and must still find the name.
  static const std::filesystem::path* const dir = new std::filesystem::path(make_scratch_dir());
  return *dir;
}

void clear_dir(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  std::filesystem::create_directories(dir, error);
  check(!error, "the directory can be made again");
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the state tested
  // next.
  out.close();
  check(static_cast<bool>(out), "the input can be written as a file");
}

// Bytes 34 12 give 0x1234. With size 3 and at 2, the low byte is data[2] and the high byte 0.
uint16_t input_u16(const uint8_t* data, size_t size, size_t at) {
  const unsigned low = at < size ? data[at] : 0u;
  const unsigned high = at + 1 < size ? data[at + 1] : 0u;
  return static_cast<uint16_t>(low | high << 8);
}

namespace {

uint32_t model_crc_upper(const unsigned char* field, size_t width) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < width && field[i] != 0; ++i) {
    const unsigned byte = field[i] >= 'a' && field[i] <= 'z' ? field[i] - 0x20u : field[i];
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

}  // namespace

// The unsigned sum wraps modulo 2^32: four empty fields give 0xFFFFFFFF each and 0xFFFFFFFC
// together.
uint32_t model_fingerprint(const unsigned char* header, size_t from, size_t date_text) {
  return model_crc_upper(header + from, 36) + model_crc_upper(header + from + 36, 36) +
         model_crc_upper(header + from + 72, 72) + model_crc_upper(header + date_text, 20);
}

}  // namespace hopra::fuzz
