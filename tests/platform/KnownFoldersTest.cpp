/*
 * Checks how a user-dirs text is parsed and how the downloads folder is chosen from it. The table
 * shows the rules: the last absolute entry for the key wins, a relative one is skipped, "$HOME" is
 * replaced only when followed by "/" or the closing quote, a trailing "/" is dropped, and unquoted
 * or unclosed values give an empty result. The second test moves HOME and XDG_CONFIG_HOME into a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/KnownFolders.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using platform::UserDirFromText;

TEST(KnownFolders, UserDirsLinesAreReadAsXdgUserDirReadsThem) {
  struct TCase {
    const char* text;
    const char* folder;
  };
  const TCase cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/h/Downloads"},
      {"# comment\n  XDG_DOWNLOAD_DIR = \"/srv/hämtat/\"\r\n", "/srv/hämtat"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/h"},
      {"XDG_DOWNLOAD_DIR=\"/a \\\"b\\\\c\"", "/a \"b\\c"},
      {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", "/second"},
      {"XDG_DOWNLOAD_DIR=\"/kept\"\nXDG_DOWNLOAD_DIR=\"relative\"\n", "/kept"},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/a\"", ""},
      {"XDG_DOWNLOAD_DIR=/unquoted", ""},
      {"XDG_DOWNLOAD_DIR=\"/unclosed", ""},
      {"XDG_DOWNLOADS_DIR=\"/other\"\nXDG_DESKTOP_DIR=\"/d\"", ""},
      {"", ""},
  };
  // "/h" is the home folder that stands in for "$HOME" in every case.
  for (const auto& c : cases) EXPECT_EQ(UserDirFromText(c.text, "XDG_DOWNLOAD_DIR", "/h"), c.folder) << c.text;
}

TEST(KnownFolders, TheDownloadFolderComesFromTheConfigHomeElseTheHome) {
  testsupport::TTempDir dir;
  testsupport::TScopedEnv home("HOME", dir / "home");
  testsupport::TScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  // There is no user-dirs.dirs in the config folder yet, so the result is Downloads under the home
  // folder.
  EXPECT_EQ(platform::DownloadsFolder(), dir / "home/Downloads");
  std::filesystem::create_directories(dir.Path() / "config");
  dir.Write("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Hämtningar\"\n");
  EXPECT_EQ(platform::DownloadsFolder(), dir / "home/Hämtningar");
  // A relative XDG_CONFIG_HOME is ignored: ~/.config is used.
  testsupport::TScopedEnv relative("XDG_CONFIG_HOME", "config");
  EXPECT_EQ(platform::DownloadsFolder(), dir / "home/Downloads");
}
