/*
 * Maps Windows-style helpers onto platform routines: file times, the user and computer names, the
 * trash, a process snapshot kept in a map by id, and the logon start entry. GetProcessList fills a
 * THestraProcessList that IsProcessRunning then searches by name.
 */
#include "Windows.h"

#include <unistd.h>

#include "platform/Autostart.h"
#include "platform/Exception.h"
#include "platform/FileTimes.h"
#include "platform/HostInfo.h"
#include "platform/KeyStore.h"
#include "platform/Processes.h"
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

bool THestraProcess::IsCurrentProcess() const { return FProcessId == static_cast<std::uint32_t>(::getpid()); }

void THestraProcessList::Add(std::unique_ptr<THestraProcess> process) {
  const std::uint32_t id = process->ProcessId();
  FItems[id] = std::move(process);
}

bool THestraProcessList::IfExists(const std::string& name) const { return ByName(name) != nullptr; }

bool THestraProcessList::IfExists(std::uint32_t processId) const { return FItems.contains(processId); }

const THestraProcess* THestraProcessList::ById(std::uint32_t processId) const {
  const auto it = FItems.find(processId);
  return it == FItems.end() ? nullptr : it->second.get();
}

const THestraProcess* THestraProcessList::ByName(const std::string& name) const {
  for (const auto& [id, process] : FItems)
    if (process->Name() == name) return process.get();
  return nullptr;
}

bool GetProcessList(std::unique_ptr<THestraProcessList>& list, const std::string& procRoot) {
  // Any list the caller held is released and replaced before the walk starts.
  list = std::make_unique<THestraProcessList>();
  const auto self = static_cast<std::uint32_t>(::getpid());
  for (auto& entry : platform::ProcessSnapshot(procRoot)) {
    const auto id = static_cast<std::uint32_t>(entry.ProcessId);
    // The executable name is moved out of the snapshot entry, which is not read again.
    if (!entry.ExeName.empty() && id != self) list->Add(std::make_unique<THestraProcess>(std::move(entry.ExeName), id));
  }
  return true;
}

bool IsProcessRunning(const std::string& exeFileName, const std::string& procRoot) {
  std::unique_ptr<THestraProcessList> list;
  // The result of GetProcessList is not checked, since it is always true; a new snapshot is taken
  // on every call.
  GetProcessList(list, procRoot);
  return list->IfExists(exeFileName);
}

void SetAPpToStartWithWindows(const std::string& valueName, const std::string& exePath, const std::string& parameters) {
  const std::string path = exePath.empty() ? platform::ProgramPath() : exePath;
  platform::TKeyStore registry(platform::THiveKey::CurrentUser);
  if (!registry.OpenKey(kRunKey, true))
    throw platform::ERegistryException("SetAPpToStartWithWindows failed, probably because write access to registry was not granted");
  std::string quoted = "\"";
  // Each double quote is doubled: the path a"b becomes "a""b", and /opt/app with -m is written as
  // "/opt/app" -m.
  for (char c : path) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  registry.WriteString(valueName, quoted + "\" " + parameters);
  // The key store value is written first, so an autostart entry that fails to write leaves that
  // value in place.
  platform::WriteAutostartEntry(valueName, path, parameters);
}

}  // namespace qzw
