// The area of a run: its kind and every name formed from the area argument.
#include "message/area.h"

#include <gtest/gtest.h>

#include "base/settings.h"
#include "support/settings_fixture.h"

namespace hopra {
namespace {

// Each row sets the global ProgramEdition before it calls area_of, since the edition decides how a
// prefix is read: "$X" is type 2 with the name "X" under hoprap, but type 1 with the name "$X\"
// under hopra2.
class AreaTest : public test::DefaultSettings<> {};

TEST_F(AreaTest, AreaForms) {
  struct Case {
    Edition edition;
    const char* argument;
    // Under hoprap a leading $ gives 2 and ! gives 3; the rest are 1, directories that gain a
    // backslash unless they end in one or in a colon. A closing forward slash does not count.
    int type;
    const char* area;
    const char* database;
    // Keeps the $ or ! that the name drops.
    const char* msg_dir;
  } cases[] = {
      {Edition::hoprap, "$D:\\SQUISH\\ECHO", 2, "D:\\SQUISH\\ECHO", "D:\\SQUISH\\ECHO.PTH", "$D:\\SQUISH\\ECHO"},
      {Edition::hoprap, "$X", 2, "X", "X.PTH", "$X"},
      {Edition::hoprap, "$", 2, "", ".PTH", "$"},
      {Edition::hoprap, "!D:\\JAM\\ECHO", 3, "D:\\JAM\\ECHO", "D:\\JAM\\ECHO.PTH", "!D:\\JAM\\ECHO"},
      {Edition::hoprap, "C:\\MAIL\\ECHO", 1, "C:\\MAIL\\ECHO\\", "C:\\MAIL\\ECHO\\PathData.Dat", "C:\\MAIL\\ECHO\\"},
      {Edition::hoprap, "C:\\MAIL\\", 1, "C:\\MAIL\\", "C:\\MAIL\\PathData.Dat", "C:\\MAIL\\"},
      {Edition::hoprap, "C:", 1, "C:", "C:PathData.Dat", "C:"},
      {Edition::hoprap, "/var/spool/echo/", 1, "/var/spool/echo/\\", "/var/spool/echo/\\PathData.Dat",
       "/var/spool/echo/\\"},
      {Edition::hopra2, "$X", 1, "$X\\", "$X\\PathData.Dat", "$X\\"},
      {Edition::hopra2, "!X", 1, "!X\\", "!X\\PathData.Dat", "!X\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    ProgramEdition = c.edition;
    const Area area = area_of(c.argument);
    EXPECT_EQ(area.type, c.type);
    EXPECT_EQ(area.argument, c.argument);
    EXPECT_EQ(area.name, c.area);
    EXPECT_EQ(area.history, c.database);
    EXPECT_EQ(area.msg_dir(), c.msg_dir);
  }
}

}  // namespace
}  // namespace hopra
