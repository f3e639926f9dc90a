#include "LocalLibraryThreadUnit.h"

#include "platform/FileSystem.h"
#include "qzw/ConfigFile.h"

using platform::Variant;
using qzw::Log;

namespace varnor {

void TLocalLibraryThread::DoCreateThread() {
  TProducerThread::DoCreateThread();
  FImageFileFolder = qzw::ReadConfigFile().O("Paths").S("Image File Folder");
  Log().Send("Image File Folder", Variant(FImageFileFolder));
}

void TLocalLibraryThread::Produce() {
  auto trace = Log().Trace(this, "Produce");
  if (FImageFileFolder.empty()) {
    Log().Send("Local Library folder not set, skipping");
    return;
  }
  Log().Send("Adding book to library", Variant(platform::ExtractFileName(ISOFileName())));
  AddToLockFile(LockFileName(), ProducerId());
  try {
    DataModule().AddBook(RMFFileName(), ISOFileName(), true);
  } catch (...) {
    RemoveFromLockFile(LockFileName(), ProducerId());
    throw;
  }
  RemoveFromLockFile(LockFileName(), ProducerId());
}

}  // namespace varnor
