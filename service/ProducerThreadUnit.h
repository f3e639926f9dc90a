// TProducerThread: the base of every producer. One producer thread turns one picked-up book into
// one job for one configured publisher (or one entry of the image library): it takes over the job
// parameters, registers in the book's lock file, reads the RMF metadata into the twenty label
// fields, copies the image and the label template into its work folder, hands over to the concrete
// producer, and leaves the lock file. It runs its job once.
//
// How a job ends decides what happens to the book (LockFile.h):
// - success (the publisher's success answer, or the book filed): the job's files are removed and
//   the producer's lock entry goes; once no entry is left the source clears the book;
// - failure (a publisher error, a time-out, a refusal, a job file that cannot be written): the
//   entry stays with the state "failed" and one Error names the book, the producer and the cause;
//   the job's files are removed; the book waits for the operator's retry;
// - a stop: the entry stays (an Information line in the log says so, and the manager counts the
//   interrupted jobs in one line); a job already handed over keeps its files and is followed again
//   at the next start, one not yet handed over is made anew then.
// A job's production row is recorded when the job is handed over (job file in place, job
// submitted), once per job and producer however often it is followed again.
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

// The job parameter that marks a job the operator retries: the files a failed run left are
// removed before the job is made anew. A retried job whose lock state is "done" (the operator saw
// it made) is not made again: it ends as a success.
inline constexpr const char* kRetryParam = "Retry";
// The job parameter that marks a new book's job whose lock file names the producer already: the
// source wrote every producer's entry with the pickup, so nothing is read or written here.
inline constexpr const char* kRegisteredParam = "Registered";

