// The skip of a test that this host can't run: a tool that isn't installed, a scene that needs root.
#pragma once

#include <gtest/gtest.h>

// Used as GTEST_SKIP() is (HOPRA_SKIP() << "why"). A build configured with HOPRA_REQUIRE_ALL_TESTS,
// as CI is, must run every test: there the test fails with the reason instead of skipping. The
// configure refuses a test source that skips with a plain GTEST_SKIP().
#if HOPRA_REQUIRE_ALL_TESTS
#define HOPRA_SKIP() \
  GTEST_FAIL() << "this test can't run here, and HOPRA_REQUIRE_ALL_TESTS asks that every test run: "
#else
#define HOPRA_SKIP() GTEST_SKIP()
#endif
