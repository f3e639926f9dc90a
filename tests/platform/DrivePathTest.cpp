/*
 * Tests the mapping between drive paths and local paths: LocalPath puts a drive letter's path
 * below a drives root in the letter's lowercase folder, with backslashes turned into slashes,
 * DrivePathOf turns paths inside that root back, and DrivesRoot comes from VARNOR_DRIVES, else
 * from a mapping recorded in the key store for this program's folder, else a default.
 * VARNOR_MACHINE_HIVE points the key store at a file in a temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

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
  // The trailing slash of the root is not doubled; a letter with no backslash after the colon
  // still maps, while "1:" is no drive and, like relative paths, only gets its slashes turned.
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
  // With the variable unset and nothing recorded, the default root applies.
  EXPECT_EQ(DrivesRoot(), "/var/lib/varnor/drives");
  EXPECT_EQ(LocalPath("C:\\Varnor 4\\varnor.config"), "/var/lib/varnor/drives/c/Varnor 4/varnor.config");
}

// A folder chosen on this machine inside the drives folder is written back as its drive path, and
// that names the same folder again; any other path stays as it is.
TEST(DrivePath, ALocalPathInsideADrivesFolderGoesBackToItsDrivePath) {
  testsupport::TTempDir dir;
  TScopedEnv hive("VARNOR_MACHINE_HIVE", dir.File("registry.ini"));
  TScopedEnv drives("VARNOR_DRIVES", "/srv/drives/");
  // Only a single lowercase letter folder directly below the root counts as a drive: "C", "cd",
  // "1", the root itself and paths that merely begin like the root stay as they are, and a bare
  // drive folder becomes that drive's root "D:\".
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/drives/c/ZIZAvuze", "C:\\ZIZAvuze"},
      {"/srv/drives/c/Varnor 4/Library/", "C:\\Varnor 4\\Library\\"},
      {"/srv/drives/d", "D:\\"},
      {"/srv/drives/d/", "D:\\"},
      {"/srv/drives/C/ZIZAvuze", "/srv/drives/C/ZIZAvuze"},  // no drive's folder
      {"/srv/drives/cd/x", "/srv/drives/cd/x"},
      {"/srv/drives/1/x", "/srv/drives/1/x"},
      {"/srv/drives", "/srv/drives"},
      {"/srv/drivesc/x", "/srv/drivesc/x"},
      {"/srv/drive/c/x", "/srv/drive/c/x"},
      {"/home/anna/Hämtade filer", "/home/anna/Hämtade filer"},
      {"C:\\ZIZAvuze", "C:\\ZIZAvuze"},
      {"", ""},
  };
  // The round trip ignores one trailing slash, since "/srv/drives/d" gives "D:\", which maps back
  // to "/srv/drives/d/".
  const auto withoutSlash = [](std::string path) {
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path;
  };
  for (const auto& [local, drive] : cases) {
    EXPECT_EQ(DrivePathOf(local), drive) << local;
    // Paths left unchanged are not mapped back.
    if (std::string(drive) != local) {
      EXPECT_EQ(withoutSlash(LocalPath(drive)), withoutSlash(local)) << local;
    }
  }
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
  // Recorded for a program beside this test's own executable, the mapping now decides the root,
  // again without its trailing slash.
  ASSERT_TRUE(RecordDriveMapping("VRService", ExtractFileDir(ProgramPath()) + "/VarnorService", "/srv/drives/"));
  EXPECT_EQ(DrivesRoot(), "/srv/drives");
  EXPECT_EQ(LocalPath("C:\\ZIZAvuze"), "/srv/drives/c/ZIZAvuze");
  {
    // The environment variable outranks the recorded mapping.
    TScopedEnv set("VARNOR_DRIVES", "/mnt/own");
    EXPECT_EQ(DrivesRoot(), "/mnt/own");
  }
  // A change of the key store is seen at once.
  ASSERT_TRUE(RecordDriveMapping("VRService", ExtractFileDir(ProgramPath()) + "/VarnorService", "/srv/new"));
  EXPECT_EQ(DrivesRoot(), "/srv/new");
  // Forgetting the record brings the default back, while the other service's record is left as it
  // was, as the read below shows.
  ForgetDriveMapping("VRService");
  EXPECT_EQ(DrivesRoot(), "/var/lib/varnor/drives");
  TKeyStore store(THiveKey::LocalMachine);
  // Records live under the service's key in the local-machine hive, with the root in its Drives
  // value.
  ASSERT_TRUE(store.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\VRLegimusService"));
  EXPECT_EQ(store.ReadString("Drives"), "/srv/other");
}
