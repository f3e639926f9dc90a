#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/DrivePath.h"

using namespace platform;

TEST(DrivePath, DriveLettersMapBelowTheDrivesFolder) {
  ::setenv("VARNOR_DRIVES", "/srv/drives/", 1);
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\Varnor 4\\Library", "/srv/drives/c/Varnor 4/Library"},
      {"c:\\ZIZAvuze\\", "/srv/drives/c/ZIZAvuze/"},
      {"D:/Media/x.iso", "/srv/drives/d/Media/x.iso"},
      {"C:\\", "/srv/drives/c/"},
      {"C:", "/srv/drives/c"},
      {"e:folder\\f", "/srv/drives/e/folder/f"},
      {"/var/lib/books", "/var/lib/books"},
      {"relative\\sub\\file", "relative/sub/file"},
      {"", ""},
      {"1:\\x", "1:/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalPath(c.in), c.out) << c.in;
  ::unsetenv("VARNOR_DRIVES");
  EXPECT_EQ(DrivesRoot(), "/var/lib/varnor/drives");
  EXPECT_EQ(LocalPath("C:\\Varnor 4\\varnor.config"), "/var/lib/varnor/drives/c/Varnor 4/varnor.config");
}
