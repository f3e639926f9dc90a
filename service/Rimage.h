// TRimageApi: the Rimage disc publishers' client library, loaded by path at run time. It binds the
// library's ten exports by name (a library that lacks one is refused), opens one connection to a
// Rimage server and offers the job calls: the single steps (create, submit, read the status,
// cancel) and runs that take a job to its final state while reporting to a status procedure.
//
// Texts cross as zero-filled 501-byte buffers of at most 255 Windows-1252 bytes. The file names of
// a production-only job go as full paths of their real location, in UNC form when they lie on a
// network share; a name that Windows-1252 cannot carry or that is longer than the library takes is
// refused, never changed or cut (such a path may name another file).
//
// Thread-safety: the object has no lock. Loading and unloading must not overlap any call; once
// loaded and connected, the job calls may run on any number of threads at once (the library's
// own affair).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "RimageExports.h"
#include "platform/Object.h"

namespace varnor {

// A text for the library: at most 255 bytes, zero-terminated, the rest of the 501 bytes zero.
using TRimageString = std::array<char, 501>;
inline constexpr std::size_t kRimageTextMax = 255;

// Reports a job's progress: status (0 to 7, see the runs), percentage, the last status text. It
// may set ACancel to have the job cancelled. Status 7 is the job's final status, with percentage
// 100 when the job completed and 0 when it failed or was cancelled; it comes straight after the
// status read that found it.
using TStatusProc = std::function<void(int AStatus, std::uint8_t APercent, const std::string& AMessage, bool& ACancel)>;

class TRimageApi : public platform::TObject {
public:
  // Loads the library and connects to the host ("localhost" when blank) as "VARNOR-<computer>";
  // raises on failure, with the library unloaded again.
  TRimageApi(const std::string& ADLLFileName, const std::string& AHost);
  // Unloads the library; does not disconnect.
  ~TRimageApi() override;
  TRimageApi(const TRimageApi&) = delete;
  TRimageApi& operator=(const TRimageApi&) = delete;
  std::string ClassName() const override { return "TRimageApi"; }

  bool Loaded() const { return FRimageDLLHandle != nullptr; }
  const std::string& DLLFileName() const { return FRimageDLLFileName; }
  // Unloads any library, then loads and binds the named one; raises when it cannot.
  void SetDLLFileName(const std::string& Value);
  void UnloadDLL();
  void* Connection() const { return FConnection; }

  // The form in which a file name reaches the library: its full path, in UNC form on a network
  // share, in Windows-1252.
  static std::string LibraryFileName(const std::string& AFileName);

  void* Connect(const std::string& AAppName, const std::string& AHost);
  void Disconnect(void* AConnection);
  // Creates a job that burns an existing image and prints the label; null when none was created.
  // Raises when a file name does not fit in the library's 255 bytes.
  void* ProductionOnlyJob(void* AConnection, const std::string& AISOFileName, const std::string& ALabelFile,
                          const std::string& AMergeFile, const std::string& AMediaType, int ACopies, int ABurnSpeed,
                          bool AVerify);
  void* ImageAndRecordJob(void* AConnection, const std::string& AParentFolderName, const std::string& ALabelFile,
                          const std::string& AMergeFile, const std::string& AMediaType, const std::string& AISOLevel,
                          int ACopies, int ABurnSpeed, bool AVerify);
  void* ImageOnlyJob(void* AConnection, const std::string& AParentFolderName, const std::string& AImageName,
                     const std::string& AMediaType, const std::string& AISOLevel);
  int SubmitJob(void* AConnection, void* AJob);
  int CancelJob(void* AConnection, void* AJob);
  int GetStatus(void* AJob, std::uint8_t& APercent, std::string& AMessage);
  void RemoveJobListener(void* AJob);

  // Whole jobs. Results: 0 completed; 1 failed or not completed; 2 cancelled by the library;
  // 3 no job created (production-only); 4, 5, 6 parent folder, label file, merge file missing
  // (image-and-record).
  int RunProductionOnlyJob(void* AConnection, const std::string& AISOFileName, const std::string& ALabelFileName,
                           const std::string& AMergeFileName, const std::string& AMediaType, int ACopies,
                           int ABurnSpeed, bool AVerify, const TStatusProc& AStatusProc);
  int RunImageAndRecordJob(void* AConnection, const std::string& AParentFolderName, const std::string& ALabelFileName,
                           const std::string& AMergeFileName, const std::string& AMediaType,
                           const std::string& AISOLevel, int ACopies, int ABurnSpeed, bool AVerify,
                           const TStatusProc& AStatusProc);
  int RunImageOnlyJob(void* AConnection, const std::string& AParentFolderName, const std::string& AImageName,
                      const std::string& AMediaType, const std::string& AISOLevel, int ACopies, bool AVerify,
                      const TStatusProc& AStatusProc);

private:
  // Fills the buffer with the Windows-1252 bytes (cut to 255); the buffer's address.
  static const char* StringToRimageString(TRimageString& ABuffer, const std::string& AText) noexcept;
  // The part both image runs share: connection check, job creation, submission, the status loop
  // and the result by the final status.
  int RunImageJob(void* AConnection, const std::function<void*()>& ACreateJob, bool ALogLoopExit,
                  const TStatusProc& AStatusProc);
  // Reads the job's status every `APauseMs` until it is final or the status procedure asks for
  // the job's cancellation (then cancelled); the last status read.
  int FollowJob(void* AConnection, void* AJob, std::uint32_t APauseMs, const char* AChangedPattern,
                const TStatusProc& AStatusProc);

  void* FConnection = nullptr;
  std::string FRimageDLLFileName;
  void* FRimageDLLHandle = nullptr;
  bool FRimageConnected = false;
  decltype(&::RimageConnect) FRimageConnect = nullptr;
  decltype(&::RimageDisconnect) FRimageDisconnect = nullptr;
  decltype(&::RimageProductionOnlyJob) FRimageProductionJob = nullptr;
  decltype(&::RimageCopyJob) FRimageCopyJob = nullptr;
  decltype(&::RimageImageAndRecordJob) FRimageImageAndRecordJob = nullptr;
  decltype(&::RimageImageOnlyJob) FRimageImageJob = nullptr;
  decltype(&::RimageSubmitJob) FRimageSubmitJob = nullptr;
  decltype(&::RimageCancelJob) FRimageCancelJob = nullptr;
  decltype(&::RimageGetStatus) FRimageGetStatus = nullptr;
  decltype(&::RimageRemoveJobListener) FRimageRemoveJobListener = nullptr;
};

}  // namespace varnor
