// TNetPublisherThread: hands a book to a disc publisher driven through a job folder. With W the
// work folder and J the job number it writes the merge-field file W/J.txt, then the job file
// W/J.NWP (each under a temporary name and renamed into place, so the publisher never takes half
// a file), and follows the job by the state files the publisher puts in its place: J.QRJ (queued),
// J.INP (burning), J.DON (done) or J.ERR (failed). A job burning 90 minutes becomes J.timeout; one
// queued 480 minutes is given up. Both times read the settable clock. A job whose files are there
// at a restart is followed, not written again; all of the job's files go when it ends.
#pragma once

#include <string>

#include "ProducerThreadUnit.h"

namespace varnor {

inline constexpr const char* kNetPublisherProducerType = "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}";

class TNetPublisherThread : public TProducerThread {
public:
  using TProducerThread::TProducerThread;
  std::string ClassName() const override { return "TNetPublisherThread"; }

  static constexpr int kBurnTimeoutMinutes = 90;
  static constexpr int kQueueTimeoutMinutes = 480;

  // The configured work folder with a trailing "/": every job's files lie side by side there.
  std::string WorkFolder() const override;

protected:
  void Produce() override;
  void RemoveJobFiles() override;
  bool FindHandedOverJob() override;
  // Also refuses a label that asks for more copies than a job may have.
  std::string RefusalReason() const override;
  void SetupMergeFieldsFile();
  void SetupJobRequestFile();
  bool JobPending();

private:
  void SetJobFileNames();
  // The copies of the label's "Kopior" (ReadCopies): as many values lines in the merge file.
  TCopies LabelCopies() const;

  std::string FQueuedFile;
  std::string FProcessFile;
  std::string FCompleteFile;
  std::string FTimeOutFile;
  std::string FErrorFile;
  std::string FJobRequestFileName;
};

}  // namespace varnor
