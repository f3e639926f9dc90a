// The book and production records of the data module: AddBook (from an RMF file or from the
// book's fields) and AddProduction. Both write under DatabaseLock, log every failure and raise
// nothing to their callers. HandOverProducers reads the hand-overs that AddProduction records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "VarnorDataModuleUnit.h"
#include "RMF.h"
#include "platform/Encoding.h"
#include "platform/Exception.h"
#include "platform/FileContent.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Guid.h"
#include "platform/IniFile.h"
#include "platform/MoveFile.h"
#include "platform/Text.h"
#include "qzw/IniLoader.h"
#include "qzw/Log.h"
#include "qzw/Misc.h"
#include "qzw/TypesHelpers.h"

using platform::Variant;
using qzw::Log;

namespace varnor {
namespace {

constexpr int kAddBookAttempts = 5;
constexpr std::uint32_t kAddBookPauseMs = 2000;

// The books upsert: a new identifier is inserted with `deleted` false; a known one gets the new
// values, keeps its image name and size when none are given, and is undeleted only by a write
// that brings an image.
const char* const kAddBookSql =
    "INSERT INTO [books] ([id], [title], [author], [narrator], [description], [duration], [diskset], [format], "
    "[date], [language], [type], [rmf], [added], [isofiles], [size], [deleted]) "
    "VALUES (:id, :title, :author, :narrator, :description, :duration, :diskset, :format, "
    ":date, :language, :type, :rmf, :added, :isofiles, :size, 0) "
    "ON CONFLICT ([id]) DO UPDATE SET "
    "[title] = excluded.[title], [author] = excluded.[author], [narrator] = excluded.[narrator], "
    "[description] = excluded.[description], [duration] = excluded.[duration], "
    "[diskset] = excluded.[diskset], [format] = excluded.[format], [date] = excluded.[date], "
    "[language] = excluded.[language], [type] = excluded.[type], [rmf] = excluded.[rmf], "
    "[added] = excluded.[added], "
    "[isofiles] = coalesce(excluded.[isofiles], [books].[isofiles]), "
    "[size] = coalesce(excluded.[size], [books].[size]), "
    "[deleted] = CASE WHEN excluded.[isofiles] IS NULL THEN coalesce([books].[deleted], 0) ELSE 0 END";

const char* const kAddProductionSql =
    "INSERT INTO [productions] ([id], [produced], [copies], [fromLibrary], [folder]) "
    "VALUES (:id, :produced, :copies, :fromLibrary, :folder)";
// The same once per hand-over: nothing when the hand-over has its row already.
const char* const kAddHandedOverProductionSql =
    "INSERT INTO [productions] ([id], [produced], [copies], [fromLibrary], [folder]) "
    "SELECT :id, :produced, :copies, :fromLibrary, :folder "
    "WHERE NOT EXISTS (SELECT 1 FROM [handovers] WHERE [job] = :job AND [producer] = :producer)";
const char* const kAddHandOverSql = "INSERT OR IGNORE INTO [handovers] ([job], [producer]) VALUES (:job, :producer)";
const char* const kHandOverProducersSql = "SELECT [producer] FROM [handovers] WHERE [job] = :job";

// Reads an unsigned decimal number of `minDigits` to `maxDigits` digits at `pos`.
bool ReadNumber(std::string_view text, std::size_t& pos, std::size_t minDigits, std::size_t maxDigits, int& value) {
  std::size_t end = pos;
  while (end < text.size() && end - pos < maxDigits && text[end] >= '0' && text[end] <= '9') ++end;
  if (end - pos < minDigits) return false;
  std::from_chars(text.data() + pos, text.data() + end, value);
  pos = end;
  return true;
}

bool ReadChar(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// A playing time in the regional long time form, hours:minutes[:seconds[.milliseconds]], as
// whole seconds. Hours may exceed 23: talking books often run longer than a day.
std::optional<std::int64_t> ReadDuration(std::string_view text) {
  text = platform::TrimView(text);
  std::size_t pos = 0;
  int hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
  if (!ReadNumber(text, pos, 1, 6, hours) || !ReadChar(text, pos, ':') || !ReadNumber(text, pos, 1, 2, minutes))
    return std::nullopt;
  if (ReadChar(text, pos, ':')) {
    if (!ReadNumber(text, pos, 1, 2, seconds)) return std::nullopt;
    if (ReadChar(text, pos, '.') && !ReadNumber(text, pos, 1, 3, milliseconds)) return std::nullopt;
  }
  if (pos != text.size() || minutes > 59 || seconds > 59) return std::nullopt;
  return std::int64_t{hours} * 3600 + minutes * 60 + seconds;
}

// A date in the regional short date form yyyy-MM-dd (month and day may have one digit).
std::optional<platform::TDateTime> ReadDate(std::string_view text) {
  text = platform::TrimView(text);
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0;
  if (!ReadNumber(text, pos, 4, 4, year) || !ReadChar(text, pos, '-') || !ReadNumber(text, pos, 1, 2, month) ||
      !ReadChar(text, pos, '-') || !ReadNumber(text, pos, 1, 2, day) || pos != text.size() ||
      !platform::IsValidDate(year, month, day))
    return std::nullopt;
  return platform::EncodeDateTime(year, month, day);
}

// The whole text of an RMF file as UTF-8, decoded by the INI loader's rule. A missing file raises
// EFOpenError.
std::string ReadRMFText(const std::string& fileName) {
  std::optional<std::string> bytes = platform::ReadFileBytes(fileName);
  if (!bytes)
    throw platform::EFOpenError(
        platform::Format("Cannot open file \"%s\". %s", {fileName, platform::SysErrorMessage(ENOENT)}));
  return qzw::DecodeIniText(*bytes);
}

// The image file's size in bytes.
std::int64_t ImageSize(const std::string& fileName) {
  struct stat st;
  if (::stat(fileName.c_str(), &st) != 0) platform::RaiseLastOSError();
  return static_cast<std::int64_t>(st.st_size);
}

// Raises EOSError for a library folder that refuses the copy, naming the folder.
[[noreturn]] void RaiseLibraryError(const std::string& folder, int code) {
  throw platform::EOSError(
      platform::Format("the image library folder %s cannot be written: %s", {folder, platform::SysErrorMessage(code)}),
      code);
}

// Copies the image into the library under the given name without ever replacing a file there:
// the bytes go to a hidden temporary name in the library folder, which is then renamed to the
// target only when no file of that name exists. A file already in the library with the same bytes
// is this image filed before (a job resumed after a restart) and stays as it is; any other raises
// EOSError (EEXIST) and stays untouched. A folder that cannot take the copy raises EOSError naming
// the folder.
void CopyImageNoReplace(const std::string& source, const std::string& target) {
  if (platform::PathExists(target)) {
    if (platform::SameFileContent(source, target)) return;
    platform::RaiseLastOSError(EEXIST);
  }
  // A book's image: a link in the books folder brings no other file into the library.
  int error = 0;
  struct stat st;
  platform::TFd in = platform::OpenRegularFile(source, O_NOFOLLOW, error, &st);
  if (!in) platform::RaiseLastOSError(error);

  const std::string folder = platform::ExtractFileDir(target);
  const std::string temp = platform::JoinPath(folder, "." + platform::ExtractFileName(target) + "." +
                                                          platform::GUIDToString(platform::NewGuid()).substr(1, 8) +
                                                          ".tmp");
  platform::TFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out) RaiseLibraryError(folder, errno);
  int err = platform::CopyFileData(in.Get(), out.Get(), static_cast<std::uint64_t>(st.st_size));
  if (!err && ::fsync(out.Get()) != 0) err = errno;
  if (int closeErr = out.Close(); !err) err = closeErr;
  bool renaming = false;
  if (!err) {
    renaming = true;
    err = platform::MoveFileNoReplace(temp, target);
  }
  if (err) {
    ::unlink(temp.c_str());
    if (err == ENODATA) throw platform::EStreamError("Stream read error");
    if ((renaming && err != EEXIST) || err == ENOSPC || err == EDQUOT) RaiseLibraryError(folder, err);
    platform::RaiseLastOSError(err);
  }
}

Variant TextOrNull(const std::string& value, bool isNull) { return isNull ? Variant::Null() : Variant(value); }

// The exception line of a failed attempt. A book filed in the library reports its failure with the
// job's Error, so the line details it beside the Error, out of the system log; the book record of
// a publisher's job has no other report.
void LogAddBookFailure(std::exception_ptr e, bool filing) {
  if (filing)
    Log().SendErrorDetail("AddBook", e);
  else
    Log().Send("AddBook", e, false);
}

}  // namespace

TAddBookResult TVarnorDataModule::AddBook(const std::string& ARMFFileName, const std::string& AISOFileName,
                                          bool ACopyISOFile) {
  try {
    const platform::TIniFile ini = qzw::ReadIniFile(ARMFFileName);
    const auto key = [&ini](const char* name) { return qzw::Trim(ini.ReadString(kMergeMetaData, name, "")); };
    const std::int64_t duration = ReadDuration(ini.ReadString(kMergeMetaData, "ncc:totalTime", "")).value_or(0);
    const std::string identity = key("dc:identifier");
    const std::string title = key("dc:title");
    const std::string description = key("dc:description");
    const std::string author = key("dc:creator");
    const std::string narrator = key("ncc:narrator");
    const std::string set = qzw::Trim(qzw::Replace(ini.ReadString(kMergeMetaData, "ncc:setInfo", ""), "of", "av"));
    const std::string format = key("dc:format");
    const std::string language = key("dc:language");
    const platform::TDateTime date = ReadDate(ini.ReadString(kMergeMetaData, "dc:date", "")).value_or(0);
    return AddBook(identity, title, description, author, narrator, set, format, language, ARMFFileName, duration,
                   date, AISOFileName, ACopyISOFile);
  } catch (...) {
    LogAddBookFailure(std::current_exception(), ACopyISOFile);
    return {TAddBookResult::Failed, platform::ExceptionMessage(std::current_exception())};
  }
}

TAddBookResult TVarnorDataModule::AddBook(const std::string& AIdentity, const std::string& ATitle,
                                          const std::string& ADescription, const std::string& AAuthor,
                                          const std::string& ANarrator, const std::string& ASet,
                                          const std::string& AFormat, const std::string& ALanguage,
                                          const std::string& ARMFFileName, std::int64_t ADuration,
                                          platform::TDateTime ADate, const std::string& AISOFileName,
                                          bool ACopyISOFile) {
  auto trace = Log().Trace(this, "AddBook");
  if (qzw::IsEmpty(ATitle)) return {TAddBookResult::NothingToStore, ""};

  std::string cause;
  std::lock_guard lock(DatabaseLock());
  const bool stored = qzw::Retry(kAddBookAttempts, kAddBookPauseMs, [&](int attempt, bool& done) {
    platform::TSqliteConnection* connection = nullptr;
    try {
      connection = &Connection();
      connection->StartTransaction();
      auto st = connection->Prepare(kAddBookSql);
      st.Bind(":id", Variant(AIdentity));
      st.Bind(":title", Variant(ATitle));
      st.Bind(":author", Variant(AAuthor));
      st.Bind(":narrator", Variant(ANarrator));
      st.Bind(":description", Variant(ADescription));
      st.Bind(":duration", Variant(ADuration));
      st.Bind(":diskset", Variant(ASet));
      st.Bind(":format", Variant(AFormat));
      st.Bind(":date", Variant(platform::FormatDateTime("yyyy-mm-dd", ADate)));
      st.Bind(":language", Variant(ALanguage));
      st.Bind(":type", Variant(!AIdentity.empty() && AIdentity[0] == 'C' ? "AUDIO" : "MOVIE"));
      st.Bind(":rmf", Variant(ReadRMFText(ARMFFileName)));
      st.Bind(":added", Variant(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now())));
      st.Bind(":isofiles", TextOrNull(platform::ExtractFileName(AISOFileName), !ACopyISOFile));
      st.Bind(":size", ACopyISOFile ? Variant(ImageSize(AISOFileName)) : Variant::Null());
      st.Execute();
      connection->Commit();

      if (ACopyISOFile) {
        CopyImageNoReplace(AISOFileName, platform::JoinPath(LibraryFolder(), platform::ExtractFileName(AISOFileName)));
        Log().Send("Book was added successfully");
      } else {
        Log().Send("Book metadata was stored successfully");
      }
      done = true;
    } catch (...) {
      if (connection) connection->Rollback();
      cause = platform::ExceptionMessage(std::current_exception());
      LogAddBookFailure(std::current_exception(), ACopyISOFile);
      Log().Send("Attempt", Variant(attempt));
      Log().Send("Id", Variant(AIdentity));
      Log().Send("Name", Variant(ATitle));
    }
  });
  if (stored) return {TAddBookResult::Stored, ""};
  return {TAddBookResult::Failed, cause};
}

