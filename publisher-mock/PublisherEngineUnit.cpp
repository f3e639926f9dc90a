#include "PublisherEngineUnit.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/DrivePath.h"
#include "platform/Exception.h"
#include "platform/FileMask.h"
#include "platform/FileSystem.h"
#include "platform/FileTimes.h"
#include "platform/Format.h"
#include "platform/MainThreadQueue.h"
#include "platform/MoveFile.h"
#include "qzw/TypesHelpers.h"

namespace publishermock {
namespace {

// The path without its extension (from the last "." after the last "/").
std::string WithoutExt(const std::string& path) { return qzw::ChangeExt(path, ""); }
// The extension of the path with its dot ("" when it has none).
std::string ExtractFileExt(const std::string& path) { return path.substr(WithoutExt(path).size()); }

std::function<void(const std::string&)>& BeforeMoveHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

TPublisherEngine::TPublisherEngine(TLogCallback AOnLog, TSettingsCallback AGetSettings, const TJobProtocol& AProtocol)
    : FOnLog(std::move(AOnLog)), FGetSettings(std::move(AGetSettings)), FProtocol(AProtocol) {
  FThread = std::thread([this] { Execute(); });
}

TPublisherEngine::~TPublisherEngine() {
  Terminate();
  WaitFor();
}

void TPublisherEngine::Terminate() {
  FTerminated = true;
  FWaker.Notify();
}

void TPublisherEngine::WaitFor() {
  if (platform::MainThread::IsMainThread()) {
    // The engine may be waiting for its settings from this very thread: keep serving it. The
    // engine posts an empty item when it ends, so this loop wakes at once.
    while (!FFinished) platform::MainThread::WaitAndDrain(std::chrono::milliseconds(kSliceMs));
  }
  std::lock_guard g(FLock);
  if (FThread.joinable()) FThread.join();
}

std::exception_ptr TPublisherEngine::FatalException() const {
  std::lock_guard g(FLock);
  return FFatalException;
}

void TPublisherEngine::Execute() {
  try {
    FRandom.seed(static_cast<std::mt19937::result_type>(
        platform::Clock().SystemNow().time_since_epoch().count()));
    while (!FTerminated) {
      RefreshSettings();
      if (FTerminated) break;
      const std::string folder = FSettings.WatchFolder.empty() ? "" : platform::LocalPath(FSettings.WatchFolder);
      if (folder.empty() || !platform::DirectoryExists(folder)) {
        Wait(1000);
        continue;
      }
      std::optional<std::string> job = OldestJob(folder);
      if (!job) {
        Wait(800);
        // After the pause, jobs that could not be queued are tried again.
        for (auto& [path, resting] : FRefused) resting = false;
        continue;
      }
      // The next job is chosen from a fresh listing, without a pause.
      ProcessJob(*job);
    }
  } catch (...) {
    std::lock_guard g(FLock);
    FFatalException = std::current_exception();
  }
  FFinished = true;
  platform::MainThread::Post([] {});  // wakes an owner waiting in WaitFor
}

void TPublisherEngine::Log(const std::string& text) {
  if (!FOnLog) return;
  // The delivery carries its own copy of the callback, so it stays valid when the engine has
  // been freed before the main thread runs it.
  platform::MainThread::Post([callback = FOnLog, text] { callback(text); });
}

void TPublisherEngine::RefreshSettings() {
  if (!FGetSettings) return;
  // Shared with the delivery, which may outlive this call when the queue closes meanwhile.
  struct TAnswer {
    std::optional<TMockSettings> Settings;
    std::exception_ptr Error;
  };
  auto answer = std::make_shared<TAnswer>();
  platform::MainThread::Send([answer, getSettings = FGetSettings] {
    try {
      answer->Settings = getSettings();
    } catch (...) {
      answer->Error = std::current_exception();
    }
  });
  if (answer->Error) std::rethrow_exception(answer->Error);
  // A closed queue gives no answer: the settings in use stay.
  if (answer->Settings) FSettings = std::move(*answer->Settings);
}

bool TPublisherEngine::Wait(std::int64_t milliseconds) {
  std::int64_t remaining = milliseconds;
  while (remaining > 0) {
    if (FTerminated) return false;
    platform::Sleeper().SleepUntil(kSliceMs, FWaker, [this] { return FTerminated.load(); });
    remaining -= kSliceMs;
  }
  return !FTerminated;
}

std::optional<std::string> TPublisherEngine::OldestJob(const std::string& folder) {
  std::vector<platform::TDirEntry> entries;
  if (!platform::ListDirectory(folder, entries)) return std::nullopt;  // counts as an empty list
  const platform::TFileMask mask("*" + FProtocol.JobExt);
  std::optional<std::string> oldest;
  platform::SystemTime oldestTime{};
  std::set<std::string> stillLeft;
  std::map<std::string, bool> stillRefused;
  for (const auto& entry : entries) {
    if (entry.IsFolder || entry.IsFolderLink || !mask.Matches(entry.Name)) continue;
    const std::string path = platform::JoinPath(folder, entry.Name);
    if (FLeft.count(path)) {
      stillLeft.insert(path);
      continue;
    }
    if (const auto refused = FRefused.find(path); refused != FRefused.end()) {
      stillRefused.insert(*refused);
      if (refused->second) continue;  // resting
    }
    platform::TFileTimes times;
    // A file that is gone before its time can be read (or a link that leads nowhere) is left
    // out of this pass.
    if (!platform::GetFileTimesUtc(path, times)) continue;
    // Entries come sorted by name, so equal times keep name order.
    if (!oldest || times.Created < oldestTime) {
      oldest = path;
      oldestTime = times.Created;
    }
  }
  FLeft = std::move(stillLeft);  // a job file that went away is taken again when it comes back
  FRefused = std::move(stillRefused);  // ... and said again when it cannot be queued then
  return oldest;
}

TMockOutcome TPublisherEngine::DrawOutcome() {
  std::uniform_int_distribution<int> pick(moSuccess, moQueueTimeout);
  return static_cast<TMockOutcome>(pick(FRandom));
}

void TPublisherEngine::ProcessJob(const std::string& jobFile) {
  const std::string base = WithoutExt(jobFile);
  const std::string name = platform::ExtractFileName(base);
  const bool inPlace = FProtocol.Queued.empty();  // the job file itself is the queued state
  const std::string queued = inPlace ? jobFile : base + FProtocol.Queued;
  const std::string burning = base + FProtocol.Burning;

  TMockOutcome outcome = FSettings.Outcome;
  if (outcome == moRandom) outcome = DrawOutcome();
  if (outcome == moVanish) {
    DeleteIfExists(jobFile);
    Log(platform::Format("[%s] Tar bort jobbet utan svar", {name}));
    return;
  }

  if (!inPlace) {
    // A job file that cannot be queued is said once; it rests while the others are walked.
    const auto refused = FRefused.find(jobFile);
    if (!TryRename(jobFile, queued, refused == FRefused.end())) {
      FRefused[jobFile] = true;
      return;
    }
    if (refused != FRefused.end()) FRefused.erase(refused);
  }
  Log(platform::Format("[%s] Köad (%s)", {name, ExtractFileExt(queued)}));

  if (outcome == moQueueTimeout) {
    if (inPlace) FLeft.insert(jobFile);
    Log(platform::Format("[%s] Lämnar i %s för att trigga Varnors kö-timeout", {name, ExtractFileExt(queued)}));
    return;
  }

  if (!Wait(std::int64_t(FSettings.QueueSeconds) * 1000)) return;
  if (!TryRename(queued, burning)) return;
  Log(platform::Format("[%s] Bränner (%s)", {name, FProtocol.Burning}));

  if (outcome == moBurnTimeout) {
    Log(platform::Format("[%s] Lämnar i %s för att trigga Varnors burn-timeout", {name, FProtocol.Burning}));
    return;
  }

  if (!Wait(std::int64_t(FSettings.BurnSeconds) * 1000)) return;

  // A failed rename says so itself; the job then stays burning and its files stay.
  if (outcome == moError) {
    if (TryRename(burning, base + FProtocol.Failed)) Log(platform::Format("[%s] Fel (%s)", {name, FProtocol.Failed}));
  } else if (outcome == moSuccess) {
    if (!TryRename(burning, base + FProtocol.Done)) return;
    Log(platform::Format("[%s] Klar (%s)", {name, FProtocol.Done}));
    if (FSettings.DeletePayload) {
      DeleteIfExists(base + ".iso");
      DeleteIfExists(base + ".btw");
      DeleteIfExists(base + ".txt");
    }
  }
}

bool TPublisherEngine::TryRename(const std::string& source, const std::string& target, bool say) {
  try {
    if (!platform::FileExists(source)) return false;
    if (BeforeMoveHook()) BeforeMoveHook()(source);
    int err = 0;
    if (platform::PathExists(target)) {
      // A state file left by an earlier job of the same name is replaced on purpose, in one
      // step, so it is kept when the move fails.
      if (std::rename(source.c_str(), target.c_str()) != 0) err = errno;
    } else {
      err = platform::MoveFileNoReplace(source, target);
    }
    // Source and target share one folder: a name that is missing is the job file, gone since it
    // was found (the service took the job back, or someone removed it).
    if (err == ENOENT && !platform::PathExists(source)) throw platform::EOSError("jobbfilen finns inte längre", err);
    if (err != 0) throw platform::EOSError(platform::SystemReason(err), err);
    return true;
  } catch (const std::exception& e) {
    if (!say) return false;
    Log(platform::Format("Kunde inte byta namn %s -> %s: %s",
                         {platform::ExtractFileName(source), ExtractFileExt(target), std::string(e.what())}));
    return false;
  }
}

void TPublisherEngine::SetBeforeMoveHook(std::function<void(const std::string& source)> hook) {
  BeforeMoveHook() = std::move(hook);
}

void TPublisherEngine::DeleteIfExists(const std::string& path) {
  if (platform::PathExists(path)) ::unlink(path.c_str());
}

}  // namespace publishermock
