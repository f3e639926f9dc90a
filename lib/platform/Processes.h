// The process snapshot: every process of the machine, of every user, as /proc lists it.
//
// A process's executable name is the file name (without its folder; letter case as it is) of
// /proc/<pid>/exe where that link can be read, else of the first argument in
// /proc/<pid>/cmdline, the way a process of another user is still named. The 15-byte "comm"
// is never used, as it cuts longer names. A process without either (a kernel thread, a zombie)
// has an empty name.
//
// Thread-safety: any thread; nothing is kept between calls.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct TProcessEntry {
  pid_t ProcessId;
  std::string ExeName;
};

// The processes found under `procRoot` (tests give a folder of their own), in no set order.
// A process that ends while it is looked at is left out or given an empty name.
std::vector<TProcessEntry> ProcessSnapshot(const std::string& procRoot = "/proc");

// The executable name of one process as described above ("" when neither source names it).
std::string ProcessExeName(const std::string& procRoot, pid_t processId);

}  // namespace platform