// Creates a producer: the manager, the producer's id, the source's id, the job parameters and the
// configuration the source read (none: the producer reads it).
using TProducerFactory = std::function<std::shared_ptr<TProducerThread>(
    const std::shared_ptr<TManagerThread>&, const std::string&, const std::string&, const qzw::TValueListClass&,
    const qzw::ISuperObject*)>;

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
                                                         const qzw::TValueListClass& params,
                                                         const qzw::ISuperObject* config = nullptr) {
    try {
      return TVarnorThread::CreateWithConfig<T>(config, manager, sourceId, producerId, params);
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

  // The largest number of copies a job may ask for.
  static constexpr int kMaxCopies = 1000;
  // A count of copies as an RMF file writes it ("copies" of "DDP", the label's "vev:copies") or as
  // the job parameter "Copies" carries it: missing, no whole number or below 1 asks for 1. A whole
  // number, decimal or hexadecimal ("$", "x" or "0x"), is read by its value: one too big for a
  // count asks for more than a job may have (Count INT_MAX), never for one; a negative one is
  // below 1. `Written` is the text as written, trimmed, for the refusal line.
  struct TCopies {
    int Count = 1;
    std::string Written;
    bool TooMany() const { return Count > kMaxCopies; }
  };
  static TCopies ReadCopies(const std::string& AText);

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
  // The copies of the job parameters (ReadCopies).
  int Copies() const { return FCopies.Count; }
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
  // Records the production (once per job and producer) and the book.
  virtual void Produce();
  // The end of the job: removes its files as its end asks, and the lock entry after a success.
  virtual void Cleanup();
  // Removes what the job made in the work folder (and, for hot-folder publishers, the job's files
  // in the publisher's folder). Never raises.
  virtual void RemoveJobFiles();
  // Whether a run before this one handed the job over already, so that it is followed rather
  // than written again: its lock state says so (hot-folder publishers: or its files are there).
  virtual bool FindHandedOverJob();

  void JobSucceeded();
  // The job failed: ACode "ERROR" or "TIMEOUT", AText the cause.
  void JobFailed(const std::string& ACode, const std::string& AText);
  // The job was cut short by a stop; `AHandedOver` false when the publisher no longer has it (a
  // job cancelled by the stop), so that the next start hands it over again.
  void JobInterrupted(bool AHandedOver);
  // A publisher's Produce raised: a job not ended yet fails with the exception's text as its cause
  // (the exception line goes beside that Error), one ended already only logs the exception.
  void ProduceRaised(const std::exception& e);
  // The job ends without a publisher (the library producer): the entry goes, nothing is reported.
  void LeaveJob();
  // The job is with the publisher now (job file in place, job submitted, or found so after a
  // restart): the lock state says so and the production is recorded.
  void JobHandedOver();
  // Marks the job as handed over before the hand-over itself (a submission that cannot be looked
  // up afterwards).
  void MarkHandedOver();
  // Why the job may not be handed over ("" when it may): more copies than a job may have.
  virtual std::string RefusalReason() const;
  // Refuses the job when RefusalReason gives a reason: it fails with "Job refused: <reason>".
  bool RefuseJob();
  // Whether the job is with the publisher (this run or an earlier one).
  bool HandedOver() const { return FHandedOver; }
  bool JobEnded() const { return FJobEnd != TJobEnd::None; }
  // Whether the stop request came from outside (the producer's own end sets the flag too).
  bool StopRequested() const { return Terminated() && FJobEnd == TJobEnd::None; }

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
    std::int32_t SettleMs = 0;   // waited after the job file is written, before it is followed
  };
  enum class THotFolderEnd { Done, Failed, TimedOut, Stopped };
  // Polls the job's state files every 500 ms until an end file appears or the thread is told to
  // stop. A job still burning when the time runs out has its processing file renamed to the
  // timed-out name; "Job timed out" is logged once.
  THotFolderEnd FollowHotFolderJob(const THotFolderJob& AJob);
  // The publisher's folder (a drive path, mapped) and the job file "<job number><AExtension>"
  // in it.
  std::string HotFolderJobFileName(const char* AFolder, const char* AExtension) const;
  // Makes the work folder and the publisher's folder if they are missing.
  void MakeHotFolders(const std::string& AJobFileName);
  // Hands the job over with `AWrite` (unless an earlier run did) and follows it: a completed job
  // succeeds, an error or a time-out fails it, a stop interrupts it. A refused job, or one whose
  // file cannot be written, fails.
  void RunHotFolderJob(const THotFolderJob& AJob, const std::function<void()>& AWrite);
  // Whether any of the files exists (regardless of letter case), looked at now, not in the poll's listing.
  static bool AnyPublisherFile(const std::vector<std::string>& APaths);
  // Deletes the files that exist of these (regardless of letter case).
  static void DeletePublisherFiles(const std::vector<std::string>& APaths);
  // Refuses the job when Windows-1252 cannot carry one of the paths the publisher is to be given
  // (it would look for files that do not exist): the job fails with "Job refused: ..." naming the
  // path. True when the job was refused; nothing of it may be written then.
  bool RefusedForPaths(std::initializer_list<std::string> APaths);
  // Sets the work copies' names (as Prepare does) without copying anything.
  void SetWorkFileNames();

private:
  enum class TJobEnd { None, Succeeded, Failed, Interrupted };
  static void LogCreateFailure(const std::exception& e);
  void AddLabelFields();
  // Removes the producer's lock entry once.
  void RemoveOwnEntry();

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
  TCopies FCopies;
  bool FIncreaseProductionCount = true;
  bool FSimulateBurn = false;
  bool FSimulatePrint = false;
  std::vector<std::string> FLabelFileFields;
  bool FUseUTF8 = true;
  bool FRegistered = false;    // the lock-file entry of the construction was written
  bool FWasRegistered = false;  // the entry was there before (a new book's, or a job resumed or retried)
  bool FRetry = false;         // the operator retries the job
  bool FWorkFolderMadeUp = false;  // no work folder was configured: one under the temporary folder
  std::string FResumeState;    // the entry's lock state when the producer was made
  bool FHandedOver = false;
  bool FEntryRemoved = false;
  TJobEnd FJobEnd = TJobEnd::None;
};

}  // namespace varnor
