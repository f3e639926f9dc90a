// TLocalLibraryThread: files a book into the local image library instead of sending it to a
// publisher: it records the book and has the data module copy the image into the library folder.
// It copies nothing into a work folder, writes no job file and records no production. A book whose
// row or library copy could not be stored, or that it does not file (no library folder set, no
// title in its RMF file), keeps this producer's lock entry and stays held.
#pragma once

#include <string>

#include "ProducerThreadUnit.h"

namespace varnor {

inline constexpr const char* kLocalLibraryProducerType = "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}";

class TLocalLibraryThread : public TProducerThread {
public:
  using TProducerThread::TProducerThread;
  std::string ClassName() const override { return "TLocalLibraryThread"; }

protected:
  void DoCreateThread() override;
  void Prepare() override {}
  void Produce() override;

private:
  std::string FImageFileFolder;
};

}  // namespace varnor
