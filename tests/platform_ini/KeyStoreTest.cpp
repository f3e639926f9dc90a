/*
 * Tests TKeyStore, a registry-like store whose hives are INI files: a key path is a section name,
 * and a value is an entry in that section. The fixture points both hive files into a temporary
 * folder through environment variables, so each test starts without hive files. Key paths match
 * without regard to letter case; a leading backslash starts at the root, and any other path is
 * taken below the open key. The tests cover where hive files live, writes read back by a separate
 * object, opening, deleting and listing keys, and hives that cannot be written.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "platform/KeyStore.h"

using platform::ERegistryException;
using platform::HiveFileName;
using platform::THiveKey;
using platform::TKeyStore;

namespace {

// Both hives redirected into a temporary folder for the test.
class KeyStore : public testing::Test {
protected:
  // Declared before the two environment members so it is built before they call FDir.File and
  // destroyed after them, since members are built in declaration order.
  testsupport::TTempDir FDir;
  testsupport::TScopedEnv FMachineHive{"VARNOR_MACHINE_HIVE", FDir.File("etc/varnor/registry.ini")};
  testsupport::TScopedEnv FUserHive{"VARNOR_USER_HIVE", FDir.File("home/registry.ini")};
};

}  // namespace

// Without the override variables, the machine hive has a fixed path. The user hive goes under
// XDG_CONFIG_HOME, or under HOME/.config when that is not set.
TEST_F(KeyStore, HiveFilesFollowTheEnvironment) {
  EXPECT_EQ(HiveFileName(THiveKey::LocalMachine), FDir.File("etc/varnor/registry.ini"));
  EXPECT_EQ(HiveFileName(THiveKey::CurrentUser), FDir.File("home/registry.ini"));
  ::unsetenv("VARNOR_MACHINE_HIVE");
  ::unsetenv("VARNOR_USER_HIVE");
  EXPECT_EQ(HiveFileName(THiveKey::LocalMachine), "/etc/varnor/registry.ini");
  testsupport::TScopedEnv home("HOME", "/home/someone");
  {
    testsupport::TScopedEnv config("XDG_CONFIG_HOME", "/x/config");
    EXPECT_EQ(HiveFileName(THiveKey::CurrentUser), "/x/config/varnor/registry.ini");
  }
  // Passing std::nullopt leaves XDG_CONFIG_HOME unset for the rest of the test, so the HOME
  // fallback is what gets checked.
  testsupport::TScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(HiveFileName(THiveKey::CurrentUser), "/home/someone/.config/varnor/registry.ini");
}

TEST_F(KeyStore, WrittenValueIsReadBackByAnotherObject) {
  TKeyStore writer(THiveKey::LocalMachine);
  // The leading and trailing backslashes are not part of the stored path, as CurrentPath shows.
  ASSERT_TRUE(writer.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\VRService\\", true));
  EXPECT_EQ(writer.CurrentPath(), "SYSTEM\\CurrentControlSet\\Services\\VRService");
  writer.WriteString("Description", "Tar emot böcker");

  TKeyStore reader(THiveKey::LocalMachine);
  // OpenKeyReadOnly finds the key through different letter case, and writing through it throws.
  ASSERT_TRUE(reader.OpenKeyReadOnly("system\\currentcontrolset\\services\\vrservice"));
  EXPECT_TRUE(reader.ValueExists("DESCRIPTION"));
  EXPECT_EQ(reader.ReadString("description"), "Tar emot böcker");
  EXPECT_EQ(reader.ReadString("Missing"), "");
  EXPECT_THROW(reader.WriteString("Description", "x"), ERegistryException);  // opened for reading

  // The hive file is written as soon as WriteString returns. The literal is split after "\xF6"
  // because a hex escape would otherwise also take the following c, which is a hex digit.
  EXPECT_EQ(testsupport::ReadFileBytes(FDir.File("etc/varnor/registry.ini")),
            "[SYSTEM\\CurrentControlSet\\Services\\VRService]\r\nDescription=Tar emot b\xF6" "cker\r\n");
  // The user hive is a separate file.
  TKeyStore user(THiveKey::CurrentUser);
  EXPECT_FALSE(user.KeyExists("SYSTEM\\CurrentControlSet\\Services\\VRService"));
}

// A value keeps its blanks at both ends and its own quotes, as a registry value does.
TEST_F(KeyStore, ValuesKeepTheirEdgeBlanksAndQuotes) {
  TKeyStore writer(THiveKey::CurrentUser);
  ASSERT_TRUE(writer.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", true));
  const char* values[] = {"\"/opt/Varnor 4/Klient\" ", " lead", "\"quoted\"", "\"", "\"\"", "\"a\" -p", "", "plain"};
  for (const char* value : values) {
    writer.WriteString("V", value);
    // A new reader for each value makes the value come from the hive file, not from the writer's
    // memory.
    TKeyStore reader(THiveKey::CurrentUser);
    ASSERT_TRUE(reader.OpenKeyReadOnly("Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    EXPECT_EQ(reader.ReadString("V"), value);
  }
}

TEST_F(KeyStore, OpeningMissingKeysAndRelativePaths) {
  TKeyStore reg(THiveKey::CurrentUser);
  // With create false, a missing key is not made and OpenKey returns false. With no key open,
  // reads and writes throw.
  EXPECT_FALSE(reg.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\Run", false));
  EXPECT_FALSE(reg.OpenKeyReadOnly("Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
  EXPECT_THROW(reg.ReadString("x"), ERegistryException);  // no key open
  EXPECT_THROW(reg.WriteString("x", "y"), ERegistryException);

  ASSERT_TRUE(reg.OpenKey("Software", true));
  ASSERT_TRUE(reg.OpenKey("Varnor\\Sub", true));  // below the open key
  EXPECT_EQ(reg.CurrentPath(), "Software\\Varnor\\Sub");
  reg.WriteString("Value", "1");
  ASSERT_TRUE(reg.OpenKey("\\Software\\Varnor\\Sub", false));  // from the root
  EXPECT_EQ(reg.ReadString("Value"), "1");
  // A key path exists when it or any key below it has a section, and the check ignores letter
  // case.
  EXPECT_TRUE(reg.KeyExists("\\software"));  // a parent exists through the key below it
  reg.CloseKey();
  EXPECT_EQ(reg.CurrentPath(), "");
}

TEST_F(KeyStore, DeleteValueAndKey) {
  TKeyStore reg(THiveKey::CurrentUser);
  ASSERT_TRUE(reg.OpenKey("A\\B", true));
  reg.WriteString("v", "1");
  reg.WriteString("w", "2");
  ASSERT_TRUE(reg.OpenKey("\\A\\B\\C", true));
  reg.WriteString("v", "3");
  // "AB" begins with the same letter as "A" but is a separate key, which DeleteKey below must
  // leave alone.
  ASSERT_TRUE(reg.OpenKey("\\AB", true));
  reg.WriteString("v", "4");

  ASSERT_TRUE(reg.OpenKey("\\a\\b", false));
  // DeleteValue ignores letter case and returns whether a value was removed.
  EXPECT_TRUE(reg.DeleteValue("V"));
  EXPECT_FALSE(reg.DeleteValue("v"));
  EXPECT_FALSE(reg.ValueExists("v"));
  EXPECT_EQ(reg.ReadString("w"), "2");

  EXPECT_TRUE(reg.DeleteKey("\\a\\B"));  // with the key below it, not the neighbour "AB"
  EXPECT_EQ(reg.CurrentPath(), "");     // the open key went with it
  EXPECT_FALSE(reg.KeyExists("A\\B"));
  EXPECT_FALSE(reg.KeyExists("A\\B\\C"));
  EXPECT_TRUE(reg.KeyExists("AB"));
  EXPECT_FALSE(reg.DeleteKey("A\\B"));
  // The root cannot be deleted.
  EXPECT_FALSE(reg.DeleteKey("\\"));
}

TEST_F(KeyStore, KeyNamesAreTheKeysDirectlyBelow) {
  TKeyStore reg(THiveKey::LocalMachine);
  // GetKeyNames on a hive that has no file yet gives an empty list rather than an error.
  EXPECT_TRUE(reg.GetKeyNames("\\S").empty());  // no hive file yet
  for (const char* key : {"\\S\\One", "\\S\\Two\\Deep", "\\S\\one\\Below", "\\SS\\Other", "\\T"}) {
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString("v", "1");
  }
  using Names = std::vector<std::string>;
  EXPECT_EQ(reg.GetKeyNames("\\s"), (Names{"One", "Two"}));  // each once, letter case ignored
  // Names come from exactly one path segment below the given key: "\S\Two\Deep" lists as "Two"
  // under "\S", and "SS" is not taken as a child of "S".
  EXPECT_EQ(reg.GetKeyNames("\\"), (Names{"S", "SS", "T"}));
  EXPECT_EQ(reg.GetKeyNames("\\S\\Two"), Names{"Deep"});
  EXPECT_TRUE(reg.GetKeyNames("\\T").empty());
  ASSERT_TRUE(reg.OpenKey("\\S", false));
  // A path without a leading backslash is taken below the open key.
  EXPECT_EQ(reg.GetKeyNames("Two"), Names{"Deep"});  // below the open key
}

TEST_F(KeyStore, UnwritableHiveGivesFalseWithoutException) {
  // A hive whose folder cannot be made: a plain file stands where the folder should be.
  testsupport::WriteFileBytes(FDir.File("blocker"), "");
  ::setenv("VARNOR_MACHINE_HIVE", FDir.File("blocker/varnor/registry.ini").c_str(), 1);
  TKeyStore reg(THiveKey::LocalMachine);
  // Each call returns false instead of throwing when the hive's folder cannot be created.
  EXPECT_FALSE(reg.OpenKey("SYSTEM\\CurrentControlSet\\Services\\VRService", true));
  EXPECT_FALSE(reg.OpenKeyReadOnly("SYSTEM"));
  EXPECT_FALSE(reg.KeyExists("SYSTEM"));
  EXPECT_FALSE(reg.DeleteKey("SYSTEM"));

  // A hive file that cannot be read (a folder of its name).
  std::filesystem::create_directories(FDir.File("dirhive"));
  ::setenv("VARNOR_MACHINE_HIVE", FDir.File("dirhive").c_str(), 1);
  // The hive path names a directory, so the hive cannot be read and OpenKey gives false.
  EXPECT_FALSE(reg.OpenKey("SYSTEM", true));
}
