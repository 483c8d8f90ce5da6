// Sample areas of the node tests: the sample echo area of a seed written as a *.MSG directory, a
// Squish base or a JAM base, and the files the programs leave beside each.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace hopra::test {

// One area of a test node.
struct TestArea {
  int type;                     // msgapi::AREA_MSG, AREA_SQUISH or AREA_JAM
  std::filesystem::path root;   // the directory the programs run in
  std::string name;             // the directory, or the base's name without extension, in root
  uint64_t seed;
  uint32_t total;               // the messages of the sample, of which the area holds the first ones

  std::filesystem::path path() const { return root / name; }
};

// Writes the first `count` messages of the sample of `area` (dated up to `now`) into its area, which
// is made anew for a base. False when a file can't be written.
bool write_sample(const TestArea& area, uint32_t count, std::time_t now);

// The area in hoprap's forms, relative to the root.
std::string area_argument(const TestArea& area);

// The history and the report of the area.
std::filesystem::path history_of(const TestArea& area);
std::filesystem::path report_of(const TestArea& area);

// The histories and reports of `areas` that exist, by name; the report's time of the check masked.
using Outputs = std::map<std::string, std::string>;
Outputs outputs_of(const std::vector<TestArea>& areas);

// Puts the histories and reports of `areas` back as `saved` holds them (removed where it has none).
void restore(const std::vector<TestArea>& areas, const Outputs& saved);

// The report's "Checked on" line with its time masked.
std::string mask_check_time(const std::string& report);

}  // namespace hopra::test
