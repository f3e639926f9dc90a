/*
 * Checks how ReadConfigFile finds, reads and parses the configuration file, and how the
 * ISuperObject values it returns answer lookups. The fixture points the configuration name at a
 * file in a fresh temporary folder. It also installs a counting sleeper, so every retry pause is
 * recorded instead of slept. An OnSleep hook can then change the file or release a lock between
 * attempts. The tests pin down three pauses of 500 ms before a bad file raises; a missing file or
 * good content costs no pause.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "CountingSleeper.h"
#include "platform/Encoding.h"
#include "platform/Exception.h"
#include "platform/JsonDepth.h"
#include "qzw/ConfigFile.h"
#include "qzw/Enums.h"
#include "support/TempDir.h"

using namespace qzw;
using testsupport::TTempDir;

namespace {

class ConfigFile : public ::testing::Test {
protected:
  void SetUp() override { SetConfigFileName(FFile); }
  // An empty name puts the default back, the program folder plus "varnor.conf", so later tests see
  // the real location again.
  void TearDown() override { SetConfigFileName(""); }
  void Write(std::string_view bytes) { TTempDir::WriteFile(FFile, std::string(bytes)); }

  // FDir has to be declared before FFile: members initialise in declaration order, and FFile is
  // built from the folder's path.
  TTempDir FDir;
  std::string FFile = FDir / "varnor.conf";
  // It lives as long as the fixture, so it is the installed sleeper during every ReadConfigFile
  // call in these tests.
  TScopedCountingSleeper FSleeper;
};

// Any return counts as a failure; only a platform::Exception with the read-failure message passes.
void ExpectReadFails() {
  try {
    ReadConfigFile();
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), "Misslyckades hämta inställningarna");
  }
}

// Produces the raw bytes of a UTF-16 file: the byte order mark, then each code unit as two bytes
// in the chosen order. For example, a unit 0x00F6 becomes "\x00\xF6" big-endian and "\xF6\x00"
// little-endian.
std::string Utf16Bytes(std::string_view utf8, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : platform::Utf8ToUtf16(utf8)) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

// Builds empty arrays nested depth deep, e.g. Nested(3) is "[[[]]]".
std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

// AppFolder must end in '/' because the file name is built by plain concatenation; the test binary
// is expected to sit in that folder.
TEST(ConfigFileName, IsInTheProgramFolder) {
  const std::string& folder = AppFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(folder + "qzw_helpers_tests"));
  EXPECT_EQ(ConfigFileName(), folder + "varnor.conf");
  SetConfigFileName("/tmp/other.conf");
  EXPECT_EQ(ConfigFileName(), "/tmp/other.conf");
  SetConfigFileName("");
  EXPECT_EQ(ConfigFileName(), folder + "varnor.conf");
}

// No pause is made for a missing file. O on an absent member still returns an object, so chained
// lookups give "" rather than failing.
TEST_F(ConfigFile, AMissingFileGivesAnEmptyObjectAtOnce) {
  ISuperObject config = ReadConfigFile();
  EXPECT_EQ(config.Count(), 0u);
  EXPECT_EQ(config.O("Paths").S("Books Folder"), "");
  EXPECT_TRUE(FSleeper.Pauses.empty());
}

// The trailing comma and the unclosed outer object make this invalid JSON. Each failed read costs
// three pauses, so the four further texts add 4 × 3 = 12.
TEST_F(ConfigFile, InvalidJsonIsTriedThreeTimesThenRaises) {
  Write("{\"Paths\": {\"Books Folder\": \"x\",}");
  ExpectReadFails();
  EXPECT_EQ(FSleeper.Pauses, (std::vector<std::uint32_t>{500, 500, 500}));
  FSleeper.Pauses.clear();
  for (const char* text : {"", "[1, 2]", "\"text\"", "null"}) {  // not a configuration object either
    Write(text);
    ExpectReadFails();
  }
  EXPECT_EQ(FSleeper.Pauses.size(), 12u);
}

// kMaxJsonDepth counts every level, the file's own two objects included. So an array nested
// kMaxJsonDepth - 2 deep is the deepest value that still loads, and S gives it back as JSON text.
TEST_F(ConfigFile, NestingDeeperThanTheLimitMakesAnInvalidFile) {
  // The outer object and "Paths" are two levels.
  const std::size_t inner = platform::kMaxJsonDepth - 2;
  Write("{\"Paths\": {\"Books Folder\": " + Nested(inner) + "}}");
  EXPECT_EQ(ReadConfigFile().O("Paths").S("Books Folder"), Nested(inner));
  // Brackets inside texts do not nest.
  Write("{\"Paths\": {\"Books Folder\": \"" + std::string(1000, '[') + "\\\"{\"}}");
  // The escaped \" inside the text is decoded to a plain quote, and no bracket in it counts toward
  // the depth.
  EXPECT_EQ(ReadConfigFile().O("Paths").S("Books Folder"), std::string(1000, '[') + "\"{");
  EXPECT_TRUE(FSleeper.Pauses.empty());

  // One level more, or far more (which once overflowed the stack when turned into text).
  for (std::size_t depth : {inner + 1, std::size_t{100000}}) {
    Write("{\"Paths\": {\"Books Folder\": " + Nested(depth) + "}}");
    ExpectReadFails();
    // The bare parser must raise EConvertError for the same total depth; the two extra brackets
    // stand for the two object levels of the file.
    EXPECT_THROW(ISuperObject::Parse(Nested(depth + 2)), platform::EConvertError);
  }
  // Two depths, three pauses each.
  EXPECT_EQ(FSleeper.Pauses.size(), 6u);
}

TEST_F(ConfigFile, AFileFixedBetweenAttemptsIsRead) {
  Write("{\"Paths\": ");
  // After the first failed read and its pause, the hook writes a complete file, so the next
  // attempt succeeds and only one pause is recorded.
  FSleeper.OnSleep = [&](int pauses) {
    if (pauses == 1) Write("{\"Paths\": {\"Books Folder\": \"/books\"}}");
  };
  EXPECT_EQ(ReadConfigFile().O("Paths").S("Books Folder"), "/books");
  EXPECT_EQ(FSleeper.Pauses.size(), 1u);
}

TEST_F(ConfigFile, AWriterHoldingALockKeepsReadersOutUntilItIsDone) {
  Write("{\"varnor\": {\"Library Name\": \"Bibliotek\"}}");
  // This exclusive flock is taken on a separate descriptor, and ReadConfigFile keeps failing while
  // it is held. Closing the descriptor after the second pause drops the lock, so the third attempt
  // reads the file.
  int writer = ::open(FFile.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  FSleeper.OnSleep = [&](int pauses) {
    if (pauses == 2) ::close(writer);
  };
  EXPECT_EQ(ReadConfigFile().O("varnor").S("Library Name"), "Bibliotek");
  EXPECT_EQ(FSleeper.Pauses.size(), 2u);
}

TEST_F(ConfigFile, EveryEncodingGivesTheSameSwedishText) {
  // The doubled backslashes in the JSON become single ones after parsing, which is what expected
  // holds. Every encoding, marked or not, must be recognised at the first attempt, with no retry.
  const std::string json = "{\"Paths\": {\"Books Folder\": \"C:\\\\Böcker\\\\Ärende å\"}}";
  const std::string expected = "C:\\Böcker\\Ärende å";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"Windows-1252", platform::Utf8ToAnsi(json)},
      {"UTF-8", json},
      {"UTF-8 with mark", std::string(platform::kUtf8Bom) + json},
      {"UTF-16 LE", Utf16Bytes(json, false)},
      {"UTF-16 BE", Utf16Bytes(json, true)},
  };
  for (const auto& c : cases) {
    Write(c.bytes);
    EXPECT_EQ(ReadConfigFile().O("Paths").S("Books Folder"), expected) << c.name;
  }
  EXPECT_TRUE(FSleeper.Pauses.empty());
}

TEST_F(ConfigFile, MembersKeepTheFilesOrder) {
  Write(R"({"Producers": {"z-rimage": {"Type": "{A}", "Active": true},
                          "a-epson": {"Type": "{B}", "Active": false},
                          "m-local": {"Type": "{C}"}},
            "Paths": {}})");
  ISuperObject config = ReadConfigFile();
  std::vector<std::string> names, types;
  // Members yields name/value pairs in the order they stand in the file, not sorted by name.
  for (const auto& m : config.O("Producers").Members()) {
    names.push_back(m.Name);
    types.push_back(m.Value.S("Type"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"z-rimage", "a-epson", "m-local"}));
  EXPECT_EQ(types, (std::vector<std::string>{"{A}", "{B}", "{C}"}));
  EXPECT_EQ(config.Members().front().Name, "Producers");
  EXPECT_EQ(config.O("Sources").Count(), 0u);  // "Paths" but no "Sources"
}

TEST(SuperObject, MissingAndNullMembersGiveEmptyAnswers) {
  ISuperObject o = ISuperObject::Parse(R"({
    "Paths": null, "Name": "Källa", "Active": true, "Interval": 30, "Big": 9007199254740993,
    "Fraction": 2.9, "Text Number": " 42 ", "Text Bool": "True", "Zero": 0, "List": [1, 2],
    "Obj": {"k": "v"}, "Nothing": null})");
  // All twelve members count, the null ones included. Yet Contains treats a null value as absent,
  // and O turns a null into an empty object.
  EXPECT_EQ(o.Count(), 12u);
  EXPECT_TRUE(o.O("Paths").IsObject());
  EXPECT_EQ(o.O("Paths").Count(), 0u);
  EXPECT_EQ(o.O("Missing").O("Deeper").S("Key"), "");
  EXPECT_EQ(o.O("Name").Count(), 0u);  // a text is no object
  EXPECT_FALSE(o.Contains("Paths"));
  EXPECT_FALSE(o.Contains("Missing"));
  EXPECT_TRUE(o.Contains("Zero"));
  EXPECT_FALSE(o.Contains("name"));  // names compare exactly

  // S gives text as stored, numbers and booleans in their JSON spelling, objects as compact JSON,
  // and "" for null or missing members.
  EXPECT_EQ(o.S("Name"), "Källa");
  EXPECT_EQ(o.S("Interval"), "30");
  EXPECT_EQ(o.S("Active"), "true");
  EXPECT_EQ(o.S("Nothing"), "");
  EXPECT_EQ(o.S("Missing"), "");
  EXPECT_EQ(o.S("Obj"), "{\"k\":\"v\"}");

  // B is true for true, any non-zero number and the text "True"; zero, other texts, null and
  // missing give false.
  EXPECT_TRUE(o.B("Active"));
  EXPECT_TRUE(o.B("Interval"));
  EXPECT_TRUE(o.B("Text Bool"));
  EXPECT_FALSE(o.B("Zero"));
  EXPECT_FALSE(o.B("Name"));
  EXPECT_FALSE(o.B("Missing"));
  EXPECT_FALSE(o.B("Nothing"));

  EXPECT_EQ(o.I("Interval"), 30);
  EXPECT_EQ(o.I("Big"), 9007199254740993LL);
  EXPECT_EQ(o.I("Fraction"), 2);
  EXPECT_EQ(o.I("Text Number"), 42);
  EXPECT_EQ(o.I("Active"), 1);
  EXPECT_EQ(o.I("Name"), 0);
  EXPECT_EQ(o.I("List"), 0);
  EXPECT_EQ(o.I("Missing"), 0);

  ISuperObject inner = o.O("Obj");
  // After the outer handle is dropped, the inner object must still read its member.
  o = ISuperObject();  // the inner object keeps the document alive
  EXPECT_EQ(inner.S("k"), "v");
  // Unlike ReadConfigFile, Parse raises at once on broken input.
  EXPECT_THROW(ISuperObject::Parse("{"), std::exception);
}
