/*
 * Keeps the program folder: the running program file's directory, worked out once, unless a folder
 * set for tests stands in its place under gLock.
 */
#include "Enums.h"

#include <mutex>

#include "platform/HostInfo.h"

namespace qzw {
namespace {

std::mutex gLock;
std::string gFolder;  // empty: the program's own

const std::string& ProgramFolder() {
  // Found once on first use; "/opt/app/run" gives "/opt/app/", and a path without '/' gives "./".
  static const std::string folder = [] {
    const std::string exe = platform::ProgramPath();
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
  }();
  return folder;
}

}  // namespace

std::string AppFolder() {
  {
    std::lock_guard g(gLock);
    if (!gFolder.empty()) return gFolder;
  }
  return ProgramFolder();
}

void SetAppFolder(const std::string& folder) {
  std::lock_guard g(gLock);
  gFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

}  // namespace qzw
