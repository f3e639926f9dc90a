// File times, the user's and the computer's names, and the recycle bin, as the framework's
// callers know them from Windows. The recycle bin is the user's trash (platform/Trash.h).
//
// Thread-safety: every routine may run on any thread.
#pragma once

#include <string>

#include "platform/Clock.h"
#include "platform/DateTime.h"

namespace qzw {

using platform::TDateTime;

// The file's creation, last-access and last-write times in local time. A file that cannot be
// reached leaves the three values unchanged; no error.
void GetFileTimes(const std::string& fileName, TDateTime& created, TDateTime& lastAccess, TDateTime& lastWrite);
// A file time (UTC) as local date-time with milliseconds, by the zone rules in force then.
TDateTime FileTimeToLocalDateTime(platform::SystemTime fileTime);
// The name of the user we run as.
std::string GetUserName();
// The computer's short network name (upper case, at most 15 characters).
std::string GetComputerName();
// Moves the file to the recycle bin; true when it is there.
bool DeleteToRecycleBin(const std::string& fileName);

}  // namespace qzw
