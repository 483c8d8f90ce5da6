// The fixture of the tests that change the run's settings (the option globals, TopNode, MsgDir, the
// edition): before and after every test each setting is at its default, the edition is hoprap and
// the local zone is UTC, so no test sees what another one left.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/settings.h"

namespace hopra::test {

// Every setting at its default, the edition hoprap, the zone UTC.
inline void reset_run_settings() {
  reset_settings();
  ProgramEdition = Edition::hoprap;
  setenv("TZ", "UTC", 1);
  tzset();
}

// A fixture over `Base` (::testing::Test, or ::testing::TestWithParam<T> for a parameterised suite)
// that resets the settings around every test. A fixture that derives from it with a SetUp or a
// TearDown of its own calls this one's from it.
template <class Base = ::testing::Test>
class DefaultSettings : public Base {
 protected:
  void SetUp() override { reset_run_settings(); }
  void TearDown() override { reset_run_settings(); }
};

}  // namespace hopra::test
