// The transfer worker: one cycle at a time on the test's thread, and the running worker's stop.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>

#include "Common.h"
#include "LegimusDownloadThreadUnit.h"
#include "LegimusFixture.h"
#include "platform/FileSystem.h"
#include "platform/MoveFile.h"
#include "qzw/IniLoader.h"
#include "qzw/TypesHelpers.h"
#include "qzw_helpers/CountingSleeper.h"
#include "support/Program.h"

namespace fs = std::filesystem;
using legimus::TLegimusDownloadThread;
using testsupport::FolderNames;
using testsupport::PathsConfig;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

std::string Rmf(const std::string& setInfo = "1 of 1") {
  std::string text = "[MergeMetaData]\r\ndc:identifier = C1\r\n";
  if (!setInfo.empty()) text += "ncc:setInfo = " + setInfo + "\r\n";
  return text;
}

class TTestWorker : public TLegimusDownloadThread {
public:
  using TLegimusDownloadThread::DoWork;
  std::function<void(std::uint64_t, const std::string&)> OnCopied;

protected:
  void CopyProgress(std::uint64_t copied, const std::string& temp) override {
    if (OnCopied) OnCopied(copied, temp);
  }
};

class Worker : public testsupport::TLegimusFixture {
protected:
  void Cycle() { FWorker->DoWork(); }
  void PutBook(const std::string& folder, const std::string& name, const std::string& rmf,
               const std::string& imageName = "") {
    WriteFileBytes(fs::path(folder) / (imageName.empty() ? name + ".iso" : imageName), "image of " + name);
    WriteFileBytes(fs::path(folder) / (name + ".rmf"), rmf);
  }
  using TNames = std::vector<std::string>;

  // Pauses move the clock on, so a file settles as the worker waits for it.
  TScopedClockedSleeper Sleeper;
  std::shared_ptr<TTestWorker> FWorker = qzw::TBasicThread::Create<TTestWorker>();
};

TEST_F(Worker, CreationTracesAndSetsTheInterval) {
  EXPECT_EQ(FWorker->IntervalMilliSecs(), 5000u);
  EXPECT_TRUE(Capture->Contains("doCreateThread"));
}

TEST_F(Worker, BooksMoveImageFirstUnderTheirOwnNames) {
  PutBook(Download, "Book", Rmf());
  PutBook(Download, "Two", Rmf(" 2 of 2 "), "Two_2.iso");       // the per-disc image keeps its name
  PutBook(Download, "NoInfo", Rmf(""), "NoInfo_1.iso");          // no "ncc:setInfo": disc 1
  fs::create_directories(Dir.Path() / "download/sub");
  PutBook(Download + "/sub", "Deep", Rmf());                      // sub-folders are never looked at
  Cycle();
  EXPECT_EQ(FolderNames(Books), (TNames{"Book.iso", "Book.rmf", "NoInfo.rmf", "NoInfo_1.iso", "Two.rmf", "Two_2.iso"}));
  EXPECT_EQ(FolderNames(Download), (TNames{"sub"}));
  EXPECT_EQ(FolderNames(Download + "/sub"), (TNames{"Deep.iso", "Deep.rmf"}));
  EXPECT_EQ(ReadFileBytes(fs::path(Books) / "Two_2.iso"), "image of Two");

  // Each book: the image's traced move, named by its step text, then the RMF file.
  const auto texts = Capture->Texts();
  std::vector<std::string> moves;
  for (const auto& t : texts)
    if (t.find("Enter method") != std::string::npos || t.find("Exit method") != std::string::npos ||
        t.find("Moving RMF file") != std::string::npos)
      moves.push_back(t);
  ASSERT_EQ(moves.size(), 2u + 3u * 3u) << ::testing::PrintToString(texts);
  for (std::size_t book = 0; book < 3; ++book) {
    EXPECT_EQ(moves[2 + 3 * book].rfind("+Enter method Moving ISO file " + Download + "/", 0), 0u) << moves[2 + 3 * book];
    EXPECT_NE(moves[2 + 3 * book].find(".iso of class TLegimusDownloadThread"), std::string::npos) << moves[2 + 3 * book];
    EXPECT_EQ(moves[3 + 3 * book].rfind("-Exit method Moving ISO file " + Download + "/", 0), 0u) << moves[3 + 3 * book];
    EXPECT_EQ(moves[4 + 3 * book].rfind("Moving RMF file =" + Download + "/", 0), 0u) << moves[4 + 3 * book];
  }
}

