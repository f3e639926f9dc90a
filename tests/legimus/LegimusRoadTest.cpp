// A book's road from the download folder: the built VarnorLegimusService moves it into the books
// folder of the built VarnorService, which produces it.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "LegimusServiceFixture.h"
#include "service/BookRoadFixture.h"

namespace fs = std::filesystem;
using testsupport::FolderNames;
using testsupport::RmfText;
using testsupport::WaitUntil;
using testsupport::WriteFileBytes;

namespace {

// The names that appear in a folder (created or moved in), in the order they appear.
class TArrivals {
public:
  // Non-blocking, so Names() drains the queue and returns instead of waiting for the next event;
  // the watch covers both files created in the folder and files renamed into it.
  explicit TArrivals(const std::string& folder) : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(FFd, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~TArrivals() { ::close(FFd); }
  const std::vector<std::string>& Names() {
    // Aligned for inotify_event so each record in the buffer can be read in place.
    alignas(inotify_event) char buffer[65536];
    // Reads until the queue is empty (read fails with EAGAIN); one read may carry several events.
    for (ssize_t n; (n = ::read(FFd, buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        // Events without a name are skipped; the name is null-padded to len, so the constructor
        // stops at the first null.
        if (event->len) FNames.emplace_back(event->name);
        // Each record is the fixed header followed by len bytes of name.
        p += sizeof(inotify_event) + event->len;
      }
    // Names gathered over all calls so far, not just the ones read now.
    return FNames;
  }
  // Index of the first arrival of name, or Names().size() when it never arrived.
  std::ptrdiff_t Position(const std::string& name) {
    const auto& names = Names();
    return std::find(names.begin(), names.end(), name) - names.begin();
  }

private:
  int FFd;
  std::vector<std::string> FNames;
};

class LegimusRoad : public testsupport::TBookRoadFixture {
protected:
  std::string Download = Dir / "download";
};

TEST_F(LegimusRoad, DownloadedBooksAreMovedImageFirstAndProduced) {
  fs::create_directories(Download);
  WriteFileBytes(fs::path(Download) / "Book.iso", "ISO image bytes");
  WriteFileBytes(fs::path(Download) / "Book.rmf", RmfText("C100"));
  // A two-disc book of which only the second disc's image was downloaded.
  WriteFileBytes(fs::path(Download) / "Two_2.iso", "ISO image bytes");
  WriteFileBytes(fs::path(Download) / "Two.rmf", RmfText("C200", "2 of 2"));
  fs::create_directories(fs::path(Download) / "older");
  WriteFileBytes(fs::path(Download) / "older/Old.iso", "ISO image bytes");
  WriteFileBytes(fs::path(Download) / "older/Old.rmf", RmfText("C300"));

  // Watching starts before either service runs, so no arrival in the books folder is missed.
  TArrivals arrivals(Folder("books"));
  Start(std::string(R"("Library1": {"Type": ")") + testsupport::kLibraryType + R"(", "Active": true, "Work Folder": ")" +
        Folder("work") + R"("})");
  testsupport::TLegimusService legimus(Dir.Path() / "legimus", Download, Folder("books"));
  legimus.Program.Start();

  // The two top-level books count as done once both are in the database and the books folder is
  // empty again.
  ASSERT_TRUE(WaitUntil([&] {
    try {  // the database and its tables appear while the service starts
      return Scalar("SELECT count(*) FROM books") == 2 && BookFiles().empty();
    } catch (const std::exception&) {
      return false;
    }
  }))
      << legimus.Output() << Log();
  // The book in the subfolder is left where it lies; only the top level of the download folder is
  // taken.
  EXPECT_EQ(FolderNames(Download), std::vector<std::string>{"older"});
  EXPECT_EQ(FolderNames(fs::path(Download) / "older"), (std::vector<std::string>{"Old.iso", "Old.rmf"}));
  // Each image reaches the books folder before its RMF file.
  EXPECT_LT(arrivals.Position("Book.iso"), arrivals.Position("Book.rmf"));
  EXPECT_LT(arrivals.Position("Two_2.iso"), arrivals.Position("Two.rmf"));
  // Since Position returns size() for a name never seen, this proves Two.rmf arrived at all.
  EXPECT_LT(arrivals.Position("Two.rmf"), static_cast<std::ptrdiff_t>(arrivals.Names().size()));
  EXPECT_EQ(Scalar("SELECT count(*) FROM books WHERE id IN ('C100', 'C200')"), 2) << Text("SELECT * FROM books");
  EXPECT_FALSE(legimus.OutputHas("Isofile not yet present"));
  EXPECT_FALSE(legimus.OutputHas("Error moving file"));

  EXPECT_EQ(legimus.Stop(), 0);
  Stop();
}

TEST_F(LegimusRoad, ANameAlreadyInTheBooksFolderKeepsTheBookInTheDownloadFolder) {
  fs::create_directories(Download);
  WriteFileBytes(fs::path(Download) / "Book.iso", "ISO image bytes");
  WriteFileBytes(fs::path(Download) / "Book.rmf", RmfText("C100"));
  // Same name as the downloaded RMF but other content, so the book must not be moved over it.
  WriteFileBytes(fs::path(Folder("books")) / "Book.rmf", "an RMF file of the same name, not yet taken");
  testsupport::TLegimusService legimus(Dir.Path() / "legimus", Download, Folder("books"));
  legimus.Program.Start();
  // The event log's copy of the line is written last of all.
  const std::string warning = "The book " + Download + "/Book.rmf stays in the download folder: " + Folder("books") +
                              "/Book.rmf already lies in the books folder with other content";
  // Waiting on the event log rather than the output, since that copy of the warning is written
  // last.
  ASSERT_TRUE(WaitUntil([&] { return legimus.Events().find(warning) != std::string::npos; })) << legimus.Output();
  EXPECT_EQ(FolderNames(Download), (std::vector<std::string>{"Book.iso", "Book.rmf"}));
  EXPECT_EQ(legimus.Stop(), 0);
}

}  // namespace
