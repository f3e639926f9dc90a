// A file's three times, read with statx. File systems that keep no creation time give the
// last write time in its place.
//
// Thread-safety: may run on any thread.
#pragma once

#include <string>

#include "Clock.h"

namespace platform {

struct TFileTimes {
  SystemTime Created;
  SystemTime LastAccess;
  SystemTime LastWrite;
};

// False when the file cannot be reached; `times` is then left as it was. Links are followed.
bool GetFileTimesUtc(const std::string& path, TFileTimes& times);
// The same for the entry `name` of the open folder `folderFd`; a link is read itself, not followed.
bool GetEntryTimesUtc(int folderFd, const std::string& name, TFileTimes& times);

}  // namespace platform
