#include "LockFile.h"

#include "BookFiles.h"

#include "platform/DateTime.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/TextCase.h"

namespace varnor {

std::mutex& LockFileMutex() {
  static std::mutex lock;
  return lock;
}

std::string TLockFileContent::State(const std::string& worker) const {
  auto it = States.find(platform::FoldCase(worker));
  return it == States.end() ? std::string() : it->second;
}

namespace {

// "failed:" without its blank, as a file whose cause was cut off by hand still holds it.
constexpr std::string_view kFailedMark = "failed:";
// The cause a failure is recorded with when none was given: a blank one would read as no failure.
constexpr const char* kNoCause = "no cause was given";

bool Quoted(std::string_view value) { return value.size() >= 2 && value.front() == '"' && value.back() == '"'; }

// A state as it is written: a failure with a blank cause gets one, since a blank one would read
// as no failure.
std::string WrittenState(const std::string& state) {
  const bool blankCause = state.rfind(kFailedMark, 0) == 0 && platform::IsBlank(state.substr(kFailedMark.size()));
  return blankCause ? kStateFailedPrefix + std::string(kNoCause) : state;
}

// A value as written: one pair of double quotes around it is the writer's, not the value's.
std::string ReadRecordValue(const platform::TIniFile& ini, const char* section, const std::string& key) {
  std::string value = ini.ReadString(section, key, "");
  if (Quoted(value)) value = value.substr(1, value.size() - 2);
  return value;
}

// The [Pickup] key that says its names are escaped.
constexpr const char* kEscapedKey = "Escaped";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name an escaped value stands for; false when an escape in it is broken.
bool UnescapeName(std::string_view text, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      name += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      name += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
      name += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool TLockFileContent::Failed(const std::string& worker) const {
  return State(worker).rfind(kFailedMark, 0) == 0;
}

std::string TLockFileContent::FailureCause(const std::string& worker) const {
  if (!Failed(worker)) return "";
  const std::string state = State(worker);
  std::string_view cause = std::string_view(state).substr(kFailedMark.size());
  if (!cause.empty() && cause.front() == ' ') cause.remove_prefix(1);
  return platform::IsBlank(cause) ? kNoCause : std::string(cause);
}

std::string CurrentLockFile(const std::string& lockFile) {
  if (platform::PathExists(lockFile)) return lockFile;
  const std::string retry = WithExtension(lockFile, kRetryExtension);
  return platform::PathExists(retry) ? retry : lockFile;
}

TLockFileContent ReadLockFileLocked(const std::string& lockFile) {
  TLockFileContent content;
  const platform::TIniFile ini(lockFile);
  content.Found = ini.FileFound();
  if (!content.Found) return content;
  content.Workers = ini.ReadSection(kWorkersSection);
  for (const auto& worker : ini.ReadSection(kStateSection))
    content.States[platform::FoldCase(worker)] = ReadRecordValue(ini, kStateSection, worker);
  TPickupRecord& pickup = content.Pickup;
  pickup.Book = ReadRecordValue(ini, kPickupSection, "Book");
  pickup.Job = ReadRecordValue(ini, kPickupSection, "Job");
  if (platform::Trim(ini.ReadString(kPickupSection, kEscapedKey, "")) == "1") {
    const std::string book = pickup.Book, job = pickup.Job;
    pickup.Garbled = !UnescapeName(book, pickup.Book) || !UnescapeName(job, pickup.Job);
  }
  content.Finished = ini.ReadSection(kFinishedSection);
  return content;
}

TLockFileContent ReadLockFile(const std::string& lockFile) {
  std::lock_guard g(LockFileMutex());
  return ReadLockFileLocked(lockFile);
}

bool ChangeLockFile(const std::string& lockFile, bool create, const std::function<bool(platform::TIniFile&)>& change) {
  std::lock_guard g(LockFileMutex());
  // The operator may rename the file (to retry its book) while it is changed: the change then
  // goes to the file under its new name, and the old name is not made again.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    platform::TIniFile ini(CurrentLockFile(lockFile));
    if (!ini.FileFound() && !create) return false;
    if (!change(ini)) return false;
    // The file reaches the disk whole before it takes the old one's place (UpdateFile syncs): a
    // crash never leaves an empty file where an entry that holds a book, or the record that frees
    // it, stood.
    if (!ini.FileFound() || attempt == kAttempts) {
      ini.UpdateFile();
      return true;
    }
    if (ini.UpdateExistingFile()) return true;
  }
}

std::string LockFileEntryTime() { return platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now()); }

void WriteRecordValue(platform::TIniFile& ini, const std::string& section, const std::string& key,
                      const std::string& value) {
  // Control characters would be blanks in the file anyway, and a byte that is not UTF-8 its
  // Windows-1252 letter; made so first, a value's ends are judged as they will stand.
  const std::string line = platform::ToValidUtf8(platform::OneLine(value));
  const bool quote = Quoted(line) || platform::TrimView(line).size() != line.size();
  ini.WriteString(section, key, quote ? "\"" + line + "\"" : line);
}

void WritePickupRecord(platform::TIniFile& ini, const TPickupRecord& pickup) {
  // A record that could not be read stays as it stands, for the operator to mend.
  if (pickup.Book.empty() || pickup.Garbled) return;
  // A record of names a line holds as they are stays as earlier versions wrote it.
  constexpr auto kStyle = platform::TEscapeStyle::Reversible;
  const bool escaped = platform::NeedsEscape(pickup.Book, kStyle) || platform::NeedsEscape(pickup.Job, kStyle);
  WriteRecordValue(ini, kPickupSection, "Book", escaped ? platform::EscapeBytes(pickup.Book, kStyle) : pickup.Book);
  WriteRecordValue(ini, kPickupSection, "Job", escaped ? platform::EscapeBytes(pickup.Job, kStyle) : pickup.Job);
  if (escaped)
    ini.WriteString(kPickupSection, kEscapedKey, "1");
  else
    ini.DeleteKey(kPickupSection, kEscapedKey);
}

bool RemoveLockFileEntry(platform::TIniFile& ini, const std::string& worker, bool finished) {
  if (!ini.ValueExists(kWorkersSection, worker)) return false;
  ini.DeleteKey(kWorkersSection, worker);
  ini.DeleteKey(kStateSection, worker);
  if (finished) ini.WriteString(kFinishedSection, worker, LockFileEntryTime());
  return true;
}

void WriteLockFileEntry(platform::TIniFile& ini, const std::string& worker, const std::string& time,
                        const TPickupRecord& pickup) {
  ini.WriteString(kWorkersSection, worker, time);
  WritePickupRecord(ini, pickup);
}

void HoldPickupInLockFile(platform::TIniFile& ini, const std::string& source, const std::string& cause,
                          const TPickupRecord& pickup) {
  ini.EraseSection(kWorkersSection);
  ini.EraseSection(kStateSection);
  WriteLockFileEntry(ini, source, LockFileEntryTime(), pickup);
  WriteRecordValue(ini, kStateSection, source, WrittenState(kStateFailedPrefix + cause));
}

void HoldPickupInLockFile(const std::string& lockFile, bool create, const std::string& source,
                          const std::string& cause, const TPickupRecord& pickup) {
  ChangeLockFile(lockFile, create, [&](platform::TIniFile& ini) {
    HoldPickupInLockFile(ini, source, cause, pickup);
    return true;
  });
}

void PutLockFileInPlace(const platform::TIniFile& content, std::unique_ptr<platform::TReplacingFile> prepared) {
  const std::string& lockFile = content.FileName();
  {
    std::lock_guard g(LockFileMutex());
    // A retry file of the book would take the change under its own name.
    if (prepared && !platform::PathExists(WithExtension(lockFile, kRetryExtension)) && prepared->CommitIfAbsent())
      return;
  }
  prepared.reset();
  ChangeLockFile(lockFile, true, [&](platform::TIniFile& ini) {
    for (const auto& section : content.ReadSections())
      for (const auto& key : content.ReadSection(section)) ini.WriteString(section, key, content.ReadString(section, key, ""));
    return true;
  });
}

bool SetLockFileState(const std::string& lockFile, const std::string& worker, const std::string& state) {
  const std::string written = WrittenState(state);
  return ChangeLockFile(lockFile, false, [&](platform::TIniFile& ini) {
    if (!ini.ValueExists(kWorkersSection, worker)) return false;
    if (ini.ValueExists(kStateSection, worker) && ReadRecordValue(ini, kStateSection, worker) == written) return false;
    WriteRecordValue(ini, kStateSection, worker, written);
    return true;
  });
}

bool ClearLockFileState(const std::string& lockFile, const std::string& worker) {
  return ChangeLockFile(lockFile, false, [&](platform::TIniFile& ini) {
    if (!ini.ValueExists(kStateSection, worker)) return false;
    ini.DeleteKey(kStateSection, worker);
    return true;
  });
}

}  // namespace varnor
