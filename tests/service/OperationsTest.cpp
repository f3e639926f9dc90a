/*
 * Tests the data module's book, movie and task operations, with a new data module for each test.
 * The Operations fixture writes a default configuration, creates the module and a books folder,
 * and provides helpers: one inserts a book row, one reads a single value as text, one lists the
 * books folder, and one collects the commands of due tasks. ProduceBookCases runs a table of
 * stored image names and library contents through ProduceBook. Each test calls one operation and
 * then checks rows, files or raised errors.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ServiceFixture.h"
#include "VarnorDataModuleUnit.h"
#include "platform/IniFile.h"
#include "qzw/IniLoader.h"
#include "support/CaptureTarget.h"

using namespace varnor;
using platform::Variant;

namespace {

class Operations : public TServiceFixture {
protected:
  void SetUp() override {
    TServiceFixture::SetUp();
    // The configuration file already exists by the time the data module is constructed on the next
    // line.
    WriteConfig(Config());
    Dm = std::make_unique<TVarnorDataModule>();
    std::filesystem::create_directories(Dir.File("books"));
  }
  void TearDown() override {
    // The module is freed before the base teardown, while the fixture's folder and state still
    // exist.
    Dm.reset();
    TServiceFixture::TearDown();
  }
  // A row of `books` with a narrator, a size and an old `added` time.
  void PutBook(const std::string& id, const std::string& title, const std::string& type, const std::string& isofiles,
               const Variant& rmf) {
    // Fixed author, narrator, size and an old added time let a test see which columns an operation
    // overwrites; rmf is bound as a Variant so that a case can pass Variant::Null().
    auto st = Dm->Connection().Prepare(
        "insert into books (id, title, author, narrator, type, isofiles, rmf, size, added) "
        "values (:id, :title, 'Författare', 'Uppläsare', :type, :isofiles, :rmf, 1234, '2001-01-01 00:00:00')");
    st.Bind(":id", Variant(id));
    st.Bind(":title", Variant(title));
    st.Bind(":type", Variant(type));
    st.Bind(":isofiles", Variant(isofiles));
    st.Bind(":rmf", rmf);
    st.Execute();
  }
  std::string Text(const std::string& sql) {
    auto st = Dm->Connection().Prepare(sql);
    // Returns "<no row>" when the query yields nothing and "<null>" for SQL NULL, so an empty
    // string stays distinguishable from NULL.
    if (!st.Step()) return "<no row>";
    return st.IsNull(0) ? "<null>" : st.ColumnText(0);
  }
  std::vector<std::string> BooksFolderFiles() {
    std::vector<std::string> names;
    // A missing folder gives an empty list; the names are sorted so the comparison does not depend
    // on directory order.
    if (!std::filesystem::exists(Dir.File("books"))) return names;
    for (const auto& e : std::filesystem::directory_iterator(Dir.File("books")))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> DueCommands() {
    // The query is opened here and closed again before returning, which is why the last task test
    // expects zero fields afterwards.
    qzw::TQZWQuery& q = Dm->qryGetTasksToExecute();
    q.Open();
    std::vector<std::string> out;
    for (; !q.Eof(); q.Next()) out.push_back(q.AsString("command"));
    std::sort(out.begin(), out.end());
    q.Close();
    return out;
  }

  std::unique_ptr<TVarnorDataModule> Dm;
};

TEST_F(Operations, AddMovieReplacesTheRowWholeAndKeepsALengthOfMoreThanADay) {
  PutBook("F1", "Old", "AUDIO", "old.iso", Variant("old rmf"));
  // One day plus 1.5 h plus 10 s, as a fraction of a day: 86400 + 5400 + 10 = 91810 s, and the
  // total time must read 25:30:10, not wrap at 24 hours.
  const platform::TDateTime duration = 1 + (1.5 * 3600 + 10) / 86400.0;  // 25:30:10
  Dm->AddMovie("F1", "Filmen", "Regissör", duration, "/some/where/film.iso");
  EXPECT_EQ(Text("select title || '|' || author || '|' || type || '|' || isofiles from books where id = 'F1'"),
            "Filmen|Regissör|MOVIE|/some/where/film.iso");
  // Narrator and size come back null, and added is newer than the old time: the row is replaced,
  // not updated column by column.
  EXPECT_EQ(Text("select narrator from books where id = 'F1'"), "<null>");
  EXPECT_EQ(Text("select size from books where id = 'F1'"), "<null>");
  EXPECT_EQ(Text("select deleted from books where id = 'F1'"), "0");
  EXPECT_EQ(Text("select added > '2001-01-01 00:00:00' from books where id = 'F1'"), "1");
  EXPECT_EQ(Text("select duration from books where id = 'F1'"), "91810");
  const std::string rmf = Text("select rmf from books where id = 'F1'");
  EXPECT_NE(rmf.find("ncc:totalTime = 25:30:10\r\n"), std::string::npos) << rmf;
  EXPECT_NE(rmf.find("dc:title = Filmen\r\n"), std::string::npos) << rmf;
}

TEST_F(Operations, AddMovieLogsAFailureAndRaisesNothing) {
  // Without the table the insert fails; the failure must be logged under the method name, nothing
  // thrown, and no transaction left open.
  Dm->Connection().ExecScript("drop table books");
  testsupport::TScopedCapture cap;
  EXPECT_NO_THROW(Dm->AddMovie("F1", "Filmen", "", 0, "film.iso"));
  EXPECT_TRUE(cap->Contains("AddMovie"));
  EXPECT_FALSE(Dm->Connection().InTransaction());
}

struct TProduceCase {
  const char* Name;
  const char* Isofiles;       // stored first line of `isofiles`
  const char* LibraryFile;    // the image placed in the library, "" for none
  bool NullRmf;
  std::vector<std::string> Expected;  // files in the books folder afterwards
};

// Makes gtest print a case by its name rather than its bytes.
void PrintTo(const TProduceCase& c, std::ostream* os) { *os << c.Name; }

class ProduceBookCases : public Operations, public ::testing::WithParamInterface<TProduceCase> {};

TEST_P(ProduceBookCases, PutsTheLibraryImageAndItsRMFFileIntoTheBooksFolder) {
  const TProduceCase& c = GetParam();
  if (*c.LibraryFile) Dir.WriteFile(Dir.File(std::string("library/") + c.LibraryFile), "image");
  // The image outside the library is always present, so a case can show that a path leading out of
  // the library is not followed.
  Dir.WriteFile(Dir.File("outside.iso"), "outside");
  // A second line follows the tested one; the expected files show that only the first line names
  // the image.
  PutBook("C1", "Bok", "AUDIO", std::string(c.Isofiles) + "\r\nsecond.iso",
          c.NullRmf ? Variant::Null() : Variant("[MergeMetaData]\r\ndc:title = Sjöröveråäö\r\n"));
  // The argument 3 is the copies count (see the next tests' copies=3).
  Dm->ProduceBook("C1", 3);
  EXPECT_EQ(BooksFolderFiles(), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProduceBookCases,
    ::testing::Values(TProduceCase{"Stored", "bok.iso", "bok.iso", false, {"bok.iso", "bok.rmf"}},
                      TProduceCase{"NullRmf", "bok.iso", "bok.iso", true, {"bok.iso", "bok.rmf"}},
                      // Only the file name counts: nothing is read from outside the library.
                      TProduceCase{"PathReduced", "../outside.iso", "outside.iso", false, {"outside.iso", "outside.rmf"}},
                      TProduceCase{"OutsideOnly", "../outside.iso", "", false, {}},
                      TProduceCase{"DotDot", "..", "", false, {}},
                      TProduceCase{"EmptyName", "", "", false, {}},
                      TProduceCase{"MissingImage", "bok.iso", "", false, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Operations, ProduceBookForAMissingIdDoesNothing) {
  Dm->ProduceBook("nobody", 1);
  EXPECT_TRUE(BooksFolderFiles().empty());
}

TEST_F(Operations, ProduceBookWritesTheStoredTextAsUtf8WithTheProductionKeys) {
  Dir.WriteFile(Dir.File("library/bok.iso"), "image");
  PutBook("C1", "Bok", "AUDIO", "bok.iso", Variant("[MergeMetaData]\r\ndc:title = Sjöröveråäö\r\n"));
  Dm->ProduceBook("C1", 3);
  const std::string bytes = Dir.ReadFile(Dir.File("books/bok.rmf"));
  // The file must not begin with a UTF-8 byte-order mark.
  EXPECT_NE(bytes.rfind("\xEF\xBB\xBF", 0), 0u);
  // The stored text is kept byte for byte and a [DDP] section is appended, with copies from the
  // argument and CDR for an AUDIO row.
  EXPECT_EQ(bytes, "[MergeMetaData]\r\ndc:title = Sjöröveråäö\r\n[DDP]\r\ncopies=3\r\nmediaType=CDR\r\nFromLibrary=1\r\n");
  EXPECT_EQ(Dir.ReadFile(Dir.File("books/bok.iso")), "image");
}

TEST_F(Operations, ProduceBookWithoutStoredTextWritesOnlyTheListedKeys) {
  Dir.WriteFile(Dir.File("library/film.iso"), "image");
  PutBook("F1", "Filmen", "MOVIE", "film.iso", Variant::Null());
  Dm->ProduceBook("F1", 2);
  // Reading the file back through TIniFile compares sections, keys and values; without stored text
  // the keys come from the row's columns, with DVDR for a MOVIE row.
  platform::TIniFile ini;
  ini.SetText(Dir.ReadFile(Dir.File("books/film.rmf")));
  EXPECT_EQ(ini.GetText(),
            "[MergeMetaData]\r\ndc:identifier=F1\r\ndc:title=Filmen\r\ndc:creator=Författare\r\ndc:publisher=VOR\r\n"
            "ncc:narrator=Uppläsare\r\n[DDP]\r\ncopies=2\r\nmediaType=DVDR\r\nFromLibrary=1\r\n");
}

TEST_F(Operations, ProduceMovieTakesTheStoredPathWhenNoneIsGiven) {
  std::filesystem::create_directories(Dir.File("elsewhere"));
  Dir.WriteFile(Dir.File("elsewhere/film.iso"), "film");
  // Letters Windows-1252 lacks are kept: the production records the book by what the RMF file says.
  Dm->AddMovie("F\u0141", "Filmen \u03A9", "Regiss\u00F6r", 2.0 / 24, Dir.File("elsewhere/film.iso"));
  // A blank path falls back to the one stored by AddMovie; 2.0 / 24 of a day gives 02:00:00.
  Dm->ProduceMovie("F\u0141", "  ", 4);
  EXPECT_EQ(BooksFolderFiles(), (std::vector<std::string>{"film.iso", "film.rmf"}));
  const std::string rmf = Dir.ReadFile(Dir.File("books/film.rmf"));
  EXPECT_NE(rmf.find("copies = 4\r\n"), std::string::npos) << rmf;
  EXPECT_NE(rmf.find("mediaType = DVDR\r\n"), std::string::npos) << rmf;
  EXPECT_NE(rmf.find("ncc:totalTime = 02:00:00\r\n"), std::string::npos) << rmf;
  // The file is read back to show that the letters outside Windows-1252 survive the round trip.
  const platform::TIniFile read = qzw::ReadIniFile(Dir.File("books/film.rmf"));
  EXPECT_EQ(read.ReadString("MergeMetaData", "dc:identifier", ""), "F\u0141");
  EXPECT_EQ(read.ReadString("MergeMetaData", "dc:title", ""), "Filmen \u03A9");
  EXPECT_EQ(read.ReadString("MergeMetaData", "dc:creator", ""), "Regiss\u00F6r");
}

TEST_F(Operations, ProduceMovieRaisesForNoImageOrAMissingOne) {
  // The stored image path is empty: the first call raises "not given", the second names the
  // missing file, and neither leaves files behind.
  Dm->AddMovie("F1", "Filmen", "", 0, "");
  try {
    Dm->ProduceMovie("F1", "", 1);
    ADD_FAILURE();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "Skivavbildningsfilen inte angiven");
  }
  try {
    Dm->ProduceMovie("F1", Dir.File("nowhere.iso"), 1);
    ADD_FAILURE();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Skivavbildningsfilen finns inte: " + Dir.File("nowhere.iso"));
  }
  EXPECT_TRUE(BooksFolderFiles().empty());
}

TEST_F(Operations, AddTaskStoresTheParametersAsOneText) {
  Dm->AddTask("NONE", {});
  // No parameters store an empty text; two parameters store each one followed by CRLF, with runAt
  // written as date and time.
  Dm->AddTask("TWO", {"a", "b"}, platform::EncodeDateTime(2000, 1, 2, 3, 4, 5));
  EXPECT_EQ(Text("select params from tasks where command = 'NONE'"), "");
  EXPECT_EQ(Text("select params from tasks where command = 'TWO'"), "a\r\nb\r\n");
  EXPECT_EQ(Text("select runAt from tasks where command = 'TWO'"), "2000-01-02 03:04:05");
  EXPECT_EQ(Text("select count(*) from tasks where dependsOn is null and performed is null and status is null"), "2");
}

TEST_F(Operations, ATaskIsDueOnceItsTimeHasComeAndTheTaskItDependsOnIsPerformed) {
  // FIRST is due, AFTER waits on FIRST, LATER lies in the future, and NOTIME has no runAt at all
  // yet still counts as due.
  Dm->AddTask("FIRST", {}, platform::EncodeDateTime(2000, 1, 1));
  const std::string first = Text("select id from tasks where command = 'FIRST'");
  platform::TGUID firstId;
  ASSERT_TRUE(platform::TryStringToGUID(first, firstId));
  Dm->AddTask("AFTER", {}, platform::EncodeDateTime(2000, 1, 1), firstId);
  Dm->AddTask("LATER", {}, platform::EncodeDateTime(2999, 1, 1));
  Dm->Connection().ExecScript("insert into tasks (id, command) values ('{00000000-0000-4000-8000-000000000001}', 'NOTIME')");
  EXPECT_EQ(DueCommands(), (std::vector<std::string>{"FIRST", "NOTIME"}));
  // Once FIRST is performed it drops out, and AFTER becomes due.
  Dm->Connection().ExecScript("update tasks set performed = '2000-01-02' where command = 'FIRST'");
  EXPECT_EQ(DueCommands(), (std::vector<std::string>{"AFTER", "NOTIME"}));
  EXPECT_EQ(Dm->qryGetTasksToExecute().FieldCount(), 0);  // closed until opened
}

TEST_F(Operations, VerbReachesOnlyTheOfferedOperations) {
  // Names match regardless of letter case.
  EXPECT_EQ(Dm->Verb("librARYfolder").AsString(), Dm->LibraryFolder());
  Dm->Verb("addtask", {Variant("CMD"), Variant("x\r\ny")});
  EXPECT_EQ(Text("select params from tasks where command = 'CMD'"), "x\r\ny\r\n");
  // Another count, or a name outside the table: nothing called, the empty value.
  EXPECT_TRUE(Dm->Verb("AddTask", {Variant("ONE")}).IsEmpty());
  EXPECT_TRUE(Dm->Verb("DataModuleCreate").IsEmpty());
  EXPECT_TRUE(Dm->Verb("Connection").IsEmpty());
  EXPECT_EQ(Text("select count(*) from tasks"), "1");
  // A copies argument that cannot convert raises EConvertError instead of returning the empty
  // value.
  EXPECT_THROW(Dm->Verb("ProduceBook", {Variant("C1"), Variant("many")}), platform::EConvertError);
}

}  // namespace
