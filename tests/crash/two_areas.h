// The areas of the crash tests: the same sample messages twice, the first of them alone in one area
// (whose history is the "old" one) and all of them in another (whose run makes the "new" one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace hopra::test {

enum class AreaFormat { msg, squish, jam };

// Writes `messages` messages of the sample area of `seed`, dated up to 1,700,000,000: the first
// `old_messages` in `part`, all in `full`; *.MSG directories of those names, or Squish or JAM bases
// of those base names. False when a file can't be written.
bool write_two_areas(AreaFormat format, uint32_t messages, uint32_t old_messages, uint64_t seed,
                     const std::filesystem::path& part, const std::filesystem::path& full);
inline bool write_two_areas(bool squish, uint32_t messages, uint32_t old_messages, uint64_t seed,
                            const std::filesystem::path& part, const std::filesystem::path& full) {
  return write_two_areas(squish ? AreaFormat::squish : AreaFormat::msg, messages, old_messages, seed, part, full);
}

// The temporary files of a history rewrite (HOPRA<n>.TMP) left in `dir`.
std::vector<std::filesystem::path> history_temp_files(const std::filesystem::path& dir);

}  // namespace hopra::test
