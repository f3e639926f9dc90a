// File masks and name look-ups. Input: the mask, NUL, the name. "*" and "*.*" match every name;
// a mask "*<text>" other than "*.*" matches as "**<text>" does (the short way for plain ASCII
// text agrees);
// a mask without wildcards matches its own text; letter case never decides a match; a file
// looked up under another letter case is found, by the one-off lookup and the shared listing
// alike.
#include <filesystem>

#include "FuzzCheck.h"
#include "TempFolder.h"
#include "platform/FileMask.h"
#include "platform/FileSystem.h"
#include "platform/FolderListing.h"
#include "support/TempDir.h"

namespace {

std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::Parts(fuzz::Text(data, size), 2);
  const std::string& mask = parts[0];
  const std::string& name = parts[1];

  fuzz::Check(platform::TFileMask("*").Matches(name) && platform::TFileMask("*.*").Matches(name),
              "\"*\" and \"*.*\" match every name");
  for (bool sets : {false, true}) {
    const platform::TFileMask m(mask, sets);
    fuzz::Check(m.Matches(name) == m.Matches(AsciiUpper(name)), "letter case never decides a match");
  }
  if (!mask.empty() && mask[0] == '*' && mask != "*.*")  // "*.*" also matches names without a dot
    fuzz::Check(platform::TFileMask(mask).Matches(name) == platform::TFileMask("*" + mask).Matches(name),
                "a mask \"*<text>\" matches what \"**<text>\" matches");
  if (mask.find_first_of("*?[") == std::string::npos)
    fuzz::Check(platform::TFileMask(mask).Matches(mask), "a mask without wildcards matches its own text");

  // A name the file system takes, looked up under upper-case letters, and the mask looked up
  // beside it: the shared folder listing finds what the one-off lookup finds.
  auto fileName = [](const std::string& n) {
    return !n.empty() && n.size() <= 200 && n != "." && n != ".." &&
           n.find_first_of(std::string("/\0", 2)) == std::string::npos;
  };
  if (!fileName(name)) return 0;
  const std::string folder = fuzz::TempFolder() + "/lookup";
  std::filesystem::create_directories(folder);
  testsupport::WriteFileBytes(folder + "/" + name, "");
  const std::string found = platform::FindFileNoCase(folder + "/" + AsciiUpper(name));
  platform::TFolderListings listings;
  const bool sameUpper = listings.Find(folder + "/" + AsciiUpper(name)) == found;
  const bool sameMask = !fileName(mask) || listings.Find(folder + "/" + mask) == platform::FindFileNoCase(folder + "/" + mask);
  std::filesystem::remove(folder + "/" + name);
  fuzz::Check(found == folder + "/" + name, "a file is found regardless of letter case");
  fuzz::Check(sameUpper && sameMask, "the shared listing finds what the one-off lookup finds");
  return 0;
}
