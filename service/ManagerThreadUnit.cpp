#include "ManagerThreadUnit.h"

#include <algorithm>

#include "EpsonThreadUnit.h"
#include "FolderGuard.h"
#include "NetPublisherThreadUnit.h"
#include "PrimeraThreadUnit.h"
#include "ProducerThreadUnit.h"
#include "RimageThreadUnit.h"
#include "VarnorDataModuleUnit.h"
#include "k/common/Analytics.h"
#include "platform/Clock.h"
#include "platform/NoCase.h"
#include "platform/DateTime.h"
#include "platform/DrivePath.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/TextCase.h"
#include "qzw/Enums.h"
#include "qzw/Log.h"
#include "qzw/LogTargets.h"
#include "qzw/TypesHelpers.h"

using qzw::Log;
using qzw::TLogLevel;
using platform::Variant;

namespace varnor {
namespace {

constexpr std::int32_t kManagerWaitMs = 500;
// How often a stopping manager looks at the clock while it waits for a child.
constexpr std::int64_t kStopLookMs = 1000;

// Whether an id can stand as a key of the lock file's INI text, which is written in Windows-1252:
// an id with a character the code page lacks would come back as another key.
bool ValidLockFileKey(const std::string& id) {
  if (id.empty() || qzw::Trim(id) != id || !platform::FitsAnsi(id)) return false;
  for (unsigned char c : id)
    if (c < 0x20 || c == 0x7F || c == '=' || c == '[' || c == ']' || c == ';') return false;
  return true;
}

}  // namespace

TTypeRegistry<TWorkerFactory>& SourceTypes() {
  static TTypeRegistry<TWorkerFactory> types;
  return types;
}

TTypeRegistry<TWorkerFactory>& ProcessTypes() {
  static TTypeRegistry<TWorkerFactory> types;
  return types;
}

std::shared_ptr<TManagerThread> TManagerThread::Self() {
  return std::static_pointer_cast<TManagerThread>(shared_from_this());
}

void TManagerThread::DoCreateThread() {
  TBasicThread::DoCreateThread();
  // One attempt only: an unreadable configuration is reported when the sources are read.
  std::string analyticsUrl;
  if (auto config = qzw::TryReadConfigFile()) analyticsUrl = config->O("varnor").S("Analytics URL");
  k::TAnalyticsClient::Init(analyticsUrl, "VARNOR", "", platform::TGUID{});

  FLogFileName = qzw::AppFolder() + "varnor." + platform::FormatDateTime("yyyymmdd", platform::Now()) + ".log";
  // A start after a stop in the same process replaces the target of the earlier run.
  Log().RemoveLogTarget("FILE");
  auto file = std::make_shared<qzw::TFileLogTarget>("FILE", FLogFileName);
  file->SetEnabledLogLevels(qzw::ServiceLogLevels());
  Log().AddLogTarget(std::move(file));
}

bool TManagerThread::WaitForStart() {
  std::unique_lock g(FStartLock);
  FStartChanged.wait(g, [this] { return FStartState != TStartState::Pending; });
  return FStartState == TStartState::Started;
}

void TManagerThread::SetStartResult(bool started) {
  {
    std::lock_guard g(FStartLock);
    if (FStartState != TStartState::Pending) return;
    FStartState = started ? TStartState::Started : TStartState::Failed;
  }
  FStartChanged.notify_all();
}

std::string TManagerThread::StartFailure() const {
  if (!FDatabaseFailure.empty()) return FDatabaseFailure;
  if (FStartedSources == 0) return "no source was started, so no book would be taken";
  if (FUsableProducers == 0)
    return "no active producer has a registered type and a usable id, so no book would be produced";
  if (FActiveProcesses > 0 && FStartedProcesses == 0) return "none of the active processes was started";
  return "";
}

void TManagerThread::DoExecute() {
  auto trace = Log().Trace(this, "DoExecute");
  {
    std::lock_guard g(FThreadsLock);
    FThreads = std::make_unique<std::vector<std::shared_ptr<qzw::TBasicThread>>>();
    FStopping = false;
  }
  FStartedSources = FUsableProducers = FActiveProcesses = FStartedProcesses = 0;
  FInterruptedJobs = 0;
  FDatabaseFailure.clear();
  std::string failure;
  const std::string configFile = qzw::ConfigFileName();
  if (!platform::PathExists(configFile)) {
    failure = platform::Format("there is no configuration file at %s", {configFile});
  } else {
    try {
      AddSources();
      if (FDatabaseFailure.empty()) AddProcesses();
      failure = StartFailure();
    } catch (const std::exception& e) {
      // The Error below reports it; the event log gets that alone.
      Log().SendErrorDetail("DoExecute: failed to start sources/processes, terminating", e);
      failure = e.what();
    }
  }
  if (!failure.empty()) {
    Log().Send(TLogLevel::Error, "The service does not start: %s", {failure});
    Terminate();
  }
  SetStartResult(failure.empty());
  try {
    while (!Terminated()) Wait(kManagerWaitMs);
  } catch (...) {
    DoDestroyThread();
    throw;
  }
  DoDestroyThread();
}

void TManagerThread::CheckWorkerIds(const qzw::ISuperObject& config) {
  FRejectedIds.clear();
  struct TSeen {
    std::string Section, Id;
  };
  std::vector<std::pair<std::string, TSeen>> seen;  // folded id -> first entry
  for (const char* section : {"Sources", "Producers"}) {
    for (const auto& member : config.O(section).Members()) {
      const std::string& id = member.Name;
      const std::string key = std::string(section) + "/" + id;
      if (!ValidLockFileKey(id)) {
        Log().Send(TLogLevel::Error,
                   "Worker id '%s' of %s cannot be a lock-file key (it is empty, has blanks at its ends, or holds =, "
                   "[, ], ;, a line break or a character that Windows-1252 lacks); the entry is not started",
                   {id, std::string(section)});
        FRejectedIds.insert(key);
        continue;
      }
      const std::string folded = platform::FoldCase(id);
      auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == folded; });
      if (it != seen.end()) {
        Log().Send(TLogLevel::Error,
                   "Worker id '%s' of %s collides with '%s' of %s (lock-file keys ignore letter case); the entry is "
                   "not started",
                   {id, std::string(section), it->second.Id, it->second.Section});
        FRejectedIds.insert(key);
        continue;
      }
      seen.push_back({folded, {section, id}});
    }
  }
}

