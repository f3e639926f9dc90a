// The RMF record reader: any bytes as a book's RMF file go through AddBook into a temporary
// database without raising, and add at most one book.
#include "FuzzCheck.h"
#include "TempFolder.h"
#include "VarnorDataModuleUnit.h"
#include "platform/Clock.h"
#include "qzw/ConfigFile.h"
#include "qzw/Log.h"
#include "support/TempDir.h"

namespace {

// Counts the rows of books; gives -1 when the query returns no row.
std::int64_t Books(varnor::TVarnorDataModule& dm) {
  auto st = dm.Connection().Prepare("SELECT count(*) FROM books");
  return st.Step() ? st.ColumnInt64(0) : -1;
}

varnor::TVarnorDataModule& DataModule() {
  // Built on the first call only and never deleted, so every fuzz input in the process shares one
  // data module and its database.
  static varnor::TVarnorDataModule* dm = [] {
    static platform::TManualClock clock;
    static platform::TFastSleeper sleeper(&clock, 1000000);
    // The manual clock and its sleeper are installed before the module is built, so any waiting it
    // does runs on that clock.
    platform::SetClock(&clock);
    platform::SetSleeper(&sleeper);
    qzw::Log().SetEnabled(false);
    const std::string dir = fuzz::TempFolder();
    // The configuration puts the database, image and books folders inside the temporary folder,
    // and is named before the module is constructed.
    testsupport::WriteFileBytes(dir + "/varnor.conf", R"({"Paths": {"Database Folder": ")" + dir + R"(/db", )" +
                                                          R"("Image File Folder": ")" + dir + R"(/library", )" +
                                                          R"("Books Folder": ")" + dir + R"(/books"}})");
    qzw::SetConfigFileName(dir + "/varnor.conf");
    return new varnor::TVarnorDataModule;
  }();
  return *dm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& dm = DataModule();
  const std::string dir = fuzz::TempFolder();
  // Each input overwrites the same RMF file and pairs it with an empty image file.
  testsupport::WriteFileBytes(dir + "/Book.rmf", std::string(fuzz::Text(data, size)));
  testsupport::WriteFileBytes(dir + "/Book.iso", "");
  const std::int64_t before = Books(dm);
  try {
    dm.AddBook(dir + "/Book.rmf", dir + "/Book.iso", false);
  } catch (...) {
    fuzz::Check(false, "AddBook raises nothing");
  }
  const std::int64_t after = Books(dm);
  // The count is taken around the call, so books added by earlier inputs do not count.
  fuzz::Check(after >= before && after <= before + 1, "a book file adds at most one book");
  return 0;
}
