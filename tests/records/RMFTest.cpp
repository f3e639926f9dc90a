/*
 * Tests the TRMF builder, whose Create gives an object with chainable setters, AsString renders a
 * fixed fifteen-line text with CR LF ends, and WriteToFile puts that text on disk. The tests pin
 * the default output, which set values appear and which are held but never written, the flattening
 * of line breaks in values, the bytes written to disk, and reading them back through TIniFile and
 * qzw::LoadIniFile. A missing target folder must raise and create nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "RMF.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "qzw/IniLoader.h"
#include "support/TempDir.h"

using namespace varnor;

namespace {

// Splits on CR LF only, so a bare LF or CR stays inside a line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  // Text left after the last CR LF is not returned; this check fails the test instead.
  EXPECT_EQ(start, text.size()) << "text does not end with CR LF";
  return lines;
}

}  // namespace

TEST(RMF, EmptyBuilderGivesFifteenLines) {
  // Unset text fields come out empty, copies 0 and mediaType CDR, and the unset duration and date
  // print as the text of a zero date-time value.
  EXPECT_EQ(TRMF::Create()->AsString(),
            "[MergeMetaData]\r\n"
            "dc:identifier = \r\n"
            "dc:title = \r\n"
            "dc:creator = \r\n"
            "dc:publisher = VEV\r\n"
            "dc:format = \r\n"
            "ncc:setInfo = \r\n"
            "ncc:totalTime = 00:00:00\r\n"
            "ncc:narrator = \r\n"
            "dc:date = 1899-12-30\r\n"
            "ncc:maxPageNormal = 157\r\n"
            "ncc:multimediaType = audioNcc\r\n"
            "[DDP]\r\n"
            "copies = 0\r\n"
            "mediaType = CDR\r\n");
}

TEST(RMF, ChainedSettersFillTheirLinesAndKeepTheRestOut) {
  // Each setter returns the builder, so one expression fills it and ends in an IRMFPtr.
  IRMFPtr rmf = TRMF::Create()
                    ->SetId("D4711")
                    ->SetTitle("Filmen")
                    ->SetAuthor("Regissör")
                    ->SetNarrator("Uppläsare")
                    ->SetDiskset("2 of 3")
                    ->SetDescription("En beskrivning")
                    ->SetDuration(platform::EncodeDateTime(1899, 12, 30, 1, 2, 3))
                    ->SetFormat("ANSI/NISO Z39.86-2005")
                    ->SetDate(platform::EncodeDateTime(2024, 1, 31, 15, 30))
                    ->SetLanguage("sv")
                    ->SetType(TRMFType::Video)
                    ->SetISOFile("D4711.iso")
                    ->SetCopies(3);
  const std::string text = rmf->AsString();
  // The video type changes only mediaType to DVDR, while multimediaType stays audioNcc. The date
  // is written without its time of day, and "2 of 3" is written as set.
  EXPECT_EQ(SplitLines(text), (std::vector<std::string>{
                                  "[MergeMetaData]",
                                  "dc:identifier = D4711",
                                  "dc:title = Filmen",
                                  "dc:creator = Regissör",
                                  "dc:publisher = VEV",
                                  "dc:format = ANSI/NISO Z39.86-2005",
                                  "ncc:setInfo = 2 of 3",
                                  "ncc:totalTime = 01:02:03",
                                  "ncc:narrator = Uppläsare",
                                  "dc:date = 2024-01-31",
                                  "ncc:maxPageNormal = 157",
                                  "ncc:multimediaType = audioNcc",
                                  "[DDP]",
                                  "copies = 3",
                                  "mediaType = DVDR",
                              }));
  // Description, language and image file are kept but written nowhere.
  EXPECT_EQ(text.find("beskrivning"), std::string::npos);
  EXPECT_EQ(text.find("D4711.iso"), std::string::npos);
  EXPECT_EQ(text.find("= sv"), std::string::npos);
}

TEST(RMF, ValueWithLineBreaksStaysOnItsLine) {
  const std::string text = TRMF::Create()
                               ->SetTitle("Del 1\r\n[DDP]\r\ncopies = 99")
                               ->SetAuthor("A\nB\rC\tD\x7F" "E")
                               ->SetCopies(2)
                               ->AsString();
  const auto lines = SplitLines(text);
  // Fifteen lines, just as with an empty builder, show that no value added a line.
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[2], "dc:title = Del 1  [DDP]  copies = 99");
  EXPECT_EQ(lines[3], "dc:creator = A B C D E");
  platform::TIniFile ini;
  ini.SetText(text);
  // The real copies line still wins, so the text inside the title did not make a second copies
  // key.
  EXPECT_EQ(ini.ReadInteger("DDP", "copies", -1), 2);
  EXPECT_EQ(ini.ReadString("MergeMetaData", "dc:title", ""), "Del 1  [DDP]  copies = 99");
}

TEST(RMF, WriteToFileRoundTripsThroughTheReaders) {
  testsupport::TTempDir dir;
  const std::string file = dir.File("C12345.rmf");
  // Filling the file with longer content first shows that the write replaces it completely.
  testsupport::WriteFileBytes(file, "old content that is longer than nothing");
  TRMF::Create()
      ->SetId("C12345")
      ->SetTitle("Åsa och älgen")
      ->SetAuthor("Örjan Ek")
      ->SetNarrator("Nåd €")
      ->SetDiskset("1 of 2")
      ->SetFormat("Daisy 2.02")
      ->SetDuration(platform::EncodeDateTime(1899, 12, 30, 23, 59, 58))
      ->SetDate(platform::EncodeDateTime(2023, 12, 1))
      ->SetCopies(4)
      ->WriteToFile(file);

  const std::string bytes = testsupport::ReadFileBytes(file);
  // Windows-1252 without a byte-order mark: "Å" is the one byte C5, "€" the byte 80.
  EXPECT_EQ(bytes.rfind("[MergeMetaData]\r\n", 0), 0u);
  EXPECT_NE(bytes.find("dc:title = \xC5sa och \xE4lgen\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("ncc:narrator = N\xE5" "d \x80\r\n"), std::string::npos);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"C12345.rmf"});  // no temporary file left

  const platform::TIniFile plain(file);
  const auto loaded = qzw::LoadIniFile(file);
  ASSERT_NE(loaded, nullptr);
  // Both readers must decode the same values from the bytes on disk.
  for (const platform::TIniFile* ini : std::vector<const platform::TIniFile*>{&plain, loaded.get()}) {
    EXPECT_EQ(ini->ReadString("MergeMetaData", "dc:identifier", ""), "C12345");
    EXPECT_EQ(ini->ReadString("MergeMetaData", "dc:title", ""), "Åsa och älgen");
    EXPECT_EQ(ini->ReadString("MergeMetaData", "dc:creator", ""), "Örjan Ek");
    EXPECT_EQ(ini->ReadString("MergeMetaData", "dc:publisher", ""), "VEV");
    EXPECT_EQ(ini->ReadString("MergeMetaData", "dc:format", ""), "Daisy 2.02");
    EXPECT_EQ(ini->ReadString("MergeMetaData", "ncc:setInfo", ""), "1 of 2");
    EXPECT_EQ(ini->ReadString("MergeMetaData", "ncc:totalTime", ""), "23:59:58");
    EXPECT_EQ(ini->ReadString("MergeMetaData", "ncc:narrator", ""), "Nåd €");
    EXPECT_EQ(ini->ReadString("MergeMetaData", "dc:date", ""), "2023-12-01");
    EXPECT_EQ(ini->ReadString("MergeMetaData", "ncc:multimediaType", ""), "audioNcc");
    // The default 1 differs from the written 4, so a missing key would fail.
    EXPECT_EQ(ini->ReadInteger("DDP", "copies", 1), 4);
    EXPECT_EQ(ini->ReadString("DDP", "mediaType", ""), "CDR");
  }
}

TEST(RMF, WriteToFileInAMissingFolderRaises) {
  testsupport::TTempDir dir;
  // The write raises EFCreateError, and the check below shows no folder is created on the way.
  EXPECT_THROW(TRMF::Create()->WriteToFile(dir.File("missing/book.rmf")), platform::EFCreateError);
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}
