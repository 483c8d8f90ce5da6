// The golden pages of the site's tests: tests/tools/site/<name>, compared byte for byte.
// HOPRA_REWRITE_EXPECTED=1 writes them anew, after a deliberate change; read the difference before
// committing it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace hopra::test {

inline void expect_golden(const std::string& name, const std::string& page) {
  const std::filesystem::path golden = std::filesystem::path(SITE_EXPECTED_DIR) / name;
  if (const char* rewrite = std::getenv("HOPRA_REWRITE_EXPECTED"); rewrite && std::string(rewrite) == "1") {
    write_file(golden, page);
  }
  EXPECT_EQ(page, read_file(golden)) << name;
}

}  // namespace hopra::test
