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

// The skip of a test of code that the processor chooses (instructions it may lack, such as AVX2):
// no package can add them, and the program takes its portable way there, which other tests check
// on every host, so it skips under HOPRA_REQUIRE_ALL_TESTS too.
#define HOPRA_SKIP_WITHOUT_INSTRUCTIONS() GTEST_SKIP()
