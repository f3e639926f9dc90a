/*
 * Creates any Varnor thread and keeps its lock files. RunCreate reads the configuration once. It
 * then runs the creation hook, which reads the library and department names and opens the data
 * module, then reads the source entry and calls AfterCreate; AbandonCreate runs before any failure
 * passes on. A lock-file change is written at once through ChangeLockFile, unless a
 * TLockFileChanges for that file is gathering on the calling thread; then Commit writes it with
 * the others. Gatherers form a per-thread stack through a thread-local pointer.
 */
#include "VarnorThreadUnit.h"

#include <algorithm>
#include <climits>
#include <filesystem>

#include "LockFile.h"
#include "ManagerThreadUnit.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "qzw/ConfigFile.h"
#include "qzw/TypesHelpers.h"

using qzw::Log;
using qzw::TLogLevel;
using platform::Variant;

namespace varnor {
namespace {

// Seconds of a setting as milliseconds, within what a 32-bit interval holds.
std::int64_t SecondsToMs(std::int64_t seconds) {
  // Clamping before multiplying keeps the product within int: 3000000 seconds clamps to 2147483
  // and gives 2147483000 ms.
  return std::clamp<std::int64_t>(seconds, INT_MIN / 1000, INT_MAX / 1000) * 1000;
}

}  // namespace

TVarnorThread::TVarnorThread(std::shared_ptr<TManagerThread> manager, std::string sourceId)
    : FManager(std::move(manager)), FSourceId(std::move(sourceId)) {}

TVarnorThread::~TVarnorThread() = default;

const std::vector<platform::TMethodInfo>* TVarnorThread::MethodInfos() const {
  static const std::vector<platform::TMethodInfo> methods = {
      {"AddToLockFile", {{"ALockFileName", "string"}, {"AWorkerId", "string"}}, ""},
      {"RemoveFromLockFile", {{"ALockFileName", "string"}, {"AWorkerId", "string"}}, ""},
  };
  return &methods;
}

void TVarnorThread::RunCreate(const qzw::ISuperObject* config) {
  Log().EnterMethod(this, "Create");
  try {
    // The thread keeps this copy, so its data module and settings come from the same reading.
    FConfig = config ? *config : qzw::ReadConfigFile();
    CreateThread();
    ReadSourceEntry();
    AfterCreate();
  } catch (...) {
    // Runs before the rethrow so that outside effects, such as a producer's lock-file entry, are
    // undone.
    AbandonCreate();
    Log().ExitMethod();
    throw;
  }
  Log().ExitMethod();
}

void TVarnorThread::ReadSourceEntry() {
  // A std::exception here is logged and not passed on; fields set before it keep their values.
  try {
    const qzw::ISuperObject entry = FConfig.O(SettingsSection()).O(FSourceId);
    FActive = entry.B("Active");
    FStartupDelay = static_cast<int>(SecondsToMs(entry.I("Startup Delay")));
    const std::int64_t interval = SecondsToMs(entry.I("Check Interval"));
    // A missing, zero or negative interval falls back to 30000 ms.
    SetIntervalMilliSecs(interval > 0 ? static_cast<std::uint32_t>(interval) : 30000);
    Log().Send("SourceId = %s", {FSourceId});
    Log().Send("Name = %s", {entry.S("Name")});
    Log().Send("Active = %s", {FActive ? "-1" : "0"});
    Log().Send("Startup Delay = %d", {FStartupDelay});
    Log().Send("Check Interval = %d", {IntervalMilliSecs()});
  } catch (const std::exception& e) {
    Log().Send("Create", e, false);
  }
}

void TVarnorThread::DoCreateThread() {
  TBasicThread::DoCreateThread();
  const qzw::ISuperObject varnorSection = FConfig.O("varnor");
  FLibraryName = varnorSection.S("Library Name");
  FDepartmentName = varnorSection.S("Department Name");
  // Opens the data module during creation, from the kept configuration.
  DataModule();
}

void TVarnorThread::DoDestroyThread() {
  Log().EnterMethod(this, "DoDestroyThread");
  // The data module is released before the base class tears the thread down.
  FDataModule.reset();
  TBasicThread::DoDestroyThread();
  Log().ExitMethod();
}

TVarnorDataModule& TVarnorThread::DataModule() {
  if (!FDataModule) FDataModule = std::make_unique<TVarnorDataModule>(FConfig);
  return *FDataModule;
}

std::mutex& TVarnorThread::LockFileLock() { return LockFileMutex(); }

namespace {

// The innermost gatherer of this thread; each gatherer links to the one it hid through FOuter.
thread_local TLockFileChanges* tGathering = nullptr;

void WarnMissingWorker() { Log().Send(TLogLevel::Warning, "WorkerId doesn't exists in Lock File"); }

}  // namespace

TLockFileChanges::TLockFileChanges(std::string lockFileName)
    : FLockFileName(std::move(lockFileName)), FOuter(tGathering) {
  tGathering = this;
}

// Restores the hidden gatherer, so gatherers must end in reverse order of creation, as scoped
// locals do.
TLockFileChanges::~TLockFileChanges() { tGathering = FOuter; }

TLockFileChanges* TLockFileChanges::For(const std::string& lockFileName) {
  // Walks from the innermost outward, so nested gatherers of one file resolve to the innermost.
  for (TLockFileChanges* c = tGathering; c; c = c->FOuter)
    if (c->FLockFileName == lockFileName) return c;
  return nullptr;
}

void TLockFileChanges::Commit() {
  // The list is taken out first, so the object gathers anew even when the write raises.
  const std::vector<TChange> changes = std::move(FChanges);
  FChanges.clear();
  if (changes.empty()) return;
  bool create = false;
  // The file is created only when at least one change is a registration.
  for (const auto& c : changes) create |= c.Add;
  int missing = 0;
  bool applied = false;
  ChangeLockFile(FLockFileName, create, [&](platform::TIniFile& ini) {
    applied = true;
    missing = 0;  // counted anew when the change is made again on a renamed file
    const std::string before = ini.GetText();
    for (const auto& c : changes) {
      if (c.Add)
        WriteLockFileEntry(ini, c.Worker, c.Time);
      else if (!RemoveLockFileEntry(ini, c.Worker, c.Finished))
        ++missing;
    }
    // Reports whether the text differs from what was read.
    return ini.GetText() != before;
  });
  // When the callback never ran, every removal counts as missing: two removals give two warnings.
  if (!applied)
    for (const auto& c : changes) missing += !c.Add;
  for (int i = 0; i < missing; ++i) WarnMissingWorker();
}

void TVarnorThread::AddToLockFile(const std::string& lockFileName, const std::string& workerId) {
  auto trace = Log().Trace(this, "AddToLockFile", {lockFileName, workerId});
  Log().Send("Add lock entry: %s", {ClassName()});
  const std::string time = LockFileEntryTime();
  if (TLockFileChanges* gathering = TLockFileChanges::For(lockFileName)) {
    // The entry's time is taken at the call, not at Commit.
    gathering->FChanges.push_back({true, false, workerId, time});
    return;
  }
  ChangeLockFile(lockFileName, true, [&](platform::TIniFile& ini) {
    WriteLockFileEntry(ini, workerId, time);
    return true;
  });
}

bool TVarnorThread::RemoveFromLockFile(const std::string& lockFileName, const std::string& workerId, bool finished) {
  try {
    Log().Send("Remove lock entry: %s", {ClassName()});
    if (TLockFileChanges* gathering = TLockFileChanges::For(lockFileName)) {
      // A gathered removal reports true before the file is read.
      gathering->FChanges.push_back({false, finished, workerId, ""});
      return true;
    }
    bool removed = false;
    ChangeLockFile(lockFileName, false,
                   [&](platform::TIniFile& ini) { return removed = RemoveLockFileEntry(ini, workerId, finished); });
    if (!removed) WarnMissingWorker();
    return removed;
  } catch (const std::exception& e) {
    Log().Send("RemoveFromLockFile", e, false);
    return false;
  }
}

int TVarnorThread::LockFileWorkerCount(const std::string& lockFileName) {
  // Each worker in the file counts once.
  return static_cast<int>(ReadLockFile(lockFileName).Workers.size());
}

}  // namespace varnor