// How many lines hold the fragment.
std::size_t CountOf(testsupport::TScopedCapture& capture, const std::string& fragment) {
  std::size_t n = 0;
  for (const auto& t : capture->Texts()) n += t.find(fragment) != std::string::npos;
  return n;
}

// A book that waits is named once, not in every cycle, and again once its RMF file changes.
TEST_F(Worker, ABookWithoutItsImageWaits) {
  WriteFileBytes(fs::path(Download) / "Book.rmf", Rmf("3 of 4"));
  for (int cycle = 0; cycle < 3; ++cycle) Cycle();
  EXPECT_EQ(CountOf(Capture, "Isofile not yet present for disk 3"), 1u);
  EXPECT_EQ(FolderNames(Books), TNames{});
  EXPECT_EQ(FolderNames(Download), TNames{"Book.rmf"});
  WriteFileBytes(fs::path(Download) / "Book.rmf", Rmf("2 of 4"));
  Cycle();
  EXPECT_EQ(CountOf(Capture, "Isofile not yet present for disk 2"), 1u);
}

TEST_F(Worker, ABadDiscNumberIsReportedAndTheNextBookStillMoves) {
  PutBook(Download, "A", Rmf("två av två"), "A_2.iso");
  PutBook(Download, "B", Rmf());
  Cycle();
  Cycle();
  EXPECT_EQ(FolderNames(Books), (TNames{"B.iso", "B.rmf"}));
  EXPECT_EQ(FolderNames(Download), (TNames{"A.rmf", "A_2.iso"}));
  EXPECT_EQ(CountOf(Capture, "Exception Class: EConvertError - ReadDiscNumber " + Download + "/A.rmf"), 1u);
  EXPECT_FALSE(Capture->Contains("Failed to check for new files"));
}

TEST_F(Worker, TheDiscNumberIsReadAsTheServiceReadsIt) {
  // The service decodes an RMF file by its loader's rule; a file the two read differently would
  // have its image looked for under one disc here and under another there.
  auto utf16 = [](const std::u16string& text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : text) {
      const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      out += bigEndian ? hi : lo;
      out += bigEndian ? lo : hi;
    }
    return out;
  };
  const std::u16string text = u"[MergeMetaData]\r\ndc:title = R\u00E4ven\r\nncc:setInfo = 2 of 3\r\n";
  struct TCase {
    const char* name;
    std::string bytes;
    int disc;
  } cases[] = {
      {"UTF-8", Rmf("2 of 3"), 2},
      {"Windows-1252", "[MergeMetaData]\r\ndc:title = R\xE4ven\r\nncc:setInfo = 2 of 3\r\n", 2},
      {"UTF-16LE", utf16(text, false), 2},
      {"UTF-16BE", utf16(text, true), 2},
      // Not valid UTF-16: neither reader takes it as UTF-16, so the disc is the default one.
      {"UTF-16LE with a lone surrogate", utf16(text + u"\xD800", false), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (fs::path(Download) / "Book.rmf").string();
    WriteFileBytes(file, c.bytes);
    const auto service = qzw::LoadIniFile(file);
    ASSERT_TRUE(service);
    EXPECT_EQ(qzw::Trim(service->ReadString("MergeMetaData", "ncc:setInfo", "1 of 1")).substr(0, 1),
              std::to_string(c.disc));
    EXPECT_EQ(TLegimusDownloadThread::ReadDiscNumber(file), c.disc);
  }
}