void TManagerThread::CheckWorkFolders(const qzw::ISuperObject& config) {
  // Publishers in one folder break each other's jobs: every producer of a book names its files by
  // the same job number, one publisher's clean-up deletes the image the other still burns, and
  // the clean-up of one folder reaches into a work folder inside it. The local library writes
  // nothing into its work folder, and a blank Work Folder is a new folder of each job's own.
  static const std::set<std::string> publishers = {kPrimeraProducerType, kEpsonProducerType, kNetPublisherProducerType,
                                                   kRimageProducerType};
  struct TClaim {
    std::string Id, Folder, Resolved;  // the folder as configured (drive paths mapped) and resolved
  };
  std::vector<TClaim> claimed;
  for (const auto& member : config.O("Producers").Members()) {
    const std::string& id = member.Name;
    if (!member.Value.B("Active") || !publishers.count(member.Value.S("Type")) || FRejectedIds.count("Producers/" + id))
      continue;
    const std::string value = member.Value.S("Work Folder");
    if (platform::IsBlank(value)) continue;
    const std::string folder = platform::LocalPath(value);
    const std::string resolved = ResolvedFolder(folder);
    auto it = std::find_if(claimed.begin(), claimed.end(), [&](const TClaim& c) {
      return IsSameOrAbove(c.Resolved, resolved) || IsSameOrAbove(resolved, c.Resolved);
    });
    if (it == claimed.end()) {
      claimed.push_back({id, folder, resolved});
      continue;
    }
    const char* relation = resolved == it->Resolved               ? "is also the Work Folder of"
                           : IsSameOrAbove(it->Resolved, resolved) ? "lies in the Work Folder of"
                                                                   : "holds the Work Folder of";
    Log().Send(TLogLevel::Error,
               "Work Folder %s of producer %s %s producer %s (%s); publishers sharing a folder break each other's "
               "jobs, so the entry is not started",
               {folder, id, std::string(relation), it->Id, it->Folder});
    FRejectedIds.insert("Producers/" + id);
  }
}

