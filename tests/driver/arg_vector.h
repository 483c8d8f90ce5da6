// Test helper: an argument vector of owned strings that the option parser may rewrite.
#pragma once

#include <string>
#include <vector>

namespace hopra::test {

// argv of the program "hopra" followed by `args`, null-terminated.
class ArgVector {
 public:
  explicit ArgVector(const std::vector<std::string>& args) {
    strings_.reserve(args.size() + 1);
    strings_.emplace_back("hopra");
    for (const std::string& arg : args) strings_.push_back(arg);
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings_.size()); }
  char** argv() { return pointers_.data(); }
  // Elements 1 to count - 1 as they stand now.
  std::vector<std::string> kept(int count) const {
    return std::vector<std::string>(pointers_.begin() + 1, pointers_.begin() + count);
  }
  const char* element(size_t i) const { return pointers_[i]; }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

}  // namespace hopra::test
