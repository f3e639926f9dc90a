/*
 * Tests the data module's AddBook and AddProduction against a real SQLite database in a per-test
 * folder prepared by TServiceFixture. The Records fixture writes the config, creates the books
 * folder and builds the module, then reads rows back as text maps through Book and Count. Time
 * comes from a manual clock fixed at one local moment, and pauses go through a fast sleeper, so
 * retry loops cost no real time and the stored timestamps are predictable. TScopedCapture collects
 * the log so tests can check messages line by line. The tests cover field conversion, file
 * encodings, copying the image into the library folder, retries against a locked database or a
 * failing copy, and failures logged rather than raised.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "RMF.h"
#include "ServiceFixture.h"
#include "VarnorDataModuleUnit.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"
#include "support/CaptureTarget.h"

using namespace varnor;
using testsupport::TScopedCapture;
namespace fs = std::filesystem;

namespace {

// A sleeper that takes no time and, during every pause, asks from another thread whether the
// database lock is free.
class TLockProbingSleeper : public platform::ISleeper {
public:
  // Records each requested pause in call order. A probe thread then tries the lock, so it sees the
  // lock as an outside thread would. join makes the probe finish before Sleep returns, so
  // FreeDuringPause is settled before the test reads it.
  void Sleep(std::uint32_t milliseconds) override {
    Pauses.push_back(milliseconds);
    std::thread probe([this] {
      if (DatabaseLock().try_lock()) {
        FreeDuringPause = true;
        DatabaseLock().unlock();
      }
    });
    probe.join();
  }
  // One entry per Sleep call; the locked-database test expects five pauses of 2000.
  std::vector<std::uint32_t> Pauses;
  // Atomic because only the probe thread writes it; it is set once and never cleared.
  std::atomic<bool> FreeDuringPause{false};
};

// Builds the smallest RMF text with CR LF line ends. The extra text is appended as given, so
// callers must end each extra line with CR LF. Id and title are not trimmed here, so tests can
// pass padded values and check that AddBook trims them.
std::string RmfText(const std::string& id, const std::string& title, const std::string& more = "") {
  return "[MergeMetaData]\r\ndc:identifier = " + id + "\r\ndc:title = " + title + "\r\n" + more;
}

}  // namespace

class Records : public TServiceFixture {
protected:
  // The base SetUp runs first because it provides Dir; the config and the books folder are in
  // place before the data module is constructed.
  void SetUp() override {
    TServiceFixture::SetUp();
    WriteConfig(Config());
    fs::create_directories(Dir.File("books"));
    DM = std::make_unique<TVarnorDataModule>();
  }
  void TearDown() override {
    // The module is destroyed before the base teardown runs.
    DM.reset();
    TServiceFixture::TearDown();
  }

  // Writes the bytes under books/ and returns the full path that AddBook expects.
  std::string Books(const std::string& name, const std::string& bytes) { return Dir.Write("books/" + name, bytes); }

  // The book's row, column by column, "NULL" for a null value; empty when there is no row.
  std::map<std::string, std::string> Book(const std::string& id) {
    auto st = DM->Connection().Prepare("SELECT * FROM books WHERE id = ?1");
    st.Bind(1, platform::Variant(id));
    std::map<std::string, std::string> row;
    if (st.Step())
      for (int i = 0; i < st.ColumnCount(); ++i) row[st.ColumnName(i)] = st.IsNull(i) ? "NULL" : st.ColumnText(i);
    return row;
  }

  // Returns -1 if the count query gives no row; the table name is pasted into the SQL, so only
  // fixed names are passed.
  std::int64_t Count(const std::string& table) {
    auto st = DM->Connection().Prepare("SELECT count(*) FROM " + table);
    return st.Step() ? st.ColumnInt64(0) : -1;
  }

  std::vector<std::string> LibraryEntries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir.File("library"))) names.push_back(e.path().filename().string());
    // Sorted because directory_iterator order is unspecified, which keeps the comparisons with
    // fixed lists stable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The added column shows this moment as text; the clock moves only when a test calls Advance.
  platform::TManualClock Clock{platform::FromLocalParts({2024, 1, 31, 14, 7, 9, 0})};
  platform::TFastSleeper Sleeper{&Clock, 1000000};
  // Declared before DM, so the clock and sleeper are built before the module and outlive it.
  platform::TScopedClock Scoped{&Clock, &Sleeper};
  std::unique_ptr<TVarnorDataModule> DM;
};

TEST_F(Records, BookFromAnRMFFileStoresTheConvertedFields) {
  // The padded id and title show that AddBook trims them.
  const std::string bytes = RmfText(" C123 ", "\xC5ngest ",
                                    "dc:description = Om oro\r\n"
                                    "dc:creator = Ek, \xD6rjan\r\n"
                                    "ncc:narrator = Nils\r\n"
                                    "ncc:setInfo = 1 of 1\r\n"
                                    "dc:format = Daisy 2.02\r\n"
                                    "dc:language = sv\r\n"
                                    "ncc:totalTime = 27:30:00\r\n"
                                    "dc:date = 2024-01-31\r\n"
                                    "[DDP]\r\ncopies = 2\r\n");
  const std::string rmf = Books("C123.rmf", bytes);
  TScopedCapture cap;
  // The image path is given but the last argument is false, so no image is copied and isofiles and
  // size stay NULL; the DDP copies value is not a column of the row.
  DM->AddBook(rmf, Dir.File("books/C123_1.iso"), false);

  // The duration 27:30:00 gives 27×3600 + 30×60 = 99000 seconds, "1 of 1" is stored as "1 av 1",
  // and the id starting with "C" makes the type AUDIO.
  EXPECT_EQ(Book("C123"), (std::map<std::string, std::string>{
                              {"id", "C123"},
                              {"title", "Ångest"},
                              {"author", "Ek, Örjan"},
                              {"narrator", "Nils"},
                              {"description", "Om oro"},
                              {"duration", "99000"},  // longer than a day: the full count of seconds
                              {"diskset", "1 av 1"},
                              {"format", "Daisy 2.02"},
                              {"date", "2024-01-31"},
                              {"language", "sv"},
                              {"type", "AUDIO"},
                              {"rmf", platform::AnsiToUtf8(bytes)},
                              {"added", "2024-01-31 14:07:09"},
                              {"isofiles", "NULL"},
                              {"size", "NULL"},
                              {"deleted", "0"},
                          }));
  EXPECT_TRUE(cap->Contains("Book metadata was stored successfully"));
  EXPECT_FALSE(cap->Contains("Exception"));
}

TEST_F(Records, FieldConversions) {
  struct Case {
    std::string id, line, column, expected;
  };
  // C2 drops the fraction (3600+120+3 = 3723), and C3 reads two parts as hours and minutes (45×60
  // = 2700). A minute of 60 or text that is not a time gives 0, and an invalid or missing date
  // gives the same fixed date. "of" is replaced without regard to case wherever it occurs, so
  // "Proof" becomes "Proav", and the leading spaces are trimmed. Only an id starting with
  // upper-case "C" gives AUDIO.
  const std::vector<Case> cases = {
      {"C1", "ncc:totalTime = 01:02:03", "duration", "3723"},
      {"C2", "ncc:totalTime = 1:2:3.456", "duration", "3723"},
      {"C3", "ncc:totalTime = 00:45", "duration", "2700"},
      {"C4", "ncc:totalTime = 100:00:01", "duration", "360001"},
      {"C5", "ncc:totalTime = 12:60:00", "duration", "0"},
      {"C6", "ncc:totalTime = en timme", "duration", "0"},
      {"C7", "", "duration", "0"},
      {"C8", "dc:date = 2024-1-5", "date", "2024-01-05"},
      {"C9", "dc:date = 2024-02-30", "date", "1899-12-30"},
      {"C10", "dc:date = 31/01/2024", "date", "1899-12-30"},
      {"C11", "", "date", "1899-12-30"},
      {"C12", "ncc:setInfo = 2 OF 3", "diskset", "2 av 3"},
      {"C13", "ncc:setInfo =  Proof of 2", "diskset", "Proav av 2"},
      {"C14", "", "diskset", ""},
      {"c15", "", "type", "MOVIE"},
      {"X16", "", "type", "MOVIE"},
      {"", "", "type", "MOVIE"},
      {"C", "", "type", "AUDIO"},
  };
  for (const auto& c : cases) {
    // Every case rewrites the same file, but each has its own id, so Book(c.id) reads the row that
    // case just wrote.
    const std::string rmf = Books("book.rmf", RmfText(c.id, "Titel", c.line + "\r\n"));
    DM->AddBook(rmf, "", false);
    EXPECT_EQ(Book(c.id)[c.column], c.expected) << c.id << ": " << c.line;
  }
}

TEST_F(Records, RmfColumnTakesTheFileEncoding) {
  const std::string text = RmfText("C1", "Titel", "dc:creator = Åsa\r\n");
  const std::u16string wide = platform::Utf8ToUtf16(text);
  std::string utf16le = "\xFF\xFE";
  // Each UTF-16 unit is written low byte first after the FF FE mark, which gives UTF-16LE by hand.
  for (char16_t u : wide) utf16le += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  const std::vector<std::pair<std::string, std::string>> files = {
      {"UTF-16", utf16le},
      {"UTF-8 with mark", std::string(platform::kUtf8Bom) + text},
      {"UTF-8", text},
      {"ANSI", platform::Utf8ToAnsi(text)},
  };
  for (const auto& [name, bytes] : files) {
    // Every encoding writes to the same id, so each check reads the row that replaced the one
    // before.
    DM->AddBook(Books("C1.rmf", bytes), "", false);
    EXPECT_EQ(Book("C1")["rmf"], text) << name;
  }
}

// One RMF text in every encoding the books folder sees gives one and the same row: the fields
// and the rmf column are decoded by the same rule.
TEST_F(Records, EveryEncodingOfAnRmfFileGivesTheSameRow) {
  const std::string text = RmfText("C1", "Räven", "ncc:setInfo = 1 of 2\r\n");  // "ä" its only letter outside ASCII
  auto utf16 = [&](bool bigEndian) {
    // The mark and the byte order in each unit follow the chosen endianness.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : platform::Utf8ToUtf16(text)) {
      const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
      bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
  };
  const std::string ansi = platform::Utf8ToAnsi(text);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"UTF-8", text},
      {"UTF-8 with mark", std::string(platform::kUtf8Bom) + text},
      {"ANSI", ansi},
      {"UTF-16LE with mark", utf16(false)},
      {"UTF-16BE with mark", utf16(true)},
      {"UTF-8 mark and one byte that is not UTF-8", std::string(platform::kUtf8Bom) + ansi},
  };
  std::map<std::string, std::string> first;
  for (const auto& [name, bytes] : files) {
    DM->AddBook(Books("C1.rmf", bytes), "", false);
    const auto row = Book("C1");
    EXPECT_EQ(row.at("title"), "Räven") << name;
    EXPECT_EQ(row.at("diskset"), "1 av 2") << name;
    EXPECT_EQ(row.at("rmf"), text) << name;
    // The first row is the reference; the clock does not move, so even the added column must
    // match.
    if (first.empty()) first = row;
    EXPECT_EQ(row, first) << name;
  }
}

TEST_F(Records, SecondWriteKeepsTheImageAndOnlyAnImageUndeletes) {
  const std::string image = Books("C7.iso", "ISO-DATA");
  TScopedCapture cap;
  // With the last argument true the image is copied into the library; isofiles holds only the file
  // name, and size is the 8 bytes of "ISO-DATA".
  DM->AddBook(Books("C7.rmf", RmfText("C7", "Första")), image, true);
  auto row = Book("C7");
  EXPECT_EQ(row["isofiles"], "C7.iso");
  EXPECT_EQ(row["size"], "8");
  EXPECT_EQ(row["deleted"], "0");
  EXPECT_TRUE(cap->Contains("Book was added successfully"));
  EXPECT_EQ(testsupport::ReadFileBytes(Dir.File("library/C7.iso")), "ISO-DATA");
  EXPECT_EQ(LibraryEntries(), std::vector<std::string>{"C7.iso"});

  // Advancing one hour shows that a second write replaces the added time as well as the fields.
  Clock.Advance(std::chrono::hours(1));
  const std::string second = Books("C7.rmf", RmfText("C7", "Andra", "dc:creator = Ny\r\n"));
  // The second write does not copy the image, yet isofiles and size keep their values.
  DM->AddBook(second, image, false);
  row = Book("C7");
  EXPECT_EQ(row["title"], "Andra");
  EXPECT_EQ(row["author"], "Ny");
  EXPECT_EQ(row["added"], "2024-01-31 15:07:09");
  EXPECT_EQ(row["isofiles"], "C7.iso");
  EXPECT_EQ(row["size"], "8");
  EXPECT_EQ(row["deleted"], "0");

  DM->Connection().ExecScript("UPDATE books SET deleted = 1");
  // Without a copy the manual deleted flag stays set.
  DM->AddBook(second, image, false);
  EXPECT_EQ(Book("C7")["deleted"], "1");
  // The library copy is removed first, since copying onto an existing library file fails (see the
  // C9 test); only the fresh copy sets deleted back to 0.
  fs::remove(Dir.File("library/C7.iso"));
  DM->AddBook(second, image, true);
  EXPECT_EQ(Book("C7")["deleted"], "0");
  // No pause was requested in this test, so none of the writes needed a retry.
  EXPECT_EQ(Sleeper.Calls(), 0u);
}

TEST_F(Records, BlankTitleOrUnreadableFileStoresNothing) {
  TScopedCapture cap;
  DM->AddBook(Books("blank.rmf", RmfText("C1", "   ")), "", false);
  DM->AddBook(Dir.File("books/missing.rmf"), "", false);
  // A blank title and a missing file store nothing and log no exception.
  EXPECT_EQ(Count("books"), 0);
  EXPECT_FALSE(cap->Contains("Exception"));
  EXPECT_FALSE(cap->Contains("successfully"));

  // A folder where the file should be cannot be read: logged, not raised.
  fs::create_directories(Dir.File("books/folder.rmf"));
  DM->AddBook(Dir.File("books/folder.rmf"), "", false);
  EXPECT_TRUE(cap->Contains("Exception Class: EFOpenError - AddBook ("));
  EXPECT_EQ(Count("books"), 0);
}

TEST_F(Records, LockedDatabaseCostsFiveAttemptsWithPausesUnderTheLock) {
  TLockProbingSleeper probe;
  platform::SetSleeper(&probe);
  // busy_timeout 0 makes SQLite fail at once instead of waiting, so each attempt fails quickly
  // while the other connection holds the write lock taken by BEGIN IMMEDIATE.
  DM->Connection().ExecScript("PRAGMA busy_timeout = 0");
  platform::TSqliteConnection other;
  other.Open(DM->DatabaseFileName());
  other.ExecScript("BEGIN IMMEDIATE");
  const std::string rmf = Books("C1.rmf", RmfText("C1", "Titel"));

  TScopedCapture cap;
  DM->AddBook(rmf, "", false);
  // Five attempts give five pauses of 2000 ms, and no probe found the database lock free, so
  // AddBook holds it through its pauses.
  EXPECT_EQ(probe.Pauses, (std::vector<std::uint32_t>(5, 2000)));
  EXPECT_FALSE(probe.FreeDuringPause);
  std::vector<std::string> expected;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    // Each failed attempt logs the exception followed by the attempt number, the id and the title.
    expected.push_back("EXCEPTION|Exception Class: ESQLiteNativeException - AddBook (database is locked)");
    expected.push_back("INFO|Attempt=" + std::to_string(attempt));
    expected.push_back("INFO|Id=C1");
    expected.push_back("INFO|Name=Titel");
  }
  std::vector<std::string> lines;
  for (const auto& line : cap.Lines())
    if (line.rfind("ENTER|", 0) != 0 && line.rfind("EXIT|", 0) != 0) lines.push_back(line);
  EXPECT_EQ(lines, expected);

  // Every failed attempt was rolled back: once the lock is gone the next write goes through.
  other.ExecScript("ROLLBACK");
  EXPECT_EQ(Count("books"), 0);
  DM->AddBook(rmf, "", false);
  EXPECT_EQ(Book("C1")["title"], "Titel");
  // The write that succeeded needed no pause.
  EXPECT_EQ(probe.Pauses.size(), 5u);
  // The probe is a local that dies at the end of the test, so the fixture's sleeper is put back.
  platform::SetSleeper(&Sleeper);
}

TEST_F(Records, ImageAlreadyInTheLibraryKeepsTheRowAndTheLibraryFile) {
  // A sparse image of 4 GiB and one byte: its size is stored in full.
  const std::string image = Books("C9.iso", "");
  // 4294967297 is 2^32 + 1, so the stored size is correct only if it is not cut to 32 bits.
  fs::resize_file(image, 4294967297ull);
  // A file of that name already in the library makes every copy attempt fail.
  Dir.Write("library/C9.iso", "OLD");
  TScopedCapture cap;
  DM->AddBook(Books("C9.rmf", RmfText("C9", "Titel")), image, true);

  // Five attempts with 2000 ms each give 10000 ms in total, and no success is logged.
  EXPECT_EQ(Sleeper.Calls(), 5u);
  EXPECT_EQ(Sleeper.TotalRequested(), 10000u);
  EXPECT_TRUE(cap->Contains("Exception Class: EOSError - AddBook ("));
  EXPECT_TRUE(cap->Contains("Attempt=5"));
  EXPECT_FALSE(cap->Contains("Book was added successfully"));
  auto row = Book("C9");
  // The row is still written with the image name and full size, and the older library file is left
  // as it was.
  EXPECT_EQ(row["isofiles"], "C9.iso");
  EXPECT_EQ(row["size"], "4294967297");
  EXPECT_EQ(testsupport::ReadFileBytes(Dir.File("library/C9.iso")), "OLD");
  EXPECT_EQ(LibraryEntries(), std::vector<std::string>{"C9.iso"});
}

TEST_F(Records, BuilderTextRoundTripsIntoTheBookRow) {
  const std::string rmf = Dir.File("books/C55.rmf");
  TRMF::Create()
      ->SetId("C55")
      ->SetTitle("Åsa\r\noch älgen")
      ->SetAuthor("Örjan")
      ->SetNarrator("Nils")
      ->SetDiskset("1 of 2")
      ->SetFormat("Daisy 2.02")
      ->SetDuration(platform::EncodeDateTime(1899, 12, 30, 10, 20, 30))
      ->SetDate(platform::EncodeDateTime(2022, 5, 6))
      ->WriteToFile(rmf);
  // The builder's file must be read back by AddBook: the CR LF in the title becomes two spaces,
  // 10:20:30 gives 36000+1200+30 = 37230 seconds, and "of" becomes "av".
  DM->AddBook(rmf, "", false);
  auto row = Book("C55");
  EXPECT_EQ(row["title"], "Åsa  och älgen");
  EXPECT_EQ(row["author"], "Örjan");
  EXPECT_EQ(row["narrator"], "Nils");
  EXPECT_EQ(row["diskset"], "1 av 2");
  EXPECT_EQ(row["format"], "Daisy 2.02");
  EXPECT_EQ(row["duration"], "37230");
  EXPECT_EQ(row["date"], "2022-05-06");
  EXPECT_EQ(row["type"], "AUDIO");
}

TEST_F(Records, EveryProductionIsItsOwnRow) {
  TScopedCapture cap;
  // A blank folder is stored as NULL, and the produced date comes from the clock.
  DM->AddProduction("C1", 2, false, "  ");
  // A second call with the same id adds a new row rather than replacing the first, and fromLibrary
  // is stored as 0 or 1.
  DM->AddProduction("C1", 3, true, "Filial A");
  auto st = DM->Connection().Prepare(
      "SELECT id, produced, copies, fromLibrary, ifnull(folder, 'NULL') FROM productions ORDER BY rowid");
  std::vector<std::string> rows;
  while (st.Step())
    rows.push_back(st.ColumnText(0) + "|" + st.ColumnText(1) + "|" + st.ColumnText(2) + "|" + st.ColumnText(3) +
                   "|" + st.ColumnText(4));
  EXPECT_EQ(rows, (std::vector<std::string>{"C1|2024-01-31|2|0|NULL", "C1|2024-01-31|3|1|Filial A"}));
  EXPECT_EQ(cap.Lines(), (std::vector<std::string>{"INFO|Adding production record=C1",
                                                   "INFO|Adding production record=C1"}));
}

TEST_F(Records, FailedProductionIsLoggedNotRaised) {
  // Dropping the table makes the insert fail inside AddProduction.
  DM->Connection().ExecScript("DROP TABLE productions");
  TScopedCapture cap;
  DM->AddProduction("C1", 1, false, "");
  // The failure is logged as the exception plus a closing info line naming the id, and nothing is
  // raised to the caller.
  EXPECT_EQ(cap.Lines(), (std::vector<std::string>{
                             "INFO|Adding production record=C1",
                             "EXCEPTION|Exception Class: ESQLiteNativeException - AddProduction (no such table: "
                             "productions)",
                             "INFO|Misslyckades lägga till produktionsport för id=C1",
                         }));
  // A failed production is not retried.
  EXPECT_EQ(Sleeper.Calls(), 0u);
}