bool TManagerThread::WorkerIdAllowed(const std::string& id) const {
  std::lock_guard g(FThreadsLock);
  return !FRejectedIds.count("Producers/" + id) && !FRejectedIds.count("Sources/" + id);
}

void TManagerThread::AddSources() {
  auto trace = Log().Trace(this, "AddSources");
  const qzw::ISuperObject config = qzw::ReadConfigFile();
  // Every book is recorded: with a database that cannot be written, every book would be held.
  FDatabaseFailure = TVarnorDataModule(config).WriteFailure();
  if (!FDatabaseFailure.empty()) return;
  {
    std::lock_guard g(FThreadsLock);
    CheckWorkerIds(config);
    CheckWorkFolders(config);
  }
  ReportUnknownProducerTypes(config);
  ReportMissingLabelFiles(config);
  const qzw::ISuperObject sources = config.O("Sources");
  Log().Send("Antal källor", Variant(static_cast<std::int64_t>(sources.Count())));
  for (const auto& member : sources.Members()) {
    const std::string& id = member.Name;
    if (!member.Value.B("Active")) {
      Log().Send("Källan är inte aktiv", Variant(id));
      continue;
    }
    if (FRejectedIds.count("Sources/" + id)) continue;
    const TWorkerFactory* factory = SourceTypes().Find(member.Value.S("Type"));
    if (!factory) {
      Log().Send(TLogLevel::Warning, "Angiven sourcetyp stöds inte", Variant(id));
      continue;
    }
    std::shared_ptr<qzw::TBasicThread> thread;
    try {
      thread = (*factory)(Self(), id);
    } catch (const EWorkerRefused& e) {
      Log().Send(TLogLevel::Error, "Source %s is not started: %s", {id, std::string(e.what())});
      continue;
    }
    Log().Send("Skapar source", Variant(id));
    Add(std::move(thread));
    ++FStartedSources;
  }
}

void TManagerThread::ReportUnknownProducerTypes(const qzw::ISuperObject& config) {
  const std::vector<std::string> known = ProducerTypes().Keys();
  for (const auto& member : config.O("Producers").Members()) {
    if (!member.Value.B("Active")) continue;
    const std::string type = member.Value.S("Type");
    if (ProducerTypes().Find(type)) {
      if (!FRejectedIds.count("Producers/" + member.Name)) ++FUsableProducers;
      continue;
    }
    auto alike = std::find_if(known.begin(), known.end(),
                              [&](const std::string& k) { return platform::SameTextNoCase(k, type); });
    if (alike != known.end())
      Log().Send(TLogLevel::Error,
                 "Producer %s has the type %s, which is not registered; type GUIDs are matched exactly, the "
                 "registered one is written %s",
                 {member.Name, type, *alike});
    else
      Log().Send(TLogLevel::Error, "Producer %s has the type %s, which is not registered", {member.Name, type});
  }
}

void TManagerThread::ReportMissingLabelFiles(const qzw::ISuperObject& config) {
  // Said once here rather than for every job: a blank Label File is not configured.
  for (const auto& member : config.O("Producers").Members()) {
    if (!member.Value.B("Active")) continue;
    const std::string value = member.Value.S("Label File");
    if (platform::IsBlank(value)) continue;
    const std::string file = platform::LocalPath(value);
    if (!platform::FileExists(file))
      Log().Send(TLogLevel::Warning, "Label File %s of producer %s does not exist; its jobs are made without it",
                 {file, member.Name});
  }
}

void TManagerThread::AddProcesses() {
  auto trace = Log().Trace(this, "AddProcesses");
  const qzw::ISuperObject processes = qzw::ReadConfigFile().O("Processes");
  Log().Send("Hittade %d processer", {static_cast<std::int64_t>(processes.Count())});
  for (const auto& member : processes.Members()) {
    const std::string& id = member.Name;
    if (!member.Value.B("Active")) {
      Log().Send("Processen är inte aktiv %s", {id});
      continue;
    }
    ++FActiveProcesses;
    const TWorkerFactory* factory = ProcessTypes().Find(member.Value.S("Type"));
    if (!factory) {
      Log().Send("Angiven sourcetyp stöds inte", Variant(id));
      continue;
    }
    auto thread = (*factory)(Self(), id);
    Log().Send("Skapar process", Variant(id));
    Add(std::move(thread));
    ++FStartedProcesses;
  }
}

