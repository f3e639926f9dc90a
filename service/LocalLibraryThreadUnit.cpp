#include "LocalLibraryThreadUnit.h"

#include "platform/FileSystem.h"

using platform::Variant;
using qzw::Log;
using qzw::TLogLevel;

namespace varnor {

void TLocalLibraryThread::DoCreateThread() {
  TProducerThread::DoCreateThread();
  FImageFileFolder = Config().O("Paths").S("Image File Folder");
  Log().Send("Image File Folder", Variant(FImageFileFolder));
}

void TLocalLibraryThread::Produce() {
  auto trace = Log().Trace(this, "Produce");
  if (FImageFileFolder.empty()) {
    // A book this producer took leaves the books folder only once it is filed.
    JobFailed("ERROR", "\"Paths\" / \"Image File Folder\" is not set, so the book was not filed in the library");
    return;
  }
  Log().Send("Adding book to library", Variant(platform::ExtractFileName(ISOFileName())));
  // A book whose row or library copy was not stored keeps this producer's lock entry, so its
  // files stay in the books folder; anything that escapes here leaves the entry too.
  const TAddBookResult result = DataModule().AddBook(RMFFileName(), ISOFileName(), true);
  if (result.Kind == TAddBookResult::Failed) {
    JobFailed("ERROR", "the book was not filed in the library: " + result.Cause);
    return;
  }
  if (result.Kind == TAddBookResult::NothingToStore) {
    JobFailed("ERROR", "the book was not filed in the library: its RMF file gives no title (dc:title)");
    return;
  }
  LeaveJob();
}

}  // namespace varnor
