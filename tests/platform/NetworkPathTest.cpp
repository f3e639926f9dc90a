#include <gtest/gtest.h>

#include "platform/NetworkPath.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using namespace platform;

namespace {

// A mount table as the kernel writes it, with shares, a local mount inside a share, a blank in a
// mount point and a share mounted over another.
const char* const kMounts =
    "/dev/sda1 / ext4 rw,relatime 0 0\n"
    "proc /proc proc rw,nosuid 0 0\n"
    "//nas01/Produktion /mnt/prod cifs rw,vers=3.0,addr=10.0.0.5 0 0\n"
    "/dev/sdb1 /mnt/prod/local ext4 rw 0 0\n"
    "//nas02/Ljud\\040och\\040bild /mnt/ljud\\040bild smb3 rw 0 0\n"
    "//nas03/media/sub/dir /srv/media cifs rw 0 0\n"
    "//old/share /mnt/over cifs rw 0 0\n"
    "/dev/sdc1 /mnt/over xfs rw 0 0\n"
    "//new/share /mnt/again ext4 rw 0 0\n"
    "//new/share /mnt/again cifs rw 0 0\n"
    "short line\n"
    "\n";

}  // namespace

TEST(NetworkPath, PathsOnSharesTakeTheirUncForm) {
  const auto mounts = ParseMountTable(kMounts);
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
      {"/srv/media/x", "\\\\nas03\\media\\sub\\dir\\x"},
      {"/mnt/over/x", "/mnt/over/x"},             // a local file system mounted over a share
      {"/mnt/again/x", "\\\\new\\share\\x"},      // a share mounted over a local file system
      {"/home/varnor/work/a.iso", "/home/varnor/work/a.iso"},
  };
  for (const auto& c : cases) EXPECT_EQ(UncFileName(c.in, mounts), c.out) << c.in;
  EXPECT_EQ(UncFileName("/mnt/prod/a", {}), "/mnt/prod/a");
  // A share whose source is not in "//server/share" form stays a local path.
  EXPECT_EQ(UncFileName("/m/a", ParseMountTable("server:/export /m cifs rw 0 0\n")), "/m/a");
}

TEST(NetworkPath, TheMountTableIsReadFromTheSetFile) {
  testsupport::TTempDir dir;
  testsupport::WriteFileBytes(dir / "mounts", kMounts);
  {
    testsupport::TScopedEnv table("VARNOR_MOUNT_TABLE", dir / "mounts");
    EXPECT_EQ(UncFileName("/mnt/prod/a b.iso"), "\\\\nas01\\Produktion\\a b.iso");
  }
  {
    testsupport::TScopedEnv table("VARNOR_MOUNT_TABLE", dir / "missing");
    EXPECT_EQ(UncFileName("/mnt/prod/a"), "/mnt/prod/a");
  }
  // The machine's own table: a local folder is given as it is.
  EXPECT_EQ(UncFileName(dir / "x.iso"), dir / "x.iso");
}
