// A book whose identifier, title and author hold letters Windows-1252 lacks (Ł, Ω), double quotes
// and commas, through the built VarnorService to all four publishers at once: what each publisher
// is handed names files that exist, and every label line holds its twenty fields, the letters
// mapped to their nearest letter where there is one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PublisherRoadFixture.h"
#include "RimageRecord.h"
#include "platform/Encoding.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The book as a UTF-8 RMF file; what its fields become in Windows-1252 (UTF-8 here), with the
// quotes of a merge line as ” and those of the Primera job's key=value lines as they are.
const char* const kRmf =
    "[MergeMetaData]\r\ndc:identifier = C\u0141" "7 \"\u03A9\", 2\r\ndc:title = Boken \"Pippi\", del 2 \u2013 "
    "\u0141\u00F3d\u017A\r\ndc:creator = \u03A9mega, \u0141ukasz \"\u0141\"\r\nncc:setInfo = 1 of 1\r\n"
    "vev:copies = 2\r\n[DDP]\r\ncopies = 2\r\n";
const char* const kJobNamePart = "CL7 ___, 2";
const std::vector<std::string> kMergeValues = {"CL7 \u201D?\u201D, 2", "Boken \u201DPippi\u201D, del 2 \u2013 L\u00F3dz",
                                               "?mega, Lukasz \u201DL\u201D"};
const std::vector<std::string> kJobValues = {"CL7 \"?\", 2", "Boken \"Pippi\", del 2 \u2013 L\u00F3dz", "?mega, Lukasz \"L\""};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(platform::AnsiToUtf8(text.substr(start, end - start)));
  return lines;
}

// The quoted fields of a merge line.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  for (std::size_t p = line.find('"'); p != std::string::npos; p = line.find('"', p)) {
    const std::size_t close = line.find('"', p + 1);
    if (close == std::string::npos) return {"<unclosed>"};
    fields.push_back(line.substr(p + 1, close - p - 1));
    p = close + 1;
  }
  return fields;
}

// What is wrong with the merge lines: each must hold twenty fields whose first three (identifier,
// title, subject) are as expected.
std::string MergeLinesFault(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    const auto fields = Fields(line);
    if (fields.size() != 20 || fields[0] != kMergeValues[0] || fields[1] != kMergeValues[1] ||
        fields[13] != kMergeValues[2])
      return "merge line " + line;
  }
  return "";
}

// Whether every "key<path>" line of the text names an existing file.
std::string PathsFault(const std::vector<std::string>& lines, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    bool found = false;
    for (const auto& line : lines)
      if (line.rfind(key, 0) == 0) {
        found = true;
        if (!fs::exists(line.substr(key.size()))) return "no file " + line;
      }
    if (!found) return "no line " + key;
  }
  return "";
}

class OddNamesRoad : public TPublisherRoadFixture {
protected:
  std::string Entry(const char* id, const char* type, const char* work, const std::string& more = "") const {
    fs::create_directories(Dir.Path() / "work" / work);
    return std::string("\"") + id + R"(": {"Type": ")" + type + R"(", "Active": true, "Work Folder": ")" +
           Folder("work") + "/" + work + R"(", "Label File": ")" + Dir.File("label.btw") + "\"" + more + "}";
  }
};

}  // namespace

