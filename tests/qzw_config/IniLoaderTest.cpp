/*
 * Checks that LoadIniFile reads the same RMF text whether it is stored as UTF-8 (with or without a
 * mark), ANSI, or UTF-16 in either byte order. Each case also checks the exact DEBUG trail of
 * encodings tried, captured as "LEVEL|payload" lines by TScopedCapture, along with
 * case-insensitive section and key lookups. Further cases cover a missing file, a file that cannot
 * be read, and a UTF-16 mark over an odd byte count.
 */
#include <gtest/gtest.h>

#include "support/CaptureTarget.h"
#include "support/TempDir.h"
#include "platform/Encoding.h"
#include "qzw/IniLoader.h"

using namespace std::string_literals;

namespace {

// CRLF line ends and Swedish letters make the bytes differ per encoding; keys hold colons, and the
// ncc:setInfo key is given in mixed case.
const std::string kRmf =
    "[MergeMetaData]\r\n"
    "dc:identifier = C12345\r\n"
    "dc:title = Räven och hönan\r\n"
    "dc:creator = Åsa Öberg\r\n"
    "ncc:setInfo = 2 of 3\r\n"
    "[DDP]\r\n"
    "copies = 2\r\n"
    "mediaType = CDR\r\n";

// Writes the UTF-16 mark for the chosen order, then each code unit as two bytes. For example, å
// (U+00E5) becomes E5 00 little-endian or 00 E5 big-endian.
std::string Utf16Bytes(const std::string& utf8, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : platform::Utf8ToUtf16(utf8)) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

// Gives two lines per attempt, in order: a "Trying" line, then either the success line or the
// failure line for that encoding.
std::vector<std::string> Tried(const std::vector<std::pair<std::string, bool>>& attempts) {
  std::vector<std::string> lines;
  for (const auto& [name, ok] : attempts) {
    lines.push_back("DEBUG|Trying ini encoding=" + name);
    lines.push_back(ok ? "DEBUG|ini encoding=" + name : "DEBUG|Failed to load ini file using encoding=" + name);
  }
  return lines;
}

}  // namespace

TEST(LoadIniFile, ReadsTheSameRmfFromEveryEncoding) {
  struct {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Log;
  } cases[] = {
      {"utf8", kRmf, Tried({{"UTF-8", true}})},
      {"utf8-bom", std::string(platform::kUtf8Bom) + kRmf, Tried({{"UTF-8", true}})},
      {"ansi", platform::Utf8ToAnsi(kRmf), Tried({{"UTF-8", false}, {"ANSI", true}})},
      // A UTF-8 mark before ANSI text: the ANSI attempt skips the mark and keeps the first section.
      {"ansi-after-utf8-bom", std::string(platform::kUtf8Bom) + platform::Utf8ToAnsi(kRmf),
       Tried({{"UTF-8", false}, {"ANSI", true}})},
      {"utf16le", Utf16Bytes(kRmf, false), Tried({{"UTF-16LE", true}})},
      {"utf16be", Utf16Bytes(kRmf, true), Tried({{"UTF-16BE", true}})},
  };
  testsupport::TTempDir dir;
  // In the ANSI cases the UTF-8 attempt fails first and ANSI then succeeds. UTF-16 files are
  // recognised by their mark and read on the first attempt.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.File(std::string(c.Name) + ".rmf");
    testsupport::WriteFileBytes(file, c.Bytes);
    testsupport::TScopedCapture log;
    auto ini = qzw::LoadIniFile(file);
    ASSERT_TRUE(ini);
    // The whole trail must match exactly, with no extra lines.
    EXPECT_EQ(log.Lines(), c.Log);
    EXPECT_EQ(ini->FileName(), file);
    EXPECT_EQ(ini->ReadSections(), (std::vector<std::string>{"MergeMetaData", "DDP"}));
    EXPECT_EQ(ini->ReadString("MergeMetaData", "dc:identifier", ""), "C12345");
    EXPECT_EQ(ini->ReadString("MergeMetaData", "dc:title", ""), "Räven och hönan");
    // A lower-case section and an upper-case key still find the value.
    EXPECT_EQ(ini->ReadString("mergemetadata", "DC:CREATOR", ""), "Åsa Öberg");
    EXPECT_EQ(ini->ReadString("MergeMetaData", "ncc:setInfo", "1 of 1"), "2 of 3");
    EXPECT_EQ(ini->ReadInteger("DDP", "copies", 1), 2);
    EXPECT_EQ(ini->ReadString("DDP", "mediaType", ""), "CDR");
  }
}

// A missing file is not an error: the first attempt reports success and the object is empty but
// not null.
TEST(LoadIniFile, MissingFileGivesAnEmptyObject) {
  testsupport::TTempDir dir;
  testsupport::TScopedCapture log;
  auto ini = qzw::LoadIniFile(dir.File("missing.rmf"));
  ASSERT_TRUE(ini);
  EXPECT_TRUE(ini->ReadSections().empty());
  EXPECT_EQ(log.Lines(), Tried({{"UTF-8", true}}));
}

TEST(LoadIniFile, UnreadableFileGivesThreeWarningsAndNothing) {
  testsupport::TTempDir dir;
  // Because a folder exists at the path but cannot be read, all three attempts fail, in the order
  // UTF-8, ANSI, UTF-16LE, and the result is nullptr.
  std::filesystem::create_directory(dir.File("book.rmf"));  // exists, but cannot be read
  testsupport::TScopedCapture log;
  EXPECT_EQ(qzw::LoadIniFile(dir.File("book.rmf")), nullptr);
  EXPECT_EQ(log.Lines(), Tried({{"UTF-8", false}, {"ANSI", false}, {"UTF-16LE", false}}));
}

TEST(LoadIniFile, BrokenUtf16FallsBackToAnsi) {
  // A UTF-16 mark followed by an odd number of bytes is not UTF-16; ANSI takes the bytes.
  testsupport::TTempDir dir;
  const std::string file = dir.File("odd.rmf");
  // After the FF FE mark there are seven bytes. UTF-16LE is tried first because of the mark, then
  // UTF-8, and ANSI accepts the bytes.
  testsupport::WriteFileBytes(file, "\xFF\xFE[\0s\0]\0x"s);
  testsupport::TScopedCapture log;
  auto ini = qzw::LoadIniFile(file);
  ASSERT_TRUE(ini);
  EXPECT_EQ(log.Lines(), Tried({{"UTF-16LE", false}, {"UTF-8", false}, {"ANSI", true}}));
}
