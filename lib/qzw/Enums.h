// The program's own folder.
//
// Thread-safety: AppFolder may be called from any thread; its value is fixed on first use.
#pragma once

#include <string>

namespace qzw {

// The folder of the running program file with a trailing "/".
const std::string& AppFolder();

}  // namespace qzw
