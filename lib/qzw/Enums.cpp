#include "Enums.h"

#include "platform/HostInfo.h"

namespace qzw {

const std::string& AppFolder() {
  static const std::string folder = [] {
    const std::string exe = platform::ProgramPath();
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
  }();
  return folder;
}

}  // namespace qzw
