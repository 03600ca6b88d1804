// GetPath: the directory part of a DOS path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "prfmod/filesys.h"

namespace {

TEST(GetPath, KeepsEverythingUpToTheLastBackslash) {
  struct Case {
    const char* fullname;
    const char* dir;
  };
  const Case cases[] = {
      {"C:\\TOOLS\\SET.INI", "C:\\TOOLS\\"},
      {"\\SET.INI", "\\"},
      {"C:\\TOOLS\\", "C:\\TOOLS\\"},
      {"SET.INI", ""},
      {"C:SET.INI", ""},
      {"C:/TOOLS/SET.INI", ""},
      {"a\\b/c", "a\\"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fullname);
    char buf[64];
    // The filler makes stray writes visible. "SET.INI" has 7 characters, so its terminator may
    // land at index 7 at the latest and index 8 must still hold 'x'.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetPath(buf, c.fullname), buf);
    EXPECT_STREQ(buf, c.dir);
    // The caller's buffer is used only as far as the whole name reaches.
    EXPECT_EQ(buf[std::strlen(c.fullname) + 1], 'x');

    // A null buffer makes GetPath allocate the result, which then belongs to the caller and is
    // released with free.
    char* made = GetPath(nullptr, c.fullname);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made, c.dir);
    std::free(made);
  }
}

TEST(GetPath, AllocatesWhatAnyNameNeeds) {
  // The directory part is 3 + 300 + 1 = 304 bytes and the whole name 604, so a small fixed-size
  // allocation could not hold either.
  const std::string dir = "C:\\" + std::string(300, 'd') + "\\";
  const std::string name = dir + std::string(300, 'n');
  char* made = GetPath(nullptr, name.c_str());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::string(made), dir);
  std::free(made);
}

}  // namespace
