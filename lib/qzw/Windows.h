// File times, the user's and the computer's names, the recycle bin, the machine's process list
// and the run-at-logon entry, as the framework's callers know them from Windows. The recycle bin
// is the user's trash (platform/Trash.h); the process list is /proc (platform/Processes.h); the
// run-at-logon entry is a value in the user's key store (platform/KeyStore.h) together with an
// XDG autostart file (platform/Autostart.h).
//
// Thread-safety: every routine may run on any thread; a process list is used by one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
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

// One running process: its executable file name without folder, and its id.
class THestraProcess {
public:
  THestraProcess(std::string AName, std::uint32_t AProcessId) : FName(std::move(AName)), FProcessId(AProcessId) {}
  const std::string& Name() const { return FName; }
  std::uint32_t ProcessId() const { return FProcessId; }
  // The process is this one.
  bool IsCurrentProcess() const;

private:
  std::string FName;
  std::uint32_t FProcessId;
};

// The processes of a snapshot by id; the list owns its entries.
class THestraProcessList {
public:
  // Adds the process under its id (an entry under that id is replaced).
  void Add(std::unique_ptr<THestraProcess> process);
  // An entry's name equals `name` exactly (letter case counts).
  bool IfExists(const std::string& name) const;
  // An entry is held under the id.
  bool IfExists(std::uint32_t processId) const;
  // The first entry in id order whose name equals `name` exactly, or nullptr.
  const THestraProcess* ByName(const std::string& name) const;
  // The entry held under the id, or nullptr.
  const THestraProcess* ById(std::uint32_t processId) const;
  std::size_t Count() const { return FItems.size(); }

private:
  std::map<std::uint32_t, std::unique_ptr<THestraProcess>> FItems;
};

// A new list of every process of the machine (all users) with a non-empty executable name, the
// current process left out. True once the snapshot has been walked. `procRoot` is for tests.
bool GetProcessList(std::unique_ptr<THestraProcessList>& list, const std::string& procRoot = "/proc");
// Another process whose executable file name equals `exeFileName` exactly runs on the machine.
bool IsProcessRunning(const std::string& exeFileName, const std::string& procRoot = "/proc");

// The user's run-at-logon key in the key store.
inline constexpr const char* kRunKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Makes the program start at the user's logon: the value `valueName` under kRunKey in the user's
// key store becomes the program path in double quotes (inner double quotes doubled), one blank
// and `parameters`; the autostart entry of the same name starts the same command. The path is
// `exePath`, or the running program's own path when it is empty. The key is created when the
// store does not hold it yet (a new user's store has none). Raises platform::ERegistryException
// "SetAPpToStartWithWindows failed, probably because write access to registry was not granted"
// when the key cannot be opened for writing, the store's ERegistryException when the value cannot
// be written, and the file system's EStreamError when the autostart entry cannot be written.
void SetAPpToStartWithWindows(const std::string& valueName, const std::string& exePath, const std::string& parameters);

}  // namespace qzw
