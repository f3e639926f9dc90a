// The account's user-dirs.dirs file gives a folder that lies under the home folder or is
// absolute, on one line, without a trailing "/". Input: the file's text.
#include "FuzzCheck.h"
#include "platform/KnownFolders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::Text(data, size));
  const std::string home = "/home/user";
  const std::string folder = platform::UserDirFromText(text, "XDG_DOWNLOAD_DIR", home);
  if (folder.empty()) return 0;
  fuzz::Check(folder[0] == '/', "the folder is absolute");
  fuzz::Check(folder.find_first_of("\r\n") == std::string::npos, "the folder is taken from one line");
  fuzz::Check(folder.size() == 1 || folder.back() != '/', "no trailing separator");
  fuzz::Check(text.find("XDG_DOWNLOAD_DIR") != std::string::npos, "only the asked key gives a folder");
  return 0;
}