TEST_F(OddNamesRoad, EveryPublisherGetsFilesThatExistAndLabelsWithTheirFields) {
  WriteFileBytes(Dir.Path() / "label.btw", "label");
  const std::string record = Dir.File("record"), script = Dir.File("script");
  WriteFileBytes(script, "status 50 Writing\nfinal hold\n");  // the Rimage job stays under way: its files stay
  Service.Environment["RIMAGE_STANDIN_SCRIPT"] = script;
  Service.Environment["RIMAGE_STANDIN_RECORD"] = record;
  const std::string primera = Dir.File("drives/c/PTBurnJobs"), epson = Dir.File("drives/c/EPSON/TDBridge/Orders");
  for (const auto& f : {primera, epson, Folder("work/n")}) fs::create_directories(f);

  TInstantPublisher primeraPublisher(primera, publishermock::PrimeraJobs(), [](const std::string& base, const std::string& text) {
    const auto lines = Lines(text);
    std::vector<std::string> merge;
    for (const auto& line : lines)
      if (line.rfind("MergeField=", 0) == 0) merge.push_back(line.substr(11));
    if (merge.size() != 20 || merge[0] != kJobValues[0] || merge[1] != kJobValues[1] || merge[13] != kJobValues[2])
      return base + ": merge fields " + text;
    const std::string fault = PathsFault(lines, {"ImageFile=", "PrintLabel="});
    return fault.empty() ? fault : base + ": " + fault;
  });
  TInstantPublisher epsonPublisher(epson, publishermock::EpsonJobs(), [](const std::string& base, const std::string& text) {
    const auto lines = Lines(text);
    std::string fault = PathsFault(lines, {"IMAGE=", "LABEL="});
    if (fault.empty() && (lines.size() != 6 || lines[5] != "REPLACE_FIELD=" + base + ".JDF")) fault = "order " + text;
    return fault.empty() ? fault : base + ": " + fault;
  });
  TInstantPublisher netPublisher(Folder("work/n"), publishermock::NetPublisherJobs(),
                                 [](const std::string& base, const std::string& text) {
                                   std::string fault = PathsFault(Lines(text), {"file = ", "label = ", "merge = "});
                                   if (fault.empty()) {
                                     const auto merge = Lines(ReadFileBytes(base + ".txt"));
                                     fault = merge.size() == 2 ? MergeLinesFault(merge) : "merge file";
                                   }
                                   return fault.empty() ? fault : base + ": " + fault;
                                 });
  ASSERT_TRUE(primeraPublisher.Watching() && epsonPublisher.Watching() && netPublisher.Watching());

  Start(Entry("Primera1", "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}", "p") + ", " +
        Entry("Epson1", "{4764D6C0-75D6-43BD-B231-04F64D49EBA7}", "e") + ", " +
        Entry("Net1", "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}", "n") + ", " +
        Entry("Rimage1", "{EC781D69-E288-42B9-9F0D-DA8C5B8EF80B}", "r",
              std::string(R"(, "Rimage DLL 64bit": ")") + RIMAGE_STANDIN + "\""));
  Place("Bok", kRmf);
  ASSERT_TRUE(WaitUntil([&] {
    return Occurrences(Log(), "Job Succeeded") == 3 && !RimageCalls(record, "RimageGetStatus").empty();
  })) << Log();

  for (const auto* p : {&primeraPublisher, &epsonPublisher, &netPublisher}) {
    EXPECT_EQ(p->Takes().size(), 1u);
    EXPECT_EQ(p->Faults(), std::vector<std::string>{});
  }
  const auto jobs = RimageCalls(record, "RimageProductionOnlyJob");
  ASSERT_EQ(jobs.size(), 1u);
  for (int i : {2, 3, 4}) EXPECT_TRUE(fs::exists(platform::AnsiToUtf8(jobs[0][i]))) << jobs[0][i];
  const std::string jobFolder = Folder("work/r") + "/";
  EXPECT_EQ(platform::AnsiToUtf8(jobs[0][2]).rfind(jobFolder + kJobNamePart + "-", 0), 0u) << jobs[0][2];
  const auto rimageMerge = Lines(ReadFileBytes(platform::AnsiToUtf8(jobs[0][4])));
  ASSERT_EQ(rimageMerge.size(), 4u);  // the names and one values line more than the copies
  EXPECT_EQ(Fields(rimageMerge[0]).size(), 20u);
  EXPECT_EQ(MergeLinesFault({rimageMerge.begin() + 1, rimageMerge.end()}), "");
  Stop();
  EXPECT_EQ(Text("SELECT title FROM books"), "Boken \"Pippi\", del 2 \u2013 \u0141\u00F3d\u017A");  // kept as written
}