// What a move cut short leaves (a kill between the image's move and the RMF file's, or between a
// copy to another volume and the deletion of its source) is completed by the next cycle; a name
// already in the books folder with other content keeps the book where it is, said once.
TEST_F(Worker, AMoveCutShortIsCompletedAndOtherContentKeepsTheBook) {
  using TFiles = std::map<std::string, std::string>;
  const std::string rmf = Rmf(), image = "image of Book";
  const struct {
    const char* Name;
    TFiles Download, Books;
    TNames DownloadAfter, BooksAfter;
    const char* Other;  // the file the warning names, "" when the book is completed
  } cases[] = {
      {"image moved, RMF file not", {{"Book.rmf", rmf}}, {{"Book.iso", image}}, {}, {"Book.iso", "Book.rmf"}, ""},
      {"per-disc image moved, RMF file not", {{"Two.rmf", Rmf("2 of 2")}}, {{"Two_2.iso", image}}, {},
       {"Two.rmf", "Two_2.iso"}, ""},
      {"image copied, its source not deleted", {{"Book.iso", image}, {"Book.rmf", rmf}}, {{"Book.iso", image}}, {},
       {"Book.iso", "Book.rmf"}, ""},
      {"RMF file copied, its source not deleted", {{"Book.rmf", rmf}}, {{"Book.iso", image}, {"Book.rmf", rmf}}, {},
       {"Book.iso", "Book.rmf"}, ""},
      {"another RMF file of that name", {{"Book.iso", image}, {"Book.rmf", rmf}}, {{"book.RMF", "another book"}},
       {"Book.iso", "Book.rmf"}, {"book.RMF"}, "book.RMF"},
      {"another image of that name", {{"Book.iso", image}, {"Book.rmf", rmf}}, {{"BOOK.iso", "another image"}},
       {"Book.iso", "Book.rmf"}, {"BOOK.iso"}, "BOOK.iso"},
      {"image moved, another RMF file of that name", {{"Book.rmf", rmf}},
       {{"Book.iso", image}, {"Book.rmf", "another book"}}, {"Book.rmf"}, {"Book.iso", "Book.rmf"}, "Book.rmf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& [name, bytes] : c.Download) WriteFileBytes(fs::path(Download) / name, bytes);
    for (const auto& [name, bytes] : c.Books) WriteFileBytes(fs::path(Books) / name, bytes);
    const std::size_t before = Capture.Lines().size();
    Cycle();
    Cycle();
    EXPECT_EQ(FolderNames(Download), c.DownloadAfter);
    EXPECT_EQ(FolderNames(Books), c.BooksAfter);
    auto lines = Capture.Lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> warnings, errors;
    for (const auto& l : lines) {
      if (l.rfind("WARNING|", 0) == 0) warnings.push_back(l);
      if (l.rfind("ERROR|", 0) == 0 || l.rfind("EXCEPTION|", 0) == 0) errors.push_back(l);
    }
    EXPECT_EQ(errors, TNames{});
    if (*c.Other) {
      EXPECT_EQ(warnings, TNames{"WARNING|The book " + Download + "/" + c.DownloadAfter.back() +
                                 " stays in the download folder: " + Books + "/" + c.Other +
                                 " already lies in the books folder with other content"});
    } else {
      EXPECT_EQ(warnings, TNames{});
      for (const auto& name : c.BooksAfter)
        EXPECT_EQ(ReadFileBytes(fs::path(Books) / name), name.ends_with(".iso") ? image : c.Download.at(name));
    }
    for (const auto& folder : {Download, Books})
      for (const auto& name : FolderNames(folder)) fs::remove(fs::path(folder) / name);
  }
}

TEST_F(Worker, AMissingBooksFolderIsNamed) {
  PutBook(Download, "Book", Rmf());
  fs::remove(Books);
  Cycle();
  EXPECT_EQ(FolderNames(Download), (TNames{"Book.iso", "Book.rmf"}));
  EXPECT_TRUE(Capture->Contains("Error moving file (Target folder " + Books + "/ doesn't exists)"));
}

// A folder that cannot serve is said when it starts and when it ends, not at every cycle.
TEST_F(Worker, FoldersThatCannotServeStopTheCycleWithOneWarning) {
  struct TCase {
    std::string config;
    std::string warning;
    std::string end;
  };
  const std::string missing = Dir / "gone";
  for (const TCase& c :
       {TCase{PathsConfig("", Books.c_str()), "Download folder [] is unassigned or doesn't exists. Skipping out",
              "Download folder [" + Download + "] exists again"},
        TCase{PathsConfig(missing.c_str(), Books.c_str()),
              "Download folder [" + missing + "] is unassigned or doesn't exists. Skipping out",
              "Download folder [" + Download + "] exists again"},
        TCase{PathsConfig(Download.c_str(), ""), "Books folder is unassigned: no book is moved",
              "Books folder is assigned again: " + Books}}) {
    SCOPED_TRACE(c.warning);
    PutBook(Download, "Book", Rmf());
    const std::size_t before = Capture.Lines().size();
    WriteConfig(c.config);
    Cycle();
    Cycle();
    EXPECT_EQ(FolderNames(Download), (TNames{"Book.iso", "Book.rmf"}));
    WriteConfig(PathsConfig(Download.c_str(), Books.c_str()));
    Cycle();
    Cycle();
    EXPECT_EQ(FolderNames(Books), (TNames{"Book.iso", "Book.rmf"}));
    for (const char* name : {"Book.iso", "Book.rmf"}) fs::remove(fs::path(Books) / name);
    auto lines = Capture.Lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind("WARNING|" + c.warning, 0) == 0; }), 1)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind("WARNING|", 0) == 0; }), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO|" + c.end), 1) << ::testing::PrintToString(lines);
  }
}

