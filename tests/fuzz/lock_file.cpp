// The lock file's read-modify-write: adding a new worker id adds exactly that entry, removing a
// present id removes exactly that entry, and nothing else in the file changes; the service reads
// its workers and their states from any such file. The file is read and written as Windows-1252,
// as the lock-file code does. Every record written reads back as written: a pickup record's names
// byte for byte and a failure's cause, whatever they hold. Input: the file's bytes, NUL, the id,
// NUL, a book's name, NUL, a cause.
#include <algorithm>
#include <tuple>

#include "FuzzCheck.h"
#include "LockFile.h"
#include "TempFolder.h"
#include "platform/Encoding.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "platform/TextCase.h"
#include "support/TempDir.h"

namespace {

const char* const kWorkers = "Workers";
using TEntries = std::vector<std::tuple<std::string, std::string, std::string>>;

TEntries Entries(const std::string& file) {
  platform::TIniFile ini(file);
  TEntries out;
  for (const auto& section : ini.ReadSections())
    for (const auto& key : ini.ReadSection(section)) out.emplace_back(section, key, ini.ReadString(section, key, ""));
  return out;
}

// The ids a configuration may hold: no "=", "[", "]", ";", line breaks, other control characters
// or blanks at the ends, and only characters the code page holds.
bool UsableId(const std::string& id) {
  if (id.empty() || platform::Trim(id) != id || id.find_first_of("=[];") != std::string::npos) return false;
  for (unsigned char c : id)
    if (c < 32 || c == 127) return false;
  return platform::IsValidUtf8(id) && platform::AnsiToUtf8(platform::Utf8ToAnsi(id)) == id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::Parts(fuzz::Text(data, size), 4);
  const std::string& id = parts[1];
  if (!UsableId(id)) return 0;
  const std::string file = fuzz::TempFolder() + "/book.processing";
  testsupport::WriteFileBytes(file, parts[0]);
  {
    // A file that holds a section or the id twice is no lock file of ours: its first entry counts.
    platform::TIniFile ini(file);
    std::vector<std::string> names;
    for (const auto& section : ini.ReadSections()) names.push_back(platform::FoldCase(section));
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) return 0;
    int same = 0;
    for (const auto& key : ini.ReadSection(kWorkers)) same += platform::FoldCase(key) == platform::FoldCase(id);
    if (same > 1) return 0;
  }
  // Text the code page cannot hold (from a file in UTF-8 or UTF-16) is written back in UTF-8, so
  // every entry reads back as it was read.
  const TEntries before = Entries(file);
  const bool present = platform::TIniFile(file).ValueExists(kWorkers, id);

  if (!present) {
    {
      platform::TIniFile ini(file);
      ini.WriteString(kWorkers, id, "2024-03-05 14:07:09");
      ini.UpdateFile();
    }
    platform::TIniFile added(file);
    fuzz::Check(added.ReadString(kWorkers, id, "") == "2024-03-05 14:07:09", "an added id is in the file");
    const TEntries after = Entries(file);
    fuzz::Check(after.size() == before.size() + 1, "adding a new id adds exactly one entry");
    for (const auto& e : before)
      fuzz::Check(std::find(after.begin(), after.end(), e) != after.end(), "adding keeps every other entry");
  }

  // Remove the id (present from the start or added above).
  const TEntries withId = Entries(file);
  {
    platform::TIniFile ini(file);
    fuzz::Check(ini.ValueExists(kWorkers, id), "the id is there before its removal");
    ini.DeleteKey(kWorkers, id);
    ini.UpdateFile();
  }
  fuzz::Check(!platform::TIniFile(file).ValueExists(kWorkers, id), "a removed id is gone");
  const TEntries after = Entries(file);
  fuzz::Check(after.size() + 1 == withId.size(), "removing an id removes exactly one entry");
  if (!present) fuzz::Check(after == before, "adding and removing a new id leaves the file as it was");

  // The service's own reading names the workers the INI reader names, and a state set for a
  // registered worker reads back as set, with every worker entry kept.
  varnor::ChangeLockFile(file, false, [&](platform::TIniFile& ini) {
    ini.WriteString(kWorkers, id, "2024-03-05 14:07:09");
    return true;
  });
  const varnor::TLockFileContent read = varnor::ReadLockFile(file);
  fuzz::Check(read.Workers == platform::TIniFile(file).ReadSection(kWorkers), "the workers read as the INI reader reads them");
  fuzz::Check(varnor::SetLockFileState(file, id, "failed: the cause") || read.State(id) == "failed: the cause",
              "a registered worker takes a state");
  const varnor::TLockFileContent failed = varnor::ReadLockFile(file);
  fuzz::Check(failed.Failed(id) && failed.FailureCause(id) == "the cause", "the state reads back");
  fuzz::Check(failed.Workers == read.Workers, "setting a state keeps the workers");

  // The records as the service writes them read back as written: a pickup record's names byte for
  // byte (what a line cannot hold is escaped), a cause as a line holds it (a control character
  // as a blank, a byte that is not UTF-8 as its Windows-1252 letter).
  const std::string& book = parts[2];
  const std::string& cause = parts[3];
  if (book.empty()) return 0;
  const auto written = [](const std::string& value) { return platform::ToValidUtf8(platform::OneLine(value)); };
  varnor::ChangeLockFile(file, false, [&](platform::TIniFile& ini) {
    varnor::WritePickupRecord(ini, {book, "C1-job"});
    return true;
  });
  varnor::SetLockFileState(file, id, varnor::kStateFailedPrefix + cause);
  const varnor::TLockFileContent records = varnor::ReadLockFile(file);
  fuzz::Check(records.Pickup.Book == book && !records.Pickup.Garbled,
              "the pickup record's book reads back as written");
  fuzz::Check(records.Pickup.Job == "C1-job", "the pickup record's job reads back as written");
  fuzz::Check(records.Failed(id), "a failure reads back as one");
  fuzz::Check(records.FailureCause(id) == (platform::IsBlank(written(cause)) ? "no cause was given" : written(cause)),
              "a failure's cause reads back as written");
  fuzz::Check(records.Workers == read.Workers, "the records keep the workers");
  return 0;
}
