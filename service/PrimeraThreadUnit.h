// TPrimeraThread: hands a book to a disc publisher through its hot folder "c:\PTBurnJobs\" (under
// the drive mapping). With J the job number it writes J.JRQ there (complete under a temporary name,
// then renamed into place) and follows the job by the state files the publisher puts beside it:
// J.QRJ (queued), J.INP (burning), J.DON (done) or J.ERR (failed). A job still burning an hour
// after its request was written has J.INP renamed to J.timeout and fails; the hour reads the
// settable clock. A job whose files are in the hot folder at a restart is followed, not written
// again; the job's files there are removed when it ends.
#pragma once

#include <string>
#include <vector>

#include "ProducerThreadUnit.h"

namespace varnor {

inline constexpr const char* kPrimeraProducerType = "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}";
inline constexpr const char* kPrimeraHotFolder = "c:\\PTBurnJobs\\";

class TPrimeraThread : public TProducerThread {
public:
  using TProducerThread::TProducerThread;
  std::string ClassName() const override { return "TPrimeraThread"; }

  static constexpr int kBurnTimeoutMinutes = 60;

  // The configured work folder with a trailing "/": every job's files lie side by side there.
  std::string WorkFolder() const override;

protected:
  void Produce() override;
  bool FindHandedOverJob() override;
  void RemoveJobFiles() override;

private:
  void WriteJobRequest();
  // The job's files in the hot folder, ours and the publisher's.
  std::vector<std::string> JobFiles() const;

  std::string FJobRequestFileName;
};

}  // namespace varnor
