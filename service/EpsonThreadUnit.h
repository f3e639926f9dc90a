// TEpsonThread: hands a book to a disc publisher through its order folder
// "C:\EPSON\TDBridge\Orders\" (under the drive mapping). With J the job number it writes the order
// J.JDF there (complete under a temporary name, then renamed into place) and follows it by the
// state files of the publisher: J.RDF (burning), J.DON (done) or J.ERR (failed). A job still
// burning 20 minutes after the order (plus one second) has J.RDF renamed to J.ERR and fails; the
// limit reads the settable clock.
#pragma once

#include <cstdint>
#include <string>

#include "ProducerThreadUnit.h"

namespace varnor {

inline constexpr const char* kEpsonProducerType = "{4764D6C0-75D6-43BD-B231-04F64D49EBA7}";
inline constexpr const char* kEpsonOrderFolder = "C:\\EPSON\\TDBridge\\Orders\\";

class TEpsonThread : public TProducerThread {
public:
  using TProducerThread::TProducerThread;
  std::string ClassName() const override { return "TEpsonThread"; }

  static constexpr int kBurnTimeoutMinutes = 20;

  // The configured work folder with a trailing "/": every job's files lie side by side there.
  std::string WorkFolder() const override;

  // The JOB_ID for an order written at the given tick count: the count itself, or the next value
  // not yet used in this process when the count was already used (orders in the same millisecond).
  static std::uint32_t NextJobId(std::uint32_t ticks);

protected:
  void Produce() override;

private:
  void WriteOrder();

  std::string FJobRequestFileName;
};

}  // namespace varnor
