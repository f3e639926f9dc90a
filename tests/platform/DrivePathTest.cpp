#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/DrivePath.h"
#include "platform/FileSystem.h"
#include "platform/HostInfo.h"
#include "platform/KeyStore.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using namespace platform;
using testsupport::TScopedEnv;

TEST(DrivePath, DriveLettersMapBelowTheDrivesFolder) {
  testsupport::TTempDir dir;
  TScopedEnv hive("VARNOR_MACHINE_HIVE", dir.File("registry.ini"));  // nothing recorded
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

// Every program of one installation reads the drive mapping its service was installed with,
// unless the environment names another.
TEST(DrivePath, TheMappingRecordedForThisProgramsFolderHolds) {
  testsupport::TTempDir dir;
  TScopedEnv hive("VARNOR_MACHINE_HIVE", dir.File("etc/registry.ini"));
  TScopedEnv drives("VARNOR_DRIVES", std::nullopt);
  // Another installation's mapping is not ours.
  ASSERT_TRUE(RecordDriveMapping("VRLegimusService", "/opt/other/VarnorLegimusService", "/srv/other"));
  EXPECT_EQ(DrivesRoot(), "/var/lib/varnor/drives");
  ASSERT_TRUE(RecordDriveMapping("VRService", ExtractFileDir(ProgramPath()) + "/VarnorService", "/srv/drives/"));
  EXPECT_EQ(DrivesRoot(), "/srv/drives");
  EXPECT_EQ(LocalPath("C:\\ZIZAvuze"), "/srv/drives/c/ZIZAvuze");
  {
    TScopedEnv set("VARNOR_DRIVES", "/mnt/own");
    EXPECT_EQ(DrivesRoot(), "/mnt/own");
  }
  // A change of the key store is seen at once.
  ASSERT_TRUE(RecordDriveMapping("VRService", ExtractFileDir(ProgramPath()) + "/VarnorService", "/srv/new"));
  EXPECT_EQ(DrivesRoot(), "/srv/new");
  ForgetDriveMapping("VRService");
  EXPECT_EQ(DrivesRoot(), "/var/lib/varnor/drives");
  TKeyStore store(THiveKey::LocalMachine);
  ASSERT_TRUE(store.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\VRLegimusService"));
  EXPECT_EQ(store.ReadString("Drives"), "/srv/other");
}
