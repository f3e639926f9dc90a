// The label merge lines: the NetPublisher values line and the Rimage merge file, for twenty label
// fields whose values come from the input (input: the values, NUL between them). Every line is
// one line in Windows-1252 that holds exactly its twenty quoted fields, whatever the values hold
// (quotes, commas, line breaks, letters the code page lacks); a value that the code page carries
// and that holds no control character comes back as written, its quotes as ”.
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "NetPublisherThreadUnit.h"
#include "JobFiles.h"
#include "TempFolder.h"
#include "platform/Encoding.h"
#include "platform/FileContent.h"
#include "qzw/Misc.h"

namespace {

// The fields of one line written as `"a"<sep>"b"<sep>...`, split at the quotes: a value can hold
// no quote, so every second quote closes a field.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t p = 0;
  while ((p = line.find('"', p)) != std::string::npos) {
    const std::size_t close = line.find('"', p + 1);
    fuzz::Check(close != std::string::npos, "every field is closed");
    fields.push_back(line.substr(p + 1, close - p - 1));
    p = close + 1;
  }
  return fields;
}

bool HasControl(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

void CheckValues(const std::string& line, const std::vector<std::string>& values) {
  const auto fields = Fields(line);
  fuzz::Check(fields.size() == values.size(), "twenty names get twenty values");
  for (std::size_t i = 0; i < values.size() && i < fields.size(); ++i) {
    if (!platform::FitsAnsi(values[i]) || HasControl(values[i])) continue;
    std::string expected;
    for (char c : values[i]) expected += c == '"' ? std::string("\xE2\x80\x9D") : std::string(1, c);
    fuzz::Check(platform::AnsiToUtf8(fields[i]) == expected, "a value the code page carries comes back as written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4000) return 0;
  const auto values = fuzz::Parts(fuzz::Text(data, size), 20);
  std::vector<std::string> fields;
  for (std::size_t i = 0; i < values.size(); ++i) fields.push_back("F" + std::to_string(i) + "=" + values[i]);

  const std::string netPublisher = varnor::NetPublisherValuesLine(fields);
  const auto lines = fuzz::CrLfLines(netPublisher);
  fuzz::Check(lines.size() == 1 && lines[0].size() >= 3 && lines[0].back() == ',', "one values line ending in a comma");
  CheckValues(lines[0], values);

  const std::string file = fuzz::TempFolder() + "/labelfile.mrg";
  qzw::SaveMergeFile(file, fields, 1);
  const auto rimage = fuzz::CrLfLines(platform::ReadFileBytes(file).value_or(""));
  fuzz::Check(rimage.size() == 3, "the names line and two values lines");
  fuzz::Check(Fields(rimage[0]).size() == 20, "twenty names");
  for (std::size_t i = 1; i < rimage.size(); ++i) CheckValues(rimage[i], values);
  return 0;
}
