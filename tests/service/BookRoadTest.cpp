// A book's road through the built VarnorService: placed in the books folder, picked up under the
// lock-file protocol, handed to the producers, recorded and filed, and cleared.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "platform/DateTime.h"
#include "platform/Sqlite.h"
#include "support/Program.h"
#include "BookRoadFixture.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::WaitUntil;
using testsupport::WriteFileBytes;
using testsupport::kLibraryType;
using testsupport::RmfText;
using BookRoad = testsupport::TBookRoadFixture;

TEST_F(BookRoad, BookIsFiledInTheLibraryRecordedAndCleared) {
  Start(std::string(R"("Library1": {"Type": ")") + kLibraryType + R"(", "Active": true, "Work Folder": ")" +
        Folder("work") + R"("})");
  Place("C12345", RmfText("C12345"));
  ASSERT_TRUE(WaitUntil([&] { return BookFiles().empty() && Scalar("SELECT count(*) FROM books") == 1; }))
      << Log();
  ASSERT_TRUE(WaitUntil([&] { return !fs::is_empty(Folder("library")); }));
  std::vector<std::string> library;
  for (auto& e : fs::directory_iterator(Folder("library"))) library.push_back(e.path().filename().string());
  ASSERT_EQ(library.size(), 1u);
  EXPECT_TRUE(std::regex_match(library[0], std::regex(R"(C12345-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.iso)")))
      << library[0];
  EXPECT_EQ(ReadFileBytes(fs::path(Folder("library")) / library[0]), "ISO image bytes");
  EXPECT_EQ(Text("SELECT title FROM books"), "Räven och kråkan");
  EXPECT_EQ(Text("SELECT author FROM books"), "Åsa Öberg");
  EXPECT_EQ(Text("SELECT isofiles FROM books"), library[0]);
  EXPECT_EQ(Scalar("SELECT size FROM books"), 15);
  EXPECT_EQ(Scalar("SELECT duration FROM books"), 99000);
  EXPECT_EQ(Text("SELECT type FROM books"), "AUDIO");
  EXPECT_EQ(Scalar("SELECT count(*) FROM productions"), 0);
  Stop();
  // Standard error is no terminal here: the traces go to the log file only.
  EXPECT_EQ(Service.Output(), "");
  EXPECT_TRUE(LogHas(">ENTER     ] ")) << Log();
}

TEST_F(BookRoad, PerDiscImageTakesThePlainNameThenTheJobNames) {
  Start(Library1());
  Place("Book", RmfText("C2", "2 of 3"), "Book_2.iso");
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Clearing complete job "); })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return BookFiles().empty(); }));
  const std::string log = Log();
  EXPECT_EQ(log.find("Isofile not yet present"), std::string::npos);
  EXPECT_NE(log.find("Add lock entry: TLocalLibraryThread"), std::string::npos);
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(Clearing complete job \S+/books/C2-[0-9a-f-]{36}\.processing)")));
  Stop();
}

TEST_F(BookRoad, IdentifierTrapsKeepEveryFileInTheBooksFolder) {
  Start(Library1());
  fs::create_directories(Dir.Path() / "books/a");
  Place("Trap1", RmfText("../x"));
  Place("Trap2", RmfText("a/b"));
  Place("Trap3", RmfText(""));
  ASSERT_TRUE(WaitUntil([&] { return BookFiles() == std::vector<std::string>{"a"}; })) << Log();
  const std::string log = Log();
  // Every job name was one name part in the books folder.
  for (const char* pattern : {R"(/books/_\._x-[0-9a-f-]{36}\.processing)", R"(/books/a_b-[0-9a-f-]{36}\.processing)",
                              R"(/books/-[0-9a-f-]{36}\.processing)"})
    EXPECT_TRUE(std::regex_search(log, std::regex(std::string("Clearing complete job \\S+") + pattern))) << pattern;
  EXPECT_FALSE(fs::exists(Dir.Path() / "x"));
  EXPECT_TRUE(fs::is_empty(Dir.Path() / "books/a"));
  Stop();
}