void TVarnorDataModule::AddProduction(const std::string& AId, int ACopies, bool AFromLibrary,
                                      const std::string& AFolder) {
  AddProduction(AId, ACopies, AFromLibrary, AFolder, "", "");
}

void TVarnorDataModule::AddProduction(const std::string& AId, int ACopies, bool AFromLibrary,
                                      const std::string& AFolder, const std::string& AJobNo,
                                      const std::string& AProducerId) {
  Log().Send("Adding production record", Variant(AId));
  const bool once = !AJobNo.empty();
  platform::TSqliteConnection* connection = nullptr;
  try {
    std::lock_guard lock(DatabaseLock());
    connection = &Connection();
    if (once) connection->StartTransaction();
    auto st = connection->Prepare(once ? kAddHandedOverProductionSql : kAddProductionSql);
    st.Bind(":id", Variant(AId));
    st.Bind(":produced", Variant(platform::FormatDateTime("yyyy-mm-dd", platform::Date())));
    st.Bind(":copies", Variant(ACopies));
    st.Bind(":fromLibrary", Variant(AFromLibrary));
    st.Bind(":folder", TextOrNull(AFolder, qzw::IsEmpty(AFolder)));
    if (once) {
      st.Bind(":job", Variant(AJobNo));
      st.Bind(":producer", Variant(AProducerId));
    }
    st.Execute();
    if (once) {
      auto handOver = connection->Prepare(kAddHandOverSql);
      handOver.Bind(":job", Variant(AJobNo));
      handOver.Bind(":producer", Variant(AProducerId));
      handOver.Execute();
      connection->Commit();
    }
  } catch (...) {
    if (connection && once) connection->Rollback();
    Log().Send("AddProduction", std::current_exception(), false);
    Log().Send("Misslyckades lägga till produktionsport för id", Variant(AId));
  }
}

std::vector<std::string> TVarnorDataModule::HandOverProducers(const std::string& AJobNo) {
  auto st = Connection().Prepare(kHandOverProducersSql);
  st.Bind(":job", Variant(AJobNo));
  std::vector<std::string> producers;
  while (st.Step()) producers.push_back(st.ColumnText(0));
  return producers;
}

}  // namespace varnor
