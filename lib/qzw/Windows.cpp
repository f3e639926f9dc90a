#include "Windows.h"

#include "platform/FileTimes.h"
#include "platform/HostInfo.h"
#include "platform/Trash.h"

namespace qzw {

void GetFileTimes(const std::string& fileName, TDateTime& created, TDateTime& lastAccess, TDateTime& lastWrite) {
  platform::TFileTimes t;
  if (!platform::GetFileTimesUtc(fileName, t)) return;
  created = FileTimeToLocalDateTime(t.Created);
  lastAccess = FileTimeToLocalDateTime(t.LastAccess);
  lastWrite = FileTimeToLocalDateTime(t.LastWrite);
}

TDateTime FileTimeToLocalDateTime(platform::SystemTime fileTime) { return platform::ToDateTime(fileTime); }

std::string GetUserName() { return platform::UserName(); }

std::string GetComputerName() { return platform::ComputerName(); }

bool DeleteToRecycleBin(const std::string& fileName) { return platform::MoveToTrash(fileName); }

}  // namespace qzw
