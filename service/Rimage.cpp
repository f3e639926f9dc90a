/*
 * Wraps a Rimage library loaded at run time. The constructor loads the shared library, binds its
 * exports into function pointers and connects to a host, and the destructor unloads it. Job
 * builders turn paths and texts into zero-filled Windows-1252 byte buffers and create a job. The
 * Run methods create and submit a job, poll it through FollowJob until it reaches a final status,
 * report numbered stages to an optional status procedure, and return a small numeric result.
 * UnloadDLL clears every bound pointer, so each call after it reports its function as not
 * assigned.
 */
#include "Rimage.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Encoding.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/NetworkPath.h"
#include "platform/Text.h"
#include "qzw/Log.h"
#include "qzw/Windows.h"

using platform::Variant;
using qzw::Log;
using qzw::TLogLevel;

namespace varnor {
namespace {

// The pause between two status reads of a production job; a job running 120 seconds is read about
// 120 times, and image jobs use the 500 ms below.
constexpr std::uint32_t kProductionPollMs = 1000;
constexpr std::uint32_t kImagePollMs = 500;

// The three statuses that end FollowJob's loop; ImageRunResult and RunProductionOnlyJob turn them
// into 0, 2 and 1.
bool IsFinal(int status) { return status == kRimageCompleted || status == kRimageCancelled || status == kRimageFailed; }

// Looks an export up by name; its absence refuses the library.
template <class F>
void Bind(void* handle, const char* name, F& entry) {
  // A null address raises, naming the export. SetDLLFileName catches that and hands it to the log;
  // otherwise the address is stored under the field's own pointer type F.
  void* address = ::dlsym(handle, name);
  if (!address) throw platform::Exception(std::string(name) + " function not found");
  entry = reinterpret_cast<F>(address);
}

std::string LastWriteText(const std::string& path) {
  struct stat st;
  // A file that cannot be stat'ed gives empty text, so the load log line still goes out without a
  // time.
  if (::stat(path.c_str(), &st) != 0) return "";
  // Seconds and nanoseconds of the last change are summed and cast to the clock's own tick before
  // becoming a time point.
  const auto t = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return platform::DateTimeToStr(platform::ToDateTime(t));
}

void Report(const TStatusProc& proc, int status, std::uint8_t percent, const std::string& message, bool& cancel) {
  // An empty procedure is skipped, so every Run method works without one; cancel changes only if
  // the procedure sets it.
  if (proc) proc(status, percent, message, cancel);
}

}  // namespace

TRimageApi::TRimageApi(const std::string& ADLLFileName, const std::string& AHost) {
  try {
    // Cleared before anything can fail, because Disconnect reads it to decide whether to call the
    // library.
    FRimageConnected = false;
    // Loads and binds the library; Connect below needs FRimageConnect bound by it.
    SetDLLFileName(ADLLFileName);
    const std::string appName = "VARNOR-" + qzw::GetComputerName();
    // A blank host means the local machine.
    const std::string host = platform::IsBlank(AHost) ? std::string("localhost") : AHost;
    Log().Send("Connecting to ", Variant(host));
    FConnection = Connect(appName, host);
    // The catch below unloads the library and rethrows, so a failed construction leaves no library
    // loaded.
    if (!FConnection) throw platform::Exception("Failed to connect to Rimage");
    Log().Send("Connection succeeded");
  } catch (...) {
    UnloadDLL();
    throw;
  }
}

TRimageApi::~TRimageApi() {
  try {
    UnloadDLL();
  } catch (...) {
    // Destructors never throw; UnloadDLL logs its own failures.
  }
}

// Zero-fills the buffer, then copies at most kRimageTextMax bytes of the Windows-1252 form, so a
// longer text is cut. A conversion failure is only logged and leaves the buffer empty. The
// buffer's address is returned so a call can stand as a library argument; "localhost" gives nine
// bytes followed by zeros.
const char* TRimageApi::StringToRimageString(TRimageString& ABuffer, const std::string& AText) noexcept {
  ABuffer.fill(0);
  try {
    const std::string ansi = platform::Utf8ToAnsi(AText);
    std::memcpy(ABuffer.data(), ansi.data(), std::min(ansi.size(), kRimageTextMax));
  } catch (const std::exception& e) {
    Log().Send("StringToRimageString", e, false);
  }
  return ABuffer.data();
}

// The UNC form of the name in Windows-1252.
std::string TRimageApi::LibraryFileName(const std::string& AFileName) {
  return platform::Utf8ToAnsi(platform::UncFileName(AFileName));
}

void TRimageApi::SetDLLFileName(const std::string& Value) {
  try {
    // Releases any library loaded before, so repeated calls never hold two handles.
    UnloadDLL();
    // An empty name stays empty so the next check raises; any other is made absolute.
    FRimageDLLFileName = Value.empty() ? std::string() : platform::ExpandFileName(Value);
    if (FRimageDLLFileName.empty()) throw platform::Exception(ClassName() + ".SetDLLFileName: FileName is empty");
    if (!platform::FileExists(FRimageDLLFileName))
      throw platform::Exception(
          platform::Format("%s.SetDLLFileName: DLL File doesn't exist: %s", {ClassName(), FRimageDLLFileName}));
    Log().Send("Loading %s (%s)", {FRimageDLLFileName, LastWriteText(FRimageDLLFileName)});
    // Cleared so the code logged on failure comes from this dlopen.
    errno = 0;
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not at a
    // later call; RTLD_LOCAL keeps the library's symbols out of the global scope.
    void* handle = ::dlopen(FRimageDLLFileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const int code = errno;
      const char* reason = ::dlerror();
      throw platform::Exception(
          platform::Format("Failed to load Rimage.DLL: (%d) %s", {code, std::string(reason ? reason : "")}));
    }
    // Stored before binding, so a missing export still leaves the handle for UnloadDLL to release.
    FRimageDLLHandle = handle;
    Log().Send("Assigning API functions");
    Bind(handle, "RimageConnect", FRimageConnect);
    Bind(handle, "RimageDisconnect", FRimageDisconnect);
    Bind(handle, "RimageProductionOnlyJob", FRimageProductionJob);
    Bind(handle, "RimageCopyJob", FRimageCopyJob);
    Bind(handle, "RimageImageAndRecordJob", FRimageImageAndRecordJob);
    Bind(handle, "RimageImageOnlyJob", FRimageImageJob);
    Bind(handle, "RimageSubmitJob", FRimageSubmitJob);
    Bind(handle, "RimageCancelJob", FRimageCancelJob);
    Bind(handle, "RimageGetStatus", FRimageGetStatus);
    Bind(handle, "RimageRemoveJobListener", FRimageRemoveJobListener);
  } catch (const std::exception& e) {
    // With true the send raises, as the comments in Connect note, so the constructor sees the
    // failure and unloads.
    Log().Send("SetDLLFileName", e, true);
  }
}

void TRimageApi::UnloadDLL() {
  // Without a handle nothing was loaded, and the pointers are left as they are.
  if (!FRimageDLLHandle) return;
  FRimageDLLFileName.clear();
  // A failed dlclose is only logged; the pointers below are cleared either way.
  if (::dlclose(FRimageDLLHandle) != 0) {
    const char* reason = ::dlerror();
    Log().Send(reason ? reason : "dlclose failed");
  }
  FRimageDLLHandle = nullptr;
  FRimageConnect = nullptr;
  FRimageDisconnect = nullptr;
  FRimageProductionJob = nullptr;
  FRimageCopyJob = nullptr;
  FRimageImageAndRecordJob = nullptr;
  FRimageImageJob = nullptr;
  FRimageSubmitJob = nullptr;
  FRimageCancelJob = nullptr;
  FRimageGetStatus = nullptr;
  FRimageRemoveJobListener = nullptr;
  Log().Send("Rimage DLL Unloaded");
}

void* TRimageApi::Connect(const std::string& AAppName, const std::string& AHost) {
  auto trace = Log().Trace(this, "Connect");
  // Returns null without raising when the library was not bound; the constructor then raises for
  // the null connection.
  if (!FRimageConnect) {
    Log().Send("Connect: RimageConnect function not assigned");
    return nullptr;
  }
  try {
    Log().Send("Connecting to Rimage", Variant(AAppName));
    TRimageString appName, host;
    StringToRimageString(appName, AAppName);
    StringToRimageString(host, AHost);
    Log().Send("%s is connecting to %s", {AAppName, AHost});
    // Both names reach the library as zero-terminated Windows-1252 buffers cut to kRimageTextMax
    // bytes.
    void* connection = FRimageConnect(appName.data(), host.data());
    if (!connection) {
      Log().Send("RimageConnect: Failed to connect to a Rimage server");
      throw platform::Exception("RimageConnect: Failed to connect to a Rimage server");
    }
    Log().Send("Rimage producer is connected");
    FRimageConnected = true;
    return connection;
  } catch (const std::exception& e) {
    Log().Send("Connect", e, true);
    throw;  // not reached: the send above raises
  }
}

// Raises when the entry is unbound, before the connected check. It returns quietly when no
// connection was made; a std::exception from the library call is only logged, and the flag is
// cleared either way.
void TRimageApi::Disconnect(void* AConnection) {
  if (!FRimageDisconnect) throw platform::Exception("Connect: RimageDisConnect function not assigned");
  Log().Send("Disconnecting from host");
  if (!FRimageConnected) return;
  try {
    FRimageDisconnect(AConnection);
    Log().Send("Host disconnected");
  } catch (const std::exception& e) {
    Log().Send("Disconnect", Variant(e.what()));
  }
  FRimageConnected = false;
}

void* TRimageApi::ProductionOnlyJob(void* AConnection, const std::string& AISOFileName, const std::string& ALabelFile,
                                    const std::string& AMergeFile, const std::string& AMediaType, int ACopies,
                                    int ABurnSpeed, bool AVerify) {
  auto trace = Log().Trace(this, "ProductionOnlyJob");
  // The names go as the library's machine sees them; one that Windows-1252 cannot carry or that
  // does not fit is refused, as a changed or cut name could lead the robot to another file.
  std::string names[3];
  const std::string* files[3] = {&AISOFileName, &ALabelFile, &AMergeFile};
  for (int i = 0; i < 3; ++i) {
    const std::string unc = platform::UncFileName(*files[i]);
    if (!platform::FitsAnsi(unc))
      throw platform::Exception(platform::Format("The path holds characters that Windows-1252 lacks: %s", {unc}));
    names[i] = platform::Utf8ToAnsi(unc);
  }
  // Checked after conversion, in bytes; a 300-byte path is refused before any library call.
  for (const std::string& name : names)
    if (name.size() > kRimageTextMax)
      throw platform::Exception(platform::Format("The path is longer than the Rimage library takes (%d bytes): %s",
                                                 {static_cast<int>(kRimageTextMax), platform::AnsiToUtf8(name)}));
  // The names are checked before this, so a bad path is reported even when the library is unbound.
  if (!FRimageProductionJob) throw platform::Exception("ProductionJob: RimageProductionJob function not assigned");
  Log().Send("Creating ProductionOnlyJob");
  Log().Send("ISO File Name", Variant(platform::AnsiToUtf8(names[0])));
  Log().Send("Label File Name", Variant(platform::AnsiToUtf8(names[1])));
  Log().Send("Merge File Name ", Variant(platform::AnsiToUtf8(names[2])));
  // Copies below one are sent as one, so 0 or -2 becomes "1".
  if (ACopies < 1) ACopies = 1;
  Log().Send("Sending job to Rimage");
  TRimageString iso{}, label{}, merge{}, copies, media;
  for (int i = 0; i < 3; ++i) {
    TRimageString& buffer = i == 0 ? iso : i == 1 ? label : merge;
    std::memcpy(buffer.data(), names[i].data(), names[i].size());  // zero-filled, at most 255 bytes
  }
  StringToRimageString(copies, std::to_string(ACopies));
  StringToRimageString(media, AMediaType);
  void* job = FRimageProductionJob(AConnection, iso.data(), label.data(), merge.data(), copies.data(), AVerify,
                                   media.data(), ABurnSpeed);
  // A null job is only logged here; RunProductionOnlyJob turns it into result 3.
  if (job)
    Log().Send("ProductionOnlyJob received by Rimage");
  else
    Log().Send("ProductionJob: Failed to create ProductionOnlyJob");
  return job;
}

void* TRimageApi::ImageAndRecordJob(void* AConnection, const std::string& AParentFolderName,
                                    const std::string& ALabelFile, const std::string& AMergeFile,
                                    const std::string& AMediaType, const std::string& AISOLevel, int ACopies,
                                    int ABurnSpeed, bool AVerify) {
  auto trace = Log().Trace(this, "ImageAndRecordJob");
  void* job = nullptr;
  if (!FRimageImageAndRecordJob) {
    Log().Send("ImageAndRecordJob: ImageAndRecordJob function not assigned");
  } else {
    if (ACopies < 1) ACopies = 1;
    TRimageString parent, label, merge, copies, media, isoLevel;
    // Unlike ProductionOnlyJob, every text goes through StringToRimageString, so an overlong path
    // is cut to kRimageTextMax bytes, not refused.
    job = FRimageImageAndRecordJob(AConnection, StringToRimageString(parent, AParentFolderName),
                                   StringToRimageString(label, ALabelFile), StringToRimageString(merge, AMergeFile),
                                   StringToRimageString(copies, std::to_string(ACopies)), AVerify,
                                   StringToRimageString(media, AMediaType), StringToRimageString(isoLevel, AISOLevel),
                                   ABurnSpeed);
    Log().Send(job ? "Job sent" : "Failed to send ImageAndRecord job");
  }
  // Both a missing entry and a null job from the library end here with a null result.
  if (!job) Log().Send("ImageAndRecordJob: Failed to create ImageAndRecordJobJob");
  return job;
}

void* TRimageApi::ImageOnlyJob(void* AConnection, const std::string& AParentFolderName, const std::string& AImageName,
                               const std::string& AMediaType, const std::string& AISOLevel) {
  auto trace = Log().Trace(this, "ImageOnlyJob");
  void* job = nullptr;
  if (!FRimageImageJob) {
    Log().Send("ImageOnlyJob: ImageOnlyJob function not assigned");
  } else {
    Log().Send("Sending job to Rimage system " + AParentFolderName);
    TRimageString parent, image, media, isoLevel;
    // The same buffer conversion as ImageAndRecordJob, with no copies, verify or burn speed.
    job = FRimageImageJob(AConnection, StringToRimageString(parent, AParentFolderName),
                          StringToRimageString(image, AImageName), StringToRimageString(media, AMediaType),
                          StringToRimageString(isoLevel, AISOLevel));
    if (job) Log().Send("Job sent");
  }
  if (!job) Log().Send("ImageOnlyJob: Failed to create ImageOnlyJob");
  return job;
}

int TRimageApi::SubmitJob(void* AConnection, void* AJob) {
  auto trace = Log().Trace(this, "SubmitJob");
  // Returns the library's code unchanged; RunProductionOnlyJob treats any code but 0 as failure.
  if (!FRimageSubmitJob) throw platform::Exception("ProductionSubmitJob: RimageSubmitJob function not assigned");
  try {
    Log().Send("SubmitJob: Submitting job");
    const int code = FRimageSubmitJob(AConnection, AJob);
    Log().Send("SubmitJob: Submitted");
    return code;
  } catch (const std::exception& e) {
    Log().Send("SubmitJob", e, true);
    throw;  // not reached: the send above raises
  }
}

int TRimageApi::CancelJob(void* AConnection, void* AJob) {
  auto trace = Log().Trace(this, "CancelJob");
  if (!FRimageCancelJob) throw platform::Exception("ProductionSubmitJob: RimageCancelJob function not assigned");
  Log().Send("Cancel job");
  // The library's code is returned; FollowJob does not look at it.
  return FRimageCancelJob(AConnection, AJob);
}

void TRimageApi::RemoveJobListener(void* AJob) {
  if (!FRimageRemoveJobListener)
    throw platform::Exception("ProductionSubmitJob: RimageRemoveJobListener procedure not assigned");
  Log().Send("Removing job listener");
  FRimageRemoveJobListener(AJob);
}

int TRimageApi::GetStatus(void* AJob, std::uint8_t& APercent, std::string& AMessage) {
  if (!FRimageGetStatus) throw platform::Exception("GetStatus: RimageProductionJob function not assigned");
  TRimageString buffer{};
  // The library fills APercent directly and writes the message into the zeroed buffer.
  const int status = FRimageGetStatus(AJob, &APercent, buffer.data());
  // The text ends at the first zero byte, never past the buffer, and is cut to 255 bytes.
  const void* end = std::memchr(buffer.data(), 0, buffer.size());
  std::size_t length = end ? static_cast<const char*>(end) - buffer.data() : buffer.size();
  AMessage = platform::AnsiToUtf8(std::string_view(buffer.data(), std::min(length, kRimageTextMax)));
  return status;
}

int TRimageApi::FollowJob(void* AConnection, void* AJob, std::uint32_t APauseMs, const char* AChangedPattern,
                          const TStatusProc& AStatusProc) {
  std::string lastText;
  int status = 0;
  // Each pass reads the status and logs the message only when it changes. It pauses unless the
  // status is final, then reports stage 5 with the percent and latest message. Statuses running,
  // running, completed give two pauses and three reports.
  do {
    std::uint8_t percent = 0;
    std::string text;
    status = GetStatus(AJob, percent, text);
    // lastText starts empty, so an empty first message is never logged.
    if (text != lastText) {
      Log().Send(AChangedPattern, {text});
      lastText = text;
    }
    // The pause is between reads: a final status goes to the caller at once.
    if (!IsFinal(status)) platform::Sleep(APauseMs);
    bool cancel = false;
    Report(AStatusProc, 5, percent, lastText, cancel);
    // A cancel asked for by the procedure cancels the job and leaves with the last status read,
    // which may not be final.
    if (cancel) {
      CancelJob(AConnection, AJob);
      break;
    }
  } while (!IsFinal(status));
  return status;
}

int TRimageApi::RunProductionOnlyJob(void* AConnection, const std::string& AISOFileName,
                                     const std::string& ALabelFileName, const std::string& AMergeFileName,
                                     const std::string& AMediaType, int ACopies, int ABurnSpeed, bool AVerify,
                                     const TStatusProc& AStatusProc) {
  Log().EnterMethod(this, "ProductionOnly Job");
  qzw::TExitMethod exit("RunProductionOnlyJob");
  // Stays 1 when an exception is logged below or when FollowJob is left by a cancel with a status
  // that is not final.
  int result = 1;
  bool cancel = false;
  Report(AStatusProc, 1, 0, "", cancel);
  Log().Send("ISO File Name = %s", {AISOFileName});
  try {
    void* job = ProductionOnlyJob(AConnection, AISOFileName, ALabelFileName, AMergeFileName, AMediaType, ACopies,
                                  ABurnSpeed, AVerify);
    // A job the library would not create gives 3, without raising.
    if (!job) return 3;
    Report(AStatusProc, 2, 0, "", cancel);
    Log().Send("Subitting job");
    const int code = SubmitJob(AConnection, job);
    Log().Send("Subitting job, result code = %d", {code});
    // The exception is caught below, so a nonzero submit code ends in result 1.
    if (code != 0) throw platform::Exception("Submit job failed, error code: " + std::to_string(code));
    Report(AStatusProc, 3, 0, "", cancel);
    Log().Send("Entering production loop");
    const int status = FollowJob(AConnection, job, kProductionPollMs, "Job Status Changed to %s", AStatusProc);
    // The final status reaches the status procedure before anything else is done, so that the
    // caller can record it at once (a disc made is never burnt again after a crash).
    if (status == kRimageCompleted) {
      result = 0;
      Report(AStatusProc, 7, 100, "", cancel);
      Log().Send("Job Completed ok");
    } else if (status == kRimageCancelled) {
      result = 2;
      Report(AStatusProc, 7, 0, "", cancel);
      Log().Send("Job cancelled");
    } else if (status == kRimageFailed) {
      result = 1;
      Report(AStatusProc, 7, 0, "", cancel);
      Log().Send("Job failed");
    }
  } catch (const std::exception& e) {
    Log().Send("RunProductionOnlyJob", e, false);
  }
  return result;
}

namespace {

// The end of an image run: its result by the final status.
int ImageRunResult(int status, int result) {
  if (status == kRimageCompleted) {
    Log().Send("Job result: Completed");
    return 0;
  }
  if (status == kRimageCancelled) {
    Log().Send("Job result: Cancelled");
    return 2;
  }
  if (status == kRimageFailed) {
    Log().Send(TLogLevel::Error, "Job result: Failed");
    return 1;
  }
  return result;
}

}  // namespace

int TRimageApi::RunImageAndRecordJob(void* AConnection, const std::string& AParentFolderName,
                                     const std::string& ALabelFileName, const std::string& AMergeFileName,
                                     const std::string& AMediaType, const std::string& AISOLevel, int ACopies,
                                     int ABurnSpeed, bool AVerify, const TStatusProc& AStatusProc) {
  Log().EnterMethod(this, "RunImageAndRecordJob Composite Job");
  qzw::TExitMethod exit("RunImageAndRecordJob");
  // Checked before any library call, in this order, giving 4, 5 or 6; a missing folder hides a
  // missing label or merge file.
  if (!platform::DirectoryExists(AParentFolderName)) {
    Log().Send(TLogLevel::Error, "Parent folder is missing", Variant(AParentFolderName));
    return 4;
  }
  if (!platform::FileExists(ALabelFileName)) {
    Log().Send(TLogLevel::Error, "Label file is missing", Variant(ALabelFileName));
    return 5;
  }
  if (!platform::FileExists(AMergeFileName)) {
    Log().Send(TLogLevel::Error, "Merge file is missing", Variant(AMergeFileName));
    return 6;
  }
  try {
    return RunImageJob(
        AConnection,
        [&] {
          Log().Send("Pushing job to rimage system");
          return ImageAndRecordJob(AConnection, AParentFolderName, ALabelFileName, AMergeFileName, AMediaType,
                                   AISOLevel, ACopies, ABurnSpeed, AVerify);
        },
        true, AStatusProc);
  } catch (const std::exception& e) {
    Log().Send("RunImageAndRecordJob", e, false);
  }
  // Reached only after an exception was logged.
  return 1;
}

int TRimageApi::RunImageOnlyJob(void* AConnection, const std::string& AParentFolderName, const std::string& AImageName,
                                const std::string& AMediaType, const std::string& AISOLevel, int, bool,
                                const TStatusProc& AStatusProc) {
  Log().EnterMethod(this, "RunImageJob Composite Job");
  qzw::TExitMethod exit("RunImageOnlyJob");
  try {
    // Delegates to RunImageJob without the loop-exit log line.
    return RunImageJob(
        AConnection, [&] { return ImageOnlyJob(AConnection, AParentFolderName, AImageName, AMediaType, AISOLevel); },
        false, AStatusProc);
  } catch (const std::exception& e) {
    Log().Send("RunImageOnlyJob", e, false);
  }
  return 1;
}

int TRimageApi::RunImageJob(void* AConnection, const std::function<void*()>& ACreateJob, bool ALogLoopExit,
                            const TStatusProc& AStatusProc) {
  bool cancel = false;
  // Stages 0 and 1 are reported before the connection is checked, so a caller sees them even when
  // the result is 1 for a null connection.
  Report(AStatusProc, 0, 0, "", cancel);
  if (AConnection)
    Log().Send("Connected to Rimage system");
  else
    Log().Send(TLogLevel::Error, "Failed to connect to Rimage system");
  Report(AStatusProc, 1, 0, "", cancel);
  if (!AConnection) return 1;
  void* job = ACreateJob();
  // A null job gives 1 after stage 1, with no further report.
  if (!job) return 1;
  Log().Send("Job created");
  Report(AStatusProc, 2, 0, "", cancel);
  SubmitJob(AConnection, job);  // its code is not looked at
  Log().Send("Job submitted");
  Report(AStatusProc, 3, 0, "", cancel);
  const int status = FollowJob(AConnection, job, kImagePollMs, "[%s]", AStatusProc);
  if (ALogLoopExit) Log().Send("Job loop exited");
  const int result = ImageRunResult(status, 1);
  // Stage 7 goes out only for a final status, with 100 only when completed; a cancel that left a
  // status that is not final returns 1 without it.
  if (IsFinal(status)) Report(AStatusProc, 7, status == kRimageCompleted ? 100 : 0, "", cancel);
  return result;
}

}  // namespace varnor
