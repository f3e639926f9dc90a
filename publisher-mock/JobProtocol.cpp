/*
 * Each function builds its publisher's job protocol once, on first call, and returns that same
 * constant for the program's whole run.
 */
#include "JobProtocol.h"

namespace publishermock {

const TJobProtocol& NetPublisherJobs() {
  static const TJobProtocol jobs{".NWP", ".QRJ", ".INP", ".DON", ".ERR"};
  return jobs;
}

const TJobProtocol& PrimeraJobs() {
  static const TJobProtocol jobs{".JRQ", ".QRJ", ".INP", ".DON", ".ERR"};
  return jobs;
}

const TJobProtocol& EpsonJobs() {
  static const TJobProtocol jobs{".JDF", "", ".RDF", ".DON", ".ERR"};
  return jobs;
}

}  // namespace publishermock