void TManagerThread::Add(std::shared_ptr<qzw::TBasicThread> thread) {
  auto trace = Log().Trace(this, "Add");
  if (!thread) return;
  {
    std::lock_guard g(FThreadsLock);
    if (FThreads && !FStopping) {
      FThreads->push_back(thread);
      std::weak_ptr<TManagerThread> manager = Self();
      thread->SetOnTerminate([manager](qzw::TBasicThread& ended) {
        if (auto m = manager.lock()) m->OnTreadTerminate(ended);
      });
      if (!thread->IsRunning()) thread->StartThread();
      return;
    }
  }
  // The manager is stopping (or has stopped): nothing may run outside its control. A routine part
  // of a stop (a source was handing a book over), so not a warning.
  Log().Send("Add: the manager is stopping; %s is stopped at once", {thread->ClassName()});
  if (!thread->StopThread())
    Log().Send(TLogLevel::Warning, "Add: child thread did not stop in time; not freed to avoid use-after-free");
}

void TManagerThread::OnTreadTerminate(qzw::TBasicThread& thread) {
  auto trace = Log().Trace(this, "OnTreadTerminate");
  std::shared_ptr<qzw::TBasicThread> released;
  std::lock_guard g(FThreadsLock);
  if (!FThreads) return;
  auto it = std::find_if(FThreads->begin(), FThreads->end(), [&](const auto& t) { return t.get() == &thread; });
  if (it == FThreads->end()) return;
  released = std::move(*it);
  FThreads->erase(it);
}

bool TManagerThread::Stop() {
  // A manager that never ran has no child to wait for.
  if (Suspended()) return StopThread();
  Terminate();
  CancelWait();
  return WaitForEnd(kStopMs);
}

std::size_t TManagerThread::ChildCount() const {
  std::lock_guard g(FThreadsLock);
  return FThreads ? FThreads->size() : 0;
}

void TManagerThread::DoDestroyThread() {
  auto trace = Log().Trace(this, "DoDestroyThread");
  SetStartResult(false);  // a run that ends before its start was judged did not start
  std::vector<std::shared_ptr<qzw::TBasicThread>> children;
  {
    std::lock_guard g(FThreadsLock);
    FStopping = true;
    if (FThreads) {
      children.swap(*FThreads);
      for (auto& child : children) child->SetOnTerminate(nullptr);
    }
  }
  // Every child is told to stop before any is waited for: the stop lasts as long as the slowest
  // child, not the sum of them all.
  for (auto& child : children) {
    child->Terminate();
    child->CancelWait();
    try {
      if (child->Suspended()) child->StartThread();  // it sees the stop at once and ends
    } catch (const std::exception& e) {
      Log().Send("DoDestroyThread", e, false);  // a thread that cannot start has ended
    }
  }
  const platform::SteadyTime since = platform::Clock().SteadyNow();
  std::int64_t running = 0;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    // The bound is the time on the clock since the stop began, whoever spent it.
    std::int64_t rest = 0;
    while (!(*it)->Finished() && (rest = kChildrenStopMs - platform::MillisecondsSince(since)) > 0)
      (*it)->WaitForEnd(static_cast<std::uint32_t>(std::min<std::int64_t>(rest, kStopLookMs)));
    if (!(*it)->Finished()) ++running;
    it->reset();  // a child still running keeps itself alive until its run ends
  }
  const std::int64_t interrupted = FInterruptedJobs.exchange(0);
  if (interrupted == 1)
    Log().Send("Stopped: 1 job was interrupted and is taken up at the next start");
  else if (interrupted > 1)
    Log().Send("Stopped: %d jobs were interrupted and are taken up at the next start", {interrupted});
  if (running > 0)
    Log().Send(TLogLevel::Warning,
               "DoDestroyThread: children that did not stop within %d ms: %d; they are left running, not freed to "
               "avoid use-after-free",
               {static_cast<std::int64_t>(kChildrenStopMs), running});
  {
    std::lock_guard g(FThreadsLock);
    FThreads.reset();
  }
  TBasicThread::DoDestroyThread();
}

}  // namespace varnor