// A configuration that cannot be read moves no book on the defaults that stand in for it: at a
// start nothing is moved until it reads, and while it runs the folders read last stay in use.
TEST_F(Worker, ABrokenConfigurationMovesNoBookToTheDefaults) {
  const std::string defaultDownload = Dir / "home/Downloads";
  fs::create_directories(defaultDownload);
  WriteConfig(R"({"Paths": )");
  PutBook(Download, "Book", Rmf());
  PutBook(defaultDownload, "Other", Rmf());
  Cycle();
  Cycle();
  EXPECT_EQ(FolderNames(Download), (TNames{"Book.iso", "Book.rmf"}));
  EXPECT_EQ(FolderNames(defaultDownload), (TNames{"Other.iso", "Other.rmf"}));
  EXPECT_EQ(FolderNames(Books), TNames{});
  EXPECT_FALSE(fs::exists(Dir / "drives/c/ZIZAvuze"));
  EXPECT_FALSE(Capture->Contains("Skipping out"));

  WriteConfig(PathsConfig(Download.c_str(), Books.c_str()));
  Cycle();
  EXPECT_EQ(FolderNames(Books), (TNames{"Book.iso", "Book.rmf"}));

  WriteConfig(R"({"Paths": )");
  PutBook(Download, "Two", Rmf());
  Cycle();
  EXPECT_EQ(FolderNames(Books), (TNames{"Book.iso", "Book.rmf", "Two.iso", "Two.rmf"}));
  EXPECT_EQ(FolderNames(defaultDownload), (TNames{"Other.iso", "Other.rmf"}));
  EXPECT_FALSE(fs::exists(Dir / "drives/c/ZIZAvuze"));
}

TEST_F(Worker, LinksAreNeverFollowedNorMoved) {
  fs::create_directories(Dir.Path() / "elsewhere");
  PutBook(Dir / "elsewhere", "Target", Rmf());
  fs::create_symlink(Dir / "elsewhere/Target.rmf", fs::path(Download) / "Linked.rmf");  // an RMF link: not listed
  WriteFileBytes(fs::path(Download) / "Book.rmf", Rmf());
  fs::create_symlink(Dir / "elsewhere/Target.iso", fs::path(Download) / "Book.iso");    // an image link: skipped
  Cycle();
  EXPECT_EQ(FolderNames(Books), TNames{});
  EXPECT_EQ(FolderNames(Download), (TNames{"Book.iso", "Book.rmf", "Linked.rmf"}));
  EXPECT_EQ(FolderNames(Dir / "elsewhere"), (TNames{"Target.iso", "Target.rmf"}));
  EXPECT_TRUE(Capture->Contains("Skipping " + Download + "/Book.iso: only regular files are moved"));
}

