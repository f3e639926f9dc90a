// TEpsonThread: hands a book to a disc publisher through its order folder
// "C:\EPSON\TDBridge\Orders\" (under the drive mapping). With J the job number it writes the order
// J.JDF there (complete under a temporary name, then renamed into place) and follows it by the
// state files of the publisher: J.RDF (burning), J.DON (done) or J.ERR (failed). A job still
// burning 20 minutes after the order (plus one second) has J.RDF renamed to J.ERR and fails; the
// limit reads the settable clock. An order whose files are there at a restart is followed, not
// written again; the order's files are removed when it ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ProducerThreadUnit.h"

namespace varnor {

inline constexpr const char* kEpsonProducerType = "{4764D6C0-75D6-43BD-B231-04F64D49EBA7}";
inline constexpr const char* kEpsonOrderFolder = "C:\\EPSON\\TDBridge\\Orders\\";

class TEpsonThread : public TProducerThread {
public:
  using TProducerThread::TProducerThread;
  std::string ClassName() const override { return "TEpsonThread"; }

  static constexpr int kBurnTimeoutMinutes = 20;
  // The wait after the order is written, before it is followed.
  static constexpr std::int32_t kSettleMs = 1000;

  // The configured work folder with a trailing "/": every job's files lie side by side there.
  std::string WorkFolder() const override;

  // The JOB_ID for an order written at the given tick count: the count itself, or the next value
  // not yet used in this process when the count was already used (orders in the same millisecond).
  static std::uint32_t NextJobId(std::uint32_t ticks);

protected:
  void Produce() override;
  bool FindHandedOverJob() override;
  void RemoveJobFiles() override;

private:
  void WriteOrder();
  // The order and the publisher's state files.
  std::vector<std::string> JobFiles() const;

  std::string FJobRequestFileName;
};

}  // namespace varnor
