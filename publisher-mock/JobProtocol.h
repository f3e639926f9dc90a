// The files through which a hot-folder disc publisher answers its client. The client writes a job
// file into the publisher's folder; the publisher walks the job through its states by renaming
// that file: queued, burning, then done or failed. Each publisher names the states in its own way.
#pragma once

#include <string>

namespace publishermock {

struct TJobProtocol {
  std::string JobExt;   // the job file the client writes
  std::string Queued;   // the queued state; empty when the job file itself stands for it
  std::string Burning;  // the burning state
  std::string Done;     // the end state of a job done
  std::string Failed;   // the end state of a job that failed
};

// ".NWP" -> ".QRJ" -> ".INP" -> ".DON" or ".ERR", in the client's work folder.
const TJobProtocol& NetPublisherJobs();
// ".JRQ" -> ".QRJ" -> ".INP" -> ".DON" or ".ERR", in "c:\PTBurnJobs\".
const TJobProtocol& PrimeraJobs();
// ".JDF" (queued while it is there) -> ".RDF" -> ".DON" or ".ERR", in "C:\EPSON\TDBridge\Orders\".
const TJobProtocol& EpsonJobs();

}  // namespace publishermock