TEST_F(BookRoad, UnregisteredProducerTypeIsReportedAndTheOthersGoOn) {
  Start(std::string(R"("Broken": {"Type": "{70d29bc5-2eef-4f15-a9c0-81a794ed1143}", "Active": true},
                       "Library1": {"Type": ")") + kLibraryType + R"(", "Active": true, "Work Folder": ")" +
        Folder("work") + R"("})");
  Place("C777", RmfText("C777"));
  ASSERT_TRUE(WaitUntil([&] { return BookFiles().empty() && Scalar("SELECT count(*) FROM books") == 1; })) << Log();
  EXPECT_TRUE(LogHas("Exception Class: Exception - ProducerFactory (Producer type "
                     "{70d29bc5-2eef-4f15-a9c0-81a794ed1143} not registered)"));
  Stop();
}

TEST_F(BookRoad, OrphanLockFileIsDeletedUnlessItNamesAWorkerOfOurs) {
  // Lock files whose book was removed by hand and that nobody has touched for two hours: one of
  // another service's workers is an orphan; one that names our source still holds a book of ours.
  const std::string lock = Dir.File("books/C9-old.processing");
  const std::string ours = Dir.File("books/C7-old.processing");
  WriteFileBytes(lock, "[Workers]\r\nElsewhere1=2024-01-31 14:05:09\r\n");
  WriteFileBytes(ours, "[Workers]\r\nSource1=2024-01-31 14:05:09\r\n");
  const auto twoHoursBack = std::chrono::system_clock::now() - std::chrono::hours(2);
  const timespec when{std::chrono::system_clock::to_time_t(twoHoursBack), 0};
  const timespec times[2] = {when, when};
  for (const auto& f : {lock, ours}) ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  // A young lock file without its book stays.
  WriteFileBytes(Dir.File("books/C8-new.processing"), "[Workers]\r\nElsewhere1=x\r\n");
  Start(Library1());
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(lock); })) << Log();
  EXPECT_TRUE(LogHas("+Enter method Deleting orphan " + lock));
  EXPECT_TRUE(fs::exists(Dir.File("books/C8-new.processing")));
  // The listing is sorted: the lock file of ours was judged in the same pass, and stayed.
  EXPECT_TRUE(fs::exists(ours));
  EXPECT_TRUE(LogHas("(job C7-old) is held by Source1 (a pickup of an earlier version): rename " + ours)) << Log();
  Stop();
}

// Stray files whose names hold a byte that is not UTF-8 lie beside real books under look-alike
// names: every book is filed, and no stray is taken for a book, an image or a lock file.
TEST_F(BookRoad, StrayNamesWithBytesThatAreNotUtf8AreNeitherBooksNorLockFiles) {
  const std::vector<std::string> strays = {"C1.processing\xFF", "C2.rmf\xFF", "C3.iso\xFF.tmp",
                                           "X.processing\xFF", "X.rmf\xFF", "X.iso\xFF.tmp"};
  for (const auto& name : strays)
    WriteFileBytes(Dir.Path() / "books" / name, name.find(".rmf") != std::string::npos ? RmfText("C9") : "");
  WriteFileBytes(Dir.Path() / "books/X.iso", "ISO image bytes");  // an image whose only RMF is a stray
  const auto strayFiles = [&] {
    std::vector<std::string> names = strays;
    names.push_back("X.iso");
    std::sort(names.begin(), names.end());
    return names;
  }();
  const auto books = [&] { return fs::exists(Dir.Path() / "db/varnor.sqlite") ? Scalar("SELECT count(*) FROM books") : 0; };
  Start(std::string(R"("Library1": {"Type": ")") + kLibraryType + R"(", "Active": true, "Work Folder": ")" +
        Folder("work") + R"("})");
  for (const char* id : {"C1", "C2", "C3"}) Place(id, RmfText(id));
  ASSERT_TRUE(WaitUntil([&] { return BookFiles() == strayFiles && books() == 3; }))
      << Log();
  // One more book goes its whole road while the strays lie there.
  Place("C4", RmfText("C4"));
  ASSERT_TRUE(WaitUntil([&] { return BookFiles() == strayFiles && books() == 4; }))
      << Log();
  EXPECT_EQ(Scalar("SELECT count(*) FROM books WHERE id = 'C9'"), 0);
  for (const auto& name : strays)
    EXPECT_EQ(fs::file_size(Dir.Path() / "books" / name), name.find(".rmf") != std::string::npos ? RmfText("C9").size() : 0u)
        << name;
  std::size_t filed = 0;
  for (auto& e : fs::directory_iterator(Folder("library"))) filed += e.path().extension() == ".iso";
  EXPECT_EQ(filed, 4u);
  Stop();
}
