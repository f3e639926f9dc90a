/*
 * Checks that SetServiceDescription writes the Description value under
 * SYSTEM\CurrentControlSet\Services\<service> in the machine hive file named by
 * VARNOR_MACHINE_HIVE. The tests cover the exact bytes on disk and show that repeating the same
 * text leaves the file unchanged. A new text replaces the old one while other services keep
 * theirs. A hive that cannot be written gives false, with no exception and no log line.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/CaptureTarget.h"
#include "support/TempDir.h"
#include "platform/KeyStore.h"
#include "qzw/Services.h"

namespace {

class ServiceDescription : public testing::Test {
protected:
  // Each test gets a hive path inside its own temporary folder. TearDown clears the variable so
  // later tests do not see it.
  void SetUp() override { ::setenv("VARNOR_MACHINE_HIVE", Hive().c_str(), 1); }
  void TearDown() override { ::unsetenv("VARNOR_MACHINE_HIVE"); }
  std::string Hive() const { return FDir.File("etc/varnor/registry.ini"); }
  testsupport::TTempDir FDir;
};

}  // namespace

TEST_F(ServiceDescription, StoredUnderTheServiceKeyOfTheMachineHive) {
  ASSERT_TRUE(qzw::SetServiceDescription("VRLegimusService", "Flyttar Legimusfiler till Varnormappen"));
  // The file is expected to be exactly a bracketed key path with backslashes and one name=value
  // line, both ending in CRLF.
  const std::string expected =
      "[SYSTEM\\CurrentControlSet\\Services\\VRLegimusService]\r\n"
      "Description=Flyttar Legimusfiler till Varnormappen\r\n";
  EXPECT_EQ(testsupport::ReadFileBytes(Hive()), expected);

  // A second run with the same text leaves the hive as it was.
  ASSERT_TRUE(qzw::SetServiceDescription("VRLegimusService", "Flyttar Legimusfiler till Varnormappen"));
  EXPECT_EQ(testsupport::ReadFileBytes(Hive()), expected);

  // Installing again with another text replaces the description; other services keep theirs.
  ASSERT_TRUE(qzw::SetServiceDescription("VRService", "Varnor"));
  ASSERT_TRUE(qzw::SetServiceDescription("VRLegimusService", "Ny\r\ntext"));
  platform::TKeyStore reg(platform::THiveKey::LocalMachine);
  ASSERT_TRUE(reg.OpenKeyReadOnly("SYSTEM\\CurrentControlSet\\Services\\VRLegimusService"));
  // Each of CR and LF became a blank, so "Ny\r\ntext" reads back as "Ny  text".
  EXPECT_EQ(reg.ReadString("Description"), "Ny  text");  // a line break never reaches the file
  // A leading backslash on the key path reaches the same key.
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\VRService"));
  EXPECT_EQ(reg.ReadString("Description"), "Varnor");
}

TEST_F(ServiceDescription, UnwritableHiveGivesFalseQuietly) {
  // With blocker as a plain file, blocker/registry.ini cannot be created. TearDown still clears
  // the variable set below.
  testsupport::WriteFileBytes(FDir.File("blocker"), "");
  ::setenv("VARNOR_MACHINE_HIVE", FDir.File("blocker/registry.ini").c_str(), 1);
  testsupport::TScopedCapture log;
  bool result = true;
  EXPECT_NO_THROW(result = qzw::SetServiceDescription("VRService", "Varnor"));
  EXPECT_FALSE(result);
  EXPECT_TRUE(log.Lines().empty());
}
