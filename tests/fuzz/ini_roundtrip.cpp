// The INI reader and writer: what is read from any text reads the same from the text written
// back, and values written one by one read back as written (one line, trimmed), also from the
// text the writer gives.
#include <tuple>

#include "FuzzCheck.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace {

using TEntries = std::vector<std::tuple<std::string, std::string, std::string>>;

TEntries Entries(const platform::TIniFile& ini) {
  TEntries out;
  for (const auto& section : ini.ReadSections())
    for (const auto& key : ini.ReadSection(section)) out.emplace_back(section, key, ini.ReadString(section, key, ""));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::TIniFile read;
  read.SetText(fuzz::Text(data, size));
  const TEntries entries = Entries(read);

  platform::TIniFile again;
  again.SetText(read.GetText());
  fuzz::Check(Entries(again) == entries, "the text written back reads the same entries");

  platform::TIniFile written;
  for (const auto& [section, key, value] : entries) {
    try {
      written.WriteString(section, key, value);
    } catch (const platform::EArgumentException&) {
      continue;  // a name that would read back as something else (blank, "[", ";", "=") is refused
    }
    // Names and values are written on one line: control characters become blanks.
    fuzz::Check(written.ReadString(platform::OneLine(section), platform::OneLine(key), "\x01") ==
                    platform::Trim(platform::OneLine(value)),
                "a written value reads back at once");
  }
  platform::TIniFile reread;
  reread.SetText(written.GetText());
  for (const auto& [section, key, value] : Entries(written))
    fuzz::Check(reread.ReadString(section, key, "\x01") == value, "written entries read back from the text");
  return 0;
}
