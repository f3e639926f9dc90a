#include <gtest/gtest.h>

#include <filesystem>

#include "platform/FileSystem.h"
#include "platform/NetworkPath.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using namespace platform;

namespace {

// A mountinfo text as the kernel writes it: shares, a local mount inside a share, a blank in a
// mount point, mounts over others, a share's sub-folder bind-mounted elsewhere, and shares mounted
// from a sub-folder (the file system at the share's root or at the sub-folder).
const char* const kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "40 22 0:40 / /mnt/prod rw,relatime shared:30 - cifs //nas01/Produktion rw,vers=3.0,addr=10.0.0.5\n"
    "41 40 8:17 / /mnt/prod/local rw - ext4 /dev/sdb1 rw\n"
    "42 22 0:41 / /mnt/ljud\\040bild rw - smb3 //nas02/Ljud\\040och\\040bild rw\n"
    "43 22 0:42 /sub/dir /srv/media rw - cifs //nas03/media/sub/dir rw\n"
    "44 22 0:43 / /mnt/over rw - cifs //old/share rw\n"
    "45 44 8:33 / /mnt/over rw - xfs /dev/sdc1 rw\n"
    "46 22 8:49 / /mnt/again rw - ext4 //new/share rw\n"
    "47 46 0:44 / /mnt/again rw - cifs //new/share rw\n"
    "48 22 0:40 /varnor/work /srv/work rw shared:30 master:2 - cifs //nas01/Produktion rw\n"
    "49 22 0:45 / /mnt/pre rw - cifs //nas04/data/varnor rw\n"
    "50 22 0:45 /work /srv/pre-work rw - cifs //nas04/data/varnor rw\n"
    "51 22 0:46 /a /srv/aa rw - cifs //nas06/d/a rw\n"
    "52 22 0:46 / /mnt/a rw - cifs //nas06/d/a rw\n"
    "53 22 0:47 / /m rw - cifs server:/export rw\n"
    "short line - \n"
    "60 22 0:48 / relative rw - cifs //x/y rw\n"
    "\n";

}  // namespace

TEST(NetworkPath, PathsOnSharesTakeTheUncFormOfTheirRealLocation) {
  const auto mounts = ParseMountTable(kMountInfo);
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/mnt/prod/work/C55-x/C55-x.iso", "\\\\nas01\\Produktion\\work\\C55-x\\C55-x.iso"},
      {"/mnt/prod", "\\\\nas01\\Produktion"},
      {"/mnt/prod/../prod/a", "\\\\nas01\\Produktion\\a"},
      {"/mnt/production/a", "/mnt/production/a"},          // another folder that begins alike
      {"/mnt/prod/local/a.iso", "/mnt/prod/local/a.iso"},  // a local disk inside the share
      {"/mnt/ljud bild/R\xE4ven.iso", "\\\\nas02\\Ljud och bild\\R\xE4ven.iso"},
      {"/srv/media/x", "\\\\nas03\\media\\sub\\dir\\x"},   // the root shows the source's folder: once
      {"/mnt/over/x", "/mnt/over/x"},             // a local file system mounted over a share
      {"/mnt/again/x", "\\\\new\\share\\x"},      // a share mounted over a local file system
      {"/srv/work/C55-x/C55-x.iso", "\\\\nas01\\Produktion\\varnor\\work\\C55-x\\C55-x.iso"},  // a bind mount
      {"/mnt/pre/a", "\\\\nas04\\data\\varnor\\a"},
      {"/srv/pre-work/a", "\\\\nas04\\data\\varnor\\work\\a"},  // bound from a share mounted at its sub-folder
      {"/srv/aa/x", "\\\\nas06\\d\\a\\a\\x"},     // a folder "a" in "a": the mount at the root tells
      {"/m/a", "/m/a"},                           // a share's source not in "//server/share" form
      {"/home/varnor/work/a.iso", "/home/varnor/work/a.iso"},
  };
  for (const auto& c : cases) EXPECT_EQ(UncFileName(c.in, mounts), c.out) << c.in;
  EXPECT_EQ(UncFileName("/mnt/prod/a", {}), "/mnt/prod/a");
  for (const auto& m : mounts) EXPECT_NE(m.MountPoint, "relative");
  EXPECT_EQ(mounts.size(), 16u);
  EXPECT_EQ(mounts[4].MountPoint, "/mnt/ljud bild");
  EXPECT_EQ(mounts[4].Source, "//nas02/Ljud och bild");
  EXPECT_EQ(mounts[10].Root, "/varnor/work");
}

TEST(NetworkPath, ALinkIsFollowedToTheShare) {
  testsupport::TTempDir dir;
  const std::string root = ResolvedPath(dir.Path().string());
  std::filesystem::create_directories(root + "/share/varnor/work");
  std::filesystem::create_directory_symlink(root + "/share/varnor", root + "/link");
  const auto mounts = ParseMountTable("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n70 22 0:50 / " + root +
                                      "/share rw - cifs //nas01/Produktion rw\n");
  EXPECT_EQ(UncFileName(root + "/link/work/C55-x.iso", mounts), "\\\\nas01\\Produktion\\varnor\\work\\C55-x.iso");
  EXPECT_EQ(UncFileName(root + "/link/./work/../work", mounts), "\\\\nas01\\Produktion\\varnor\\work");
}

TEST(NetworkPath, TheMountTableIsReadFromTheSetFile) {
  testsupport::TTempDir dir;
  testsupport::WriteFileBytes(dir / "mountinfo", kMountInfo);
  {
    testsupport::TScopedEnv table("VARNOR_MOUNT_TABLE", dir / "mountinfo");
    EXPECT_EQ(UncFileName("/mnt/prod/a b.iso"), "\\\\nas01\\Produktion\\a b.iso");
  }
  {
    testsupport::TScopedEnv table("VARNOR_MOUNT_TABLE", dir / "missing");
    EXPECT_EQ(UncFileName("/mnt/prod/a"), "/mnt/prod/a");
  }
  // The machine's own table: a local folder is given as it is.
  const std::string local = ResolvedPath(dir / "x.iso");
  EXPECT_EQ(UncFileName(local), local);
}
