// The user's known folders and the autostart entry.
#include <gtest/gtest.h>

#include "platform/Autostart.h"
#include "platform/Exception.h"
#include "platform/KnownFolders.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using testsupport::TScopedEnv;

// With HOME fixed, an unset, empty or relative XDG variable falls back to the folder below HOME,
// and only an absolute value is taken as it stands.
TEST(KnownFolders, BaseFoldersFollowTheXdgVariablesWhenAbsolute) {
  TScopedEnv home("HOME", "/home/anna");
  {
    // std::nullopt makes TScopedEnv unset the variable for the length of the block.
    TScopedEnv data("XDG_DATA_HOME", std::nullopt), config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(platform::LocalAppDataFolder(), "/home/anna/.local/share");
    EXPECT_EQ(platform::ConfigHomeFolder(), "/home/anna/.config");
  }
  {
    TScopedEnv data("XDG_DATA_HOME", "/data/anna"), config("XDG_CONFIG_HOME", "/conf/anna");
    EXPECT_EQ(platform::LocalAppDataFolder(), "/data/anna");
    EXPECT_EQ(platform::ConfigHomeFolder(), "/conf/anna");
  }
  {
    // A relative value and an empty one are both ignored rather than resolved against the working
    // folder.
    TScopedEnv data("XDG_DATA_HOME", "relative/data"), config("XDG_CONFIG_HOME", "");
    EXPECT_EQ(platform::LocalAppDataFolder(), "/home/anna/.local/share");
    EXPECT_EQ(platform::ConfigHomeFolder(), "/home/anna/.config");
  }
}

TEST(Autostart, EntryStartsTheQuotedProgramAndIsReplacedWhole) {
  testsupport::TTempDir dir;
  // Pointing XDG_CONFIG_HOME into the temporary folder keeps the entry out of the real
  // configuration; the entry is expected in its autostart subfolder, named after the entry with
  // ".desktop" added.
  TScopedEnv config("XDG_CONFIG_HOME", dir.File("config"));
  const std::string file = dir.File("config/autostart/Varnor Legimus Klient.desktop");
  EXPECT_EQ(platform::AutostartFileName("Varnor Legimus Klient"), file);

  platform::WriteAutostartEntry("Varnor Legimus Klient", "/opt/Varnor 4/a\"b$c`d\\e%f", "");
  EXPECT_EQ(testsupport::TTempDir::ReadFile(file),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Varnor Legimus Klient\n"
            "Exec=\"/opt/Varnor 4/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\" \n"
            "X-GNOME-Autostart-enabled=true\n");

  // A second write replaces the file whole, and the folder still holds only "config", so no
  // temporary or backup file is left next to it.
  platform::WriteAutostartEntry("Varnor Legimus Klient", "/usr/bin/klient", "-x");
  EXPECT_NE(testsupport::TTempDir::ReadFile(file).find("Exec=\"/usr/bin/klient\" -x\n"), std::string::npos);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"config"});
}

TEST(Autostart, AFolderThatCannotBeMadeRaises) {
  testsupport::TTempDir dir;
  // A plain file where the config folder belongs makes creating the autostart folder fail, which
  // must surface as EFCreateError.
  dir.Write("config", "a file where the folder should be");
  TScopedEnv config("XDG_CONFIG_HOME", dir.File("config"));
  EXPECT_THROW(platform::WriteAutostartEntry("Varnor Legimus Klient", "/usr/bin/klient", ""), platform::EFCreateError);
}

}  // namespace
