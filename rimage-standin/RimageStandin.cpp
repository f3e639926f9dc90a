// A stand-in for the Rimage client library, so the Rimage producer runs without a robot: it
// accepts every call in the library's argument forms and plays each job's course from a script
// (see StandinScript.h). $RIMAGE_STANDIN_SCRIPT names the script file, read when a connection or a
// job is made (none: every job completes); $RIMAGE_STANDIN_RECORD names a file to which every
// call is appended as one line: the export's name and its arguments, tab-separated, texts as the
// bytes received (prefixed "!" when the buffer was not a zero-filled 501-byte text of at most 255
// bytes), handles as "conn<n>" / "job<n>", Booleans as 0 or 1.
//
// Thread-safety: every export may be called from any thread; one lock guards the state and the
// record file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "RimageExports.h"
#include "StandinScript.h"

namespace {

using rimagestandin::TScript;

constexpr std::size_t kBufferSize = 501;
constexpr std::size_t kTextMax = 255;

struct TConnection {
  int Id;
};

struct TJob {
  int Id;
  TScript Script;
  std::size_t Next = 0;
  bool Cancelled = false;
};

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
// Handles stay valid while the library is loaded (deques keep their elements in place).
std::deque<TConnection>& Connections() {
  static std::deque<TConnection> connections;
  return connections;
}
std::deque<TJob>& Jobs() {
  static std::deque<TJob> jobs;
  return jobs;
}

TScript ReadScript() {
  const char* path = std::getenv("RIMAGE_STANDIN_SCRIPT");
  if (!path || !*path) return rimagestandin::DefaultScript();
  std::ifstream in(path, std::ios::binary);
  if (!in) return rimagestandin::DefaultScript();
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return rimagestandin::ParseScript(text);
}

// A text argument as received; "!" in front when its buffer is not in the library's form.
std::string Text(const char* buffer) {
  if (!buffer) return "!null";
  const std::size_t length = ::strnlen(buffer, kBufferSize);
  bool wellFormed = length <= kTextMax;
  for (std::size_t i = length; wellFormed && i < kBufferSize; ++i) wellFormed = buffer[i] == 0;
  return (wellFormed ? "" : "!") + std::string(buffer, length);
}

std::string Handle(const void* handle) {
  for (const auto& c : Connections())
    if (&c == handle) return "conn" + std::to_string(c.Id);
  for (const auto& j : Jobs())
    if (&j == handle) return "job" + std::to_string(j.Id);
  return handle ? "unknown" : "null";
}

TJob* FindJob(void* handle) {
  for (auto& j : Jobs())
    if (&j == handle) return &j;
  return nullptr;
}

// Appends one call to the record file (under the lock).
void Record(std::initializer_list<std::string> fields) {
  const char* path = std::getenv("RIMAGE_STANDIN_RECORD");
  if (!path || !*path) return;
  std::string line;
  for (const auto& f : fields) line += (line.empty() ? "" : "\t") + f;
  line += "\n";
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void ThrowIfScripted(const TScript& script, const char* exportName) {
  for (const auto& name : script.Throws)
    if (name == exportName) throw std::runtime_error(std::string("Rimage stand-in: ") + exportName + " failed");
}

// A new job by the current script, or null when the script creates none.
void* NewJob(const char* exportName) {
  TScript script = ReadScript();
  ThrowIfScripted(script, exportName);
  if (script.NoJob) return nullptr;
  Jobs().push_back(TJob{static_cast<int>(Jobs().size()) + 1, std::move(script)});
  return &Jobs().back();
}

std::string Flag(bool value) { return value ? "1" : "0"; }

}  // namespace

extern "C" {

void* RimageConnect(const char* AAppName, const char* AHost) {
  std::lock_guard g(Lock());
  const TScript script = ReadScript();
  void* connection = nullptr;
  if (!script.ConnectFails) {
    Connections().push_back(TConnection{static_cast<int>(Connections().size()) + 1});
    connection = &Connections().back();
  }
  Record({"RimageConnect", Text(AAppName), Text(AHost), Handle(connection)});
  ThrowIfScripted(script, "RimageConnect");
  return connection;
}

int32_t RimageDisconnect(void* AConnection) {
  std::lock_guard g(Lock());
  Record({"RimageDisconnect", Handle(AConnection)});
  return 0;
}

void* RimageProductionOnlyJob(void* AConnection, const char* AISOFileName, const char* ALabelFile,
                              const char* AMergeFile, const char* ACopies, bool AVerify, const char* AMediaType,
                              int32_t ABurnSpeed) {
  std::lock_guard g(Lock());
  Record({"RimageProductionOnlyJob", Handle(AConnection), Text(AISOFileName), Text(ALabelFile), Text(AMergeFile),
          Text(ACopies), Flag(AVerify), Text(AMediaType), std::to_string(ABurnSpeed)});
  void* job = NewJob("RimageProductionOnlyJob");
  Record({"->", Handle(job)});
  return job;
}

// The variant for tests of a library that lacks an export is built without this one.
#ifndef RIMAGE_STANDIN_WITHOUT_COPYJOB
void* RimageCopyJob(void* AConnSession, const char* ALabelFile, const char* AMergeFile, const char* ACopies,
                    bool AVerify, int32_t ABurnSpeed) {
  std::lock_guard g(Lock());
  Record({"RimageCopyJob", Handle(AConnSession), Text(ALabelFile), Text(AMergeFile), Text(ACopies), Flag(AVerify),
          std::to_string(ABurnSpeed)});
  void* job = NewJob("RimageCopyJob");
  Record({"->", Handle(job)});
  return job;
}
#endif

void* RimageImageAndRecordJob(void* AConnection, const char* AParentFolderName, const char* ALabelFile,
                              const char* AMergeFile, const char* ACopies, bool AVerify, const char* AMediaType,
                              const char* AISOLevel, int32_t ABurnSpeed) {
  std::lock_guard g(Lock());
  Record({"RimageImageAndRecordJob", Handle(AConnection), Text(AParentFolderName), Text(ALabelFile), Text(AMergeFile),
          Text(ACopies), Flag(AVerify), Text(AMediaType), Text(AISOLevel), std::to_string(ABurnSpeed)});
  void* job = NewJob("RimageImageAndRecordJob");
  Record({"->", Handle(job)});
  return job;
}

void* RimageImageOnlyJob(void* AConnection, const char* AParentFolderName, const char* AImageName,
                         const char* AMediaType, const char* AISOLevel) {
  std::lock_guard g(Lock());
  Record({"RimageImageOnlyJob", Handle(AConnection), Text(AParentFolderName), Text(AImageName), Text(AMediaType),
          Text(AISOLevel)});
  void* job = NewJob("RimageImageOnlyJob");
  Record({"->", Handle(job)});
  return job;
}

int32_t RimageSubmitJob(void* AConnection, void* AJob) {
  std::lock_guard g(Lock());
  Record({"RimageSubmitJob", Handle(AConnection), Handle(AJob)});
  TJob* job = FindJob(AJob);
  if (!job) return 1;
  ThrowIfScripted(job->Script, "RimageSubmitJob");
  return job->Script.SubmitCode;
}

int32_t RimageCancelJob(void* AConnection, void* AJob) {
  std::lock_guard g(Lock());
  Record({"RimageCancelJob", Handle(AConnection), Handle(AJob)});
  TJob* job = FindJob(AJob);
  if (!job) return 1;
  ThrowIfScripted(job->Script, "RimageCancelJob");
  job->Cancelled = true;
  return 0;
}

int32_t RimageGetStatus(void* AJob, uint8_t* APercent, char* AMessage) {
  std::lock_guard g(Lock());
  Record({"RimageGetStatus", Handle(AJob)});
  TJob* job = FindJob(AJob);
  int status = 7006;
  std::uint8_t percent = 0;
  std::string text = "Unknown job";
  if (job) {
    ThrowIfScripted(job->Script, "RimageGetStatus");
    const auto& steps = job->Script.Steps;
    if (job->Cancelled) {
      status = 7005;
      text = "Cancelled";
    } else if (job->Next < steps.size()) {
      status = rimagestandin::kUnderWay;
      percent = steps[job->Next].Percent;
      text = steps[job->Next].Text;
      ++job->Next;
    } else if (job->Script.Final == rimagestandin::kHold) {
      status = rimagestandin::kUnderWay;
      if (!steps.empty()) percent = steps.back().Percent, text = steps.back().Text;
      else text = "Waiting";
    } else {
      status = job->Script.Final;
      percent = status == 7004 ? 100 : 0;
      text = status == 7004 ? "Completed" : status == 7005 ? "Cancelled" : "Failed";
    }
  }
  if (APercent) *APercent = percent;
  // A text longer than the buffer fills all of it, without an end byte, as a faulty library might.
  if (AMessage) std::memcpy(AMessage, text.data(), std::min(text.size() + 1, kBufferSize));
  return status;
}

void RimageRemoveJobListener(void* AJob) {
  std::lock_guard g(Lock());
  Record({"RimageRemoveJobListener", Handle(AJob)});
}

}  // extern "C"