TEST_F(Worker, AnImageStillWrittenIsLeftForALaterCycle) {
  PutBook(Download, "Book", Rmf());
  const platform::TFd held(::open((fs::path(Download) / "Book.iso").c_str(), O_RDONLY));
  Cycle();
  // A normal wait: a trace line, no warning.
  const auto lines = Capture.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG|Failed to get exclusive access for " + Download + "/Book.iso"),
            lines.end());
  EXPECT_EQ(FolderNames(Books), TNames{});
  EXPECT_EQ(Sleeper.Pauses.size(), 48u);  // 5000 ms counted in polls of 105 ms
}

// Files still being written reach the books folder only whole, the image and the RMF file alike,
// also when the writer closes a file between its parts.
TEST_F(Worker, FilesStillBeingWrittenAreMovedOnlyWhole) {
  const struct {
    const char* Name;
    const char* File;  // the one being written
    bool KeepOpen;     // open from the first part to the last, else opened again for each part
  } cases[] = {{"an RMF file held open and written slowly", "Book.rmf", true},
               {"an image written in parts, opened again for each", "Book.iso", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    PutBook(Download, "Book", Rmf());
    const std::string written = Download + "/" + c.File;
    std::string whole = ReadFileBytes(written);
    platform::TFd held(c.KeepOpen ? ::open(written.c_str(), O_WRONLY | O_APPEND) : -1);
    // One part at every pause of the worker, 20 in all; the books folder stays empty meanwhile.
    int parts = 0;
    Sleeper.OnSleep = [&](int) {
      EXPECT_EQ(FolderNames(Books), TNames{});
      if (parts == 20) return;
      const std::string part = "; part " + std::to_string(++parts) + "\r\n";
      if (c.KeepOpen) {
        ASSERT_EQ(::write(held.Get(), part.data(), part.size()), static_cast<ssize_t>(part.size()));
        if (parts == 20) held.Close();
      } else {
        std::ofstream(written, std::ios::app | std::ios::binary) << part;
      }
      whole += part;
    };
    Cycle();
    EXPECT_EQ(parts, 20);
    EXPECT_EQ(FolderNames(Books), (TNames{"Book.iso", "Book.rmf"}));
    EXPECT_EQ(ReadFileBytes(fs::path(Books) / c.File), whole);
    Sleeper.OnSleep = nullptr;
    for (const char* name : {"Book.iso", "Book.rmf"}) fs::remove(fs::path(Books) / name);
  }
}

TEST_F(Worker, AnRMFFileHeldOpenLeavesTheBookForALaterCycle) {
  PutBook(Download, "Book", Rmf());
  {
    const platform::TFd held(::open((fs::path(Download) / "Book.rmf").c_str(), O_RDONLY));
    Cycle();
  }
  EXPECT_TRUE(Capture->Contains("Failed to get exclusive access for " + Download + "/Book.rmf"));
  EXPECT_EQ(FolderNames(Books), TNames{});
  Cycle();
  EXPECT_EQ(FolderNames(Books), (TNames{"Book.iso", "Book.rmf"}));
}

TEST_F(Worker, TemporaryFilesLeftByACutOffMoveAreRemovedFirst) {
  WriteFileBytes(fs::path(Books) / ".Book.iso.0123abcd.tmp", "part");
  WriteFileBytes(fs::path(Books) / ".Book.rmf.0123abcd.tmp", "part");
  WriteFileBytes(fs::path(Books) / ".Busy.iso.89abcdef.tmp", "written right now");
  WriteFileBytes(fs::path(Books) / ".Other.processing.0123abcd.tmp", "VarnorService's own");
  const platform::TFd busy(::open((fs::path(Books) / ".Busy.iso.89abcdef.tmp").c_str(), O_RDONLY));
  Cycle();
  EXPECT_EQ(FolderNames(Books), (TNames{".Busy.iso.89abcdef.tmp", ".Other.processing.0123abcd.tmp"}));
  EXPECT_TRUE(Capture->Contains("Removed a temporary file left by an earlier run=" + Books + "/.Book.iso.0123abcd.tmp"));
}

TEST_F(Worker, AMoveToAnotherVolumeShowsOnlyATemporaryNameUntilItIsWhole) {
  testsupport::TShmDir shm;
  if (const std::string why = testsupport::NoSecondVolume(shm, Books); !why.empty()) GTEST_SKIP() << why;
  const std::string download = shm.Path().string();
  WriteConfig(PathsConfig(download.c_str(), Books.c_str()));
  const std::string image(3 * platform::kCopyBlockSize + 7, 'i');
  WriteFileBytes(fs::path(download) / "Book.iso", image);
  WriteFileBytes(fs::path(download) / "Book.rmf", Rmf());
  int calls = 0;
  FWorker->OnCopied = [&](std::uint64_t, const std::string& temp) {
    ++calls;
    // Mid-copy: the file is there only under a hidden temporary name, which no reader matches.
    const std::string name = platform::ExtractFileName(temp);
    EXPECT_TRUE(platform::IsTemporaryFileName(name)) << name;
    const std::string finalName = name.substr(1, name.size() - 1 - std::string(".12345678.tmp").size());
    EXPECT_FALSE(fs::exists(fs::path(Books) / finalName)) << finalName;
    if (finalName == "Book.rmf") {
      EXPECT_TRUE(fs::exists(fs::path(Books) / "Book.iso"));
    }
  };
  Cycle();
  EXPECT_GE(calls, 4 + 1);
  EXPECT_EQ(FolderNames(Books), (TNames{"Book.iso", "Book.rmf"}));
  EXPECT_EQ(ReadFileBytes(fs::path(Books) / "Book.iso"), image);
  EXPECT_TRUE(fs::is_empty(download));
}

// Sets or clears the immutable flag of a file (which even root cannot delete while it is set).
bool SetImmutable(const std::string& path, bool on) {
  const platform::TFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
  int flags = 0;
  if (!fd || ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  return ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &flags) == 0;
}

TEST_F(Worker, ASourceThatCannotBeDeletedAfterItsCopyFailsTheMove) {
  testsupport::TShmDir shm;
  if (const std::string why = testsupport::NoSecondVolume(shm, Download); !why.empty()) GTEST_SKIP() << why;
  const std::string books = shm.Path().string();
  WriteConfig(PathsConfig(Download.c_str(), books.c_str()));
  PutBook(Download, "Book", Rmf());
  const std::string image = Download + "/Book.iso";
  if (!SetImmutable(image, true)) GTEST_SKIP() << "files cannot be made immutable here";
  struct TClear {
    std::string Path;
    ~TClear() { SetImmutable(Path, false); }
  } clear{image};
  Cycle();
  EXPECT_TRUE(Capture->Contains("Exception Class: EOSError - Error moving file (System Error.  Code: 1. "));
  EXPECT_EQ(FolderNames(books), TNames{"Book.iso"});  // the copy stays
  EXPECT_EQ(FolderNames(Download), (TNames{"Book.iso", "Book.rmf"}));
  // The same bytes in the books folder: only the download copy is left to go, and it cannot.
  Cycle();
  const auto texts = Capture->Texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("Error moving file (System Error.  Code: 1. ") != std::string::npos; }),
            2);
  EXPECT_EQ(FolderNames(Download), (TNames{"Book.iso", "Book.rmf"}));
  EXPECT_FALSE(Capture->Contains("terminating thread"));
}

TEST_F(Worker, AStopDuringTheIntervalWaitEndsTheWorkerAtOnce) {
  platform::SetSleeper(nullptr);  // the real sleeper: the wait must end on the request itself
  fs::remove(Download);
  FWorker->StartThread();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Capture->Contains("Skipping out"); }));
  // The worker now waits its interval. One that waited it out would end nearly a whole interval
  // later; one that ends on the request ends at once. Half the interval tells them apart with
  // room for a loaded machine.
  const auto stopped = std::chrono::steady_clock::now();
  FWorker->StopThread();
  EXPECT_TRUE(FWorker->Finished());
  EXPECT_LT(std::chrono::steady_clock::now() - stopped,
            std::chrono::milliseconds(legimus::TLegimusDownloadThread::kIntervalMs / 2));
}

}  // namespace
