// The program's own folder.
//
// Thread-safety: AppFolder and SetAppFolder may be called from any thread.
#pragma once

#include <string>

namespace qzw {

// The folder of the running program file with a trailing "/".
std::string AppFolder();
// Makes another folder stand as the program folder (tests); an empty text restores the real one.
void SetAppFolder(const std::string& folder);

}  // namespace qzw
