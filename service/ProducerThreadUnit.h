// TProducerThread: the base of every producer. One producer thread turns one picked-up book into
// one job for one configured publisher (or one entry of the image library): it takes over the job
// parameters, registers in the book's lock file, reads the RMF metadata into the twenty label
// fields, copies the image and the label template into its work folder, records the production and
// the book, hands over to the concrete producer, and leaves the lock file. It runs its job once.
//
// ProducerTypes() maps the exact "Type" GUID text of a "Producers" entry to the producer class.
//
// Thread-safety: construction runs on the source's thread; the job on the producer's own thread.
// The registry is filled at program start and read without a lock afterwards.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "TypeRegistry.h"
#include "VarnorThreadUnit.h"
#include "qzw/ValueListClass.h"

namespace varnor {

class TProducerThread;

// The actual name of a publisher's state file: the path itself when it exists, else the file of
// its folder of that name in another letter case (publishers run on another system and may write
// the extension in either case), else the path unchanged. Answered from one listing per folder
// and poll pass that every waiting job of every publisher shares, so a job's look costs no system
// call and a folder full of old files costs nothing more.
std::string PublisherFileName(const std::string& APath);
// A publisher's state file exists, found as PublisherFileName finds it.
bool PublisherFileExists(const std::string& APath);

// Creates a producer: the manager, the producer's id, the source's id and the job parameters.
using TProducerFactory = std::function<std::shared_ptr<TProducerThread>(
    const std::shared_ptr<TManagerThread>&, const std::string&, const std::string&, const qzw::TValueListClass&)>;

TTypeRegistry<TProducerFactory>& ProducerTypes();

class TProducerThread : public TVarnorThread {
public:
  TProducerThread(std::shared_ptr<TManagerThread> manager, const std::string& sourceId, const std::string& producerId,
                  const qzw::TValueListClass& params);
  std::string ClassName() const override { return "TProducerThread"; }

  // Constructs a producer of class T the way the source's factory does; a failure is logged as
  // "TProducerThread.Create" and raised again.
  template <class T>
  static std::shared_ptr<TProducerThread> CreateProducer(const std::shared_ptr<TManagerThread>& manager,
                                                         const std::string& producerId, const std::string& sourceId,
                                                         const qzw::TValueListClass& params) {
    try {
      return TVarnorThread::Create<T>(manager, sourceId, producerId, params);
    } catch (const std::exception& e) {
      LogCreateFailure(e);
      throw;
    }
  }
  // Registers class T under its type GUID text.
  template <class T>
  static void Register(const std::string& typeGuid) {
    ProducerTypes().Register(typeGuid, &CreateProducer<T>);
  }

  const std::string& BaseWorkFolder() const { return FWorkFolder; }
  // The folder of this job's files: the base work folder, then the job number, each with "/".
  virtual std::string WorkFolder() const;
  const std::string& JobNo() const { return FJobNo; }
  const std::string& ProducerId() const { return FProducerId; }
  const std::string& RMFFileName() const { return FRMFFileName; }
  const std::string& ISOFileName() const { return FISOFileName; }
  void SetISOFileName(const std::string& value) { FISOFileName = value; }
  const std::string& WorkISOFileName() const { return FWorkISOFileName; }
  const std::string& LockFileName() const { return FLockFileName; }
  const std::string& LabelFileName() const { return FLabelFileName; }
  void SetLabelFileName(const std::string& value) { FLabelFileName = value; }
  const std::string& WorkLabelFileName() const { return FWorkLabelFileName; }
  const std::string& MediaType() const { return FMediaType; }
  void SetMediaType(const std::string& value) { FMediaType = value; }
  int Copies() const { return FCopies; }
  bool IncreaseProductionCount() const { return FIncreaseProductionCount; }
  void SetIncreaseProductionCount(bool value) { FIncreaseProductionCount = value; }
  bool UseUTF8() const { return FUseUTF8; }
  bool SimulateBurn() const { return FSimulateBurn; }
  bool SimulatePrint() const { return FSimulatePrint; }
  void SetSimulateBurn(bool value);
  void SetSimulatePrint(bool value);
  // The label merge fields, "name=value" each, in their fixed order.
  const std::vector<std::string>& LabelFileFields() const { return FLabelFileFields; }
  // The value of one label field ("" when it is not there).
  std::string LabelField(const std::string& name) const;

protected:
  void AfterCreate() override;
  void AbandonCreate() noexcept override;
  void DoExecute() override;
  virtual void Prepare();
  virtual void Produce();
  virtual void Cleanup();
  void JobSucceeded();
  void JobFailed(const std::string& ACode, const std::string& AText);

  // The state files of a hot-folder publisher's job (Primera, Epson) and how it reports on them.
  struct THotFolderJob {
    std::string JobFile;         // named in the log lines
    std::string Queued;          // seen: "PTBurnJob have been queued"
    std::string Processing;      // seen: the processing line; the time-out counts only once it was seen
    const char* ProcessingText;  // the processing line's text
    std::string Complete;        // the job is done (deleted when seen)
    std::vector<std::string> Failed;  // any of these ends the job as failed
    std::string TimedOut;        // the processing file is renamed to this when the time runs out
    int TimeoutMinutes;          // counted on the settable clock from the call
  };
  // Polls the job's state files every 500 ms until an end file appears or the thread is told to
  // stop; true when the publisher completed the job and no stop was requested.
  bool FollowHotFolderJob(const THotFolderJob& AJob);
  // Makes the work folder and the publisher's folder (a drive path, mapped) if they are missing;
  // the job file "<job number><AExtension>" in that folder.
  std::string MakeHotFolderJobFileName(const char* AFolder, const char* AExtension);
  // Follows the job and reports its end: a completed job succeeds and its done file is deleted;
  // any other end fails the job.
  void RunHotFolderJob(const THotFolderJob& AJob);
  // Refuses the job when Windows-1252 cannot carry one of the paths the publisher is to be given
  // (it would look for files that do not exist): one Error "Job refused: ..." naming the path, and
  // the job fails. True when the job was refused; nothing of it may be written then.
  bool RefusedForPaths(std::initializer_list<std::string> APaths);
  // Leaves the lock entry in place at the end of the job, so the book stays held (its job did not
  // run, or it could not be filed).
  void KeepLockEntry() { FKeepLockEntry = true; }

private:
  static void LogCreateFailure(const std::exception& e);
  void AddLabelFields();

  std::string FJobNo;
  std::string FProducerId;
  std::string FRMFFileName;
  std::string FWorkISOFileName;
  std::string FWorkFolder;
  std::string FISOFileName;
  std::string FLockFileName;
  std::string FLabelFileName;
  std::string FWorkLabelFileName;
  std::string FMediaType;
  int FCopies = 0;
  bool FIncreaseProductionCount = true;
  bool FSimulateBurn = false;
  bool FSimulatePrint = false;
  std::vector<std::string> FLabelFileFields;
  bool FUseUTF8 = true;
  bool FRegistered = false;  // the lock-file entry of the construction was written
  bool FJobStarted = false;  // Produce was called
  bool FKeepLockEntry = false;
};

}  // namespace varnor
