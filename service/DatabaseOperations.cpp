// The data module's further operations: storing a film, sending a stored book or film back into
// production, queueing tasks, the due tasks, and the call by name over the public operations.
// None of them takes DatabaseLock.
#include <cmath>
#include <filesystem>

#include "RMF.h"
#include "VarnorDataModuleUnit.h"
#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/FileContent.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/TextCase.h"
#include "qzw/Log.h"
#include "qzw/Misc.h"
#include "qzw/TypesHelpers.h"

using platform::Variant;
using qzw::Log;

namespace varnor {
namespace {

// "insert or replace" makes a second AddMovie with an id already stored overwrite that row. The
// type is fixed to 'MOVIE', and the duration arrives as whole seconds from DurationSeconds.
const char* const kPostMovieSql =
    "insert or replace into [books] ([id], [title], [author], [duration], [type], [isofiles], [rmf]) "
    "values (:id, :title, :author, :duration, 'MOVIE', :isofiles, :rmf)";
// Used by ProduceBook and ProduceMovie through qzw::ForEach. An id with no row makes either of
// them do nothing, without error.
const char* const kSelectBookSql = "select * from books where id = :id";
const char* const kAddTaskSql =
    "insert into [tasks] ([id], [command], [params], [runAt], [dependsOn]) "
    "values (:id, :command, :params, :runAt, :dependsOn)";
// A task is due when it is not performed, its runAt is null or not after :now, and its dependsOn
// is null or names no unperformed task. A dependsOn naming an id absent from the table therefore
// counts as met.
const char* const kTasksToExecuteSql =
    "select [id], [command], [params], [runAt], [performed], [status], [dependsOn] from [tasks] "
    "where [performed] is null and coalesce([runAt], :now) <= :now "
    "and ([dependsOn] is null or [dependsOn] not in (select [id] from [tasks] where [performed] is null))";

// A playing time (a time of day, or more than a day) as the whole seconds the records store.
std::int64_t DurationSeconds(platform::TDateTime ADuration) {
  // TDateTime counts days, so seconds are days times 86400. For example, 0.5 gives 43200 and 1.25
  // gives 108000. A value TryRoundToInt64 cannot round becomes an EConvertError naming the value.
  std::int64_t seconds = 0;
  if (!platform::TryRoundToInt64(ADuration * 86400.0, seconds))
    throw platform::EConvertError("'" + platform::FloatToStrGeneral(ADuration) + "' is not a valid playing time");
  return seconds;
}

// The last part of a stored image name (after the last "/" or "\"), or "" when that is no
// name of a file of its own (empty, "." or "..").
std::string ImageName(std::string_view text) {
  // Both separators count. For example, "C:\lib\a.iso" gives "a.iso", while "lib/" and "lib/.."
  // give "".
  const std::size_t cut = text.find_last_of("/\\");
  std::string name(cut == std::string_view::npos ? text : text.substr(cut + 1));
  if (name == "." || name == "..") return {};
  return name;
}

// Cuts at the first CR or LF; text without one comes back whole. ProduceBook uses only the first
// line of a multi-line isofiles value.
std::string FirstLine(std::string_view text) { return std::string(text.substr(0, text.find_first_of("\r\n"))); }

// The image's RMF file: the name with ".rmf" in place of its extension.
std::string RMFFileName(const std::string& image) {
  // The dot is looked for in the file name only, so dots in folder names never count.
  const std::string name = platform::ExtractFileName(image);
  const std::size_t dot = name.rfind('.');
  // For example, "book.iso" gives "book.rmf", "a.b.iso" gives "a.b.rmf", and "book" gives
  // "book.rmf". A leading dot is no extension, so ".iso" gives ".iso.rmf".
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return platform::JoinPath(platform::ExtractFileDir(image), stem + ".rmf");
}

[[noreturn]] void CannotConvert(const Variant& v, const char* to) {
  throw platform::EConvertError("Could not convert variant of type (" + std::to_string(v.VarType()) +
                                ") into type (" + to + ")");
}

std::string ArgString(const Variant& v) { return v.ToString(); }

// A boolean gives -1 for true and 0 for false. A float is rounded by TryRoundToInt64, and a string
// must parse as an integer. Any other kind, or a failed conversion, throws EConvertError.
std::int64_t ArgInteger(const Variant& v) {
  if (v.IsInteger() || v.IsBoolean()) return v.IsBoolean() ? (v.AsBoolean() ? -1 : 0) : v.AsInt64();
  std::int64_t i = 0;
  if (v.IsFloat()) {
    if (platform::TryRoundToInt64(v.AsDouble(), i)) return i;
    CannotConvert(v, "Integer");
  }
  if (v.IsString() && platform::TryStrToInt64(v.AsString(), i)) return i;
  CannotConvert(v, "Integer");
}

bool ArgBoolean(const Variant& v) {
  if (v.IsBoolean()) return v.AsBoolean();
  // Any non-zero number is true. For strings only "true" and "false" in any letter case are
  // accepted, so "1" as text throws.
  if (v.IsInteger() || v.IsFloat()) return v.AsDouble() != 0;
  if (v.IsString() && platform::SameText(v.AsString(), "true")) return true;
  if (v.IsString() && platform::SameText(v.AsString(), "false")) return false;
  CannotConvert(v, "Boolean");
}

platform::TDateTime ArgDateTime(const Variant& v) {
  // Only a number is taken as a date (days); a date written as text throws.
  if (v.IsFloat() || v.IsInteger()) return v.AsDouble();
  CannotConvert(v, "Date");
}

platform::TGUID ArgGUID(const Variant& v) {
  platform::TGUID g;
  // Only a string that TryStringToGUID accepts; an empty value throws rather than meaning no
  // dependency.
  if (v.IsString() && platform::TryStringToGUID(v.AsString(), g)) return g;
  CannotConvert(v, "TGUID");
}

// A list argument: a text gives its lines, the empty value no element.
std::vector<std::string> ArgList(const Variant& v) {
  // Lines end at CR, LF or CRLF, and a final line break adds no empty element. An empty line
  // inside does: "a\r\nb\n\nc\r\n" gives "a", "b", "", "c". This reverses AddTask's joining for
  // parameters without line breaks.
  std::vector<std::string> list;
  if (v.IsEmpty() || v.IsNull()) return list;
  std::string text = v.ToString();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      if (start < text.size()) list.push_back(text.substr(start));
      break;
    }
    list.push_back(text.substr(start, end - start));
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return list;
}

}  // namespace

void TVarnorDataModule::AddMovie(const std::string& AIdentity, const std::string& ATitle, const std::string& AAuthor,
                                 platform::TDateTime ADuration, const std::string& AFileName) {
  Log().EnterMethod(this, "AddMovie");
  qzw::TExitMethod exitLine("AddMovie");
  platform::TSqliteConnection* connection = nullptr;
  // Any failure, including from Connection() itself, is rolled back where a connection was
  // obtained, and logged but not rethrown. Callers, the "AddMovie" verb too, never see it fail.
  try {
    connection = &Connection();
    connection->StartTransaction();
    const std::string rmf =
        TRMF::Create()->SetId(AIdentity)->SetTitle(ATitle)->SetAuthor(AAuthor)->SetDuration(ADuration)->SetISOFile(
            AFileName)->AsString();
    auto st = connection->Prepare(kPostMovieSql);
    st.Bind(":id", Variant(AIdentity));
    st.Bind(":title", Variant(ATitle));
    st.Bind(":author", Variant(AAuthor));
    st.Bind(":duration", Variant(DurationSeconds(ADuration)));
    st.Bind(":isofiles", Variant(AFileName));
    st.Bind(":rmf", Variant(rmf));
    st.Execute();
    connection->Commit();
  } catch (...) {
    if (connection) connection->Rollback();
    Log().Send("AddMovie", std::current_exception(), false);
  }
}

void TVarnorDataModule::ProduceBook(const std::string& AId, int ACopies) {
  // Each row for the id is handled on its own. A row whose image is missing from the library
  // folder is logged and skipped without an exception.
  qzw::IQZWDataSet ds = qzw::OpenQuery(Connection(), kSelectBookSql, {Variant(AId)});
  qzw::ForEach(ds, [&](const qzw::IQZWDataSet& book) {
    const qzw::TQZWQuery& q = book->DataSet();
    const std::string name = ImageName(FirstLine(q.AsString("isofiles")));
    const std::string source = platform::JoinPath(LibraryFolder(), name);
    if (name.empty() || !platform::FileExists(source)) {
      // Meant for a person at the screen; a service has none and only logs it.
      Log().Send("Bokfilen för " + q.AsString("title") + " kunde inte hittas");
      return;
    }
    const std::string targetImage = platform::JoinPath(BooksFolder(), name);
    const std::string targetRMF = RMFFileName(targetImage);
    // The image is copied into the books folder before the RMF beside it is written.
    qzw::CopyFile(source, targetImage, false, false);

    platform::TIniFile ini;
    // The stored RMF text is the starting point, so its sections and keys stay unless overwritten
    // below.
    ini.SetText(q.AsString("rmf"));
    // Only a row without a stored RMF gets its metadata from the row's columns.
    if (q.IsNull("rmf")) {
      ini.WriteString(kMergeMetaData, "dc:identifier", q.AsString("id"));
      ini.WriteString(kMergeMetaData, "dc:title", q.AsString("title"));
      ini.WriteString(kMergeMetaData, "dc:creator", q.AsString("author"));
      ini.WriteString(kMergeMetaData, "dc:publisher", "VOR");
      ini.WriteString(kMergeMetaData, "ncc:narrator", q.AsString("narrator"));
    }
    ini.WriteInteger(kDDP, "copies", ACopies);
    const std::string type = q.AsString("type");
    // A type other than AUDIO or MOVIE writes no mediaType, so any value in the stored RMF stays.
    if (type == "AUDIO") ini.WriteString(kDDP, "mediaType", "CDR");
    if (type == "MOVIE") ini.WriteString(kDDP, "mediaType", "DVDR");
    ini.WriteString(kDDP, "FromLibrary", "1");
    // Written whole under a name the books-folder source does not match, then renamed into place.
    platform::WriteFileReplacing(targetRMF, ini.GetText());
  });
}

void TVarnorDataModule::ProduceMovie(const std::string& AId, const std::string& AISOFileName, int ACopies) {
  qzw::IQZWDataSet ds = qzw::OpenQuery(Connection(), kSelectBookSql, {Variant(AId)});
  qzw::ForEach(ds, [&](const qzw::IQZWDataSet& film) {
    const qzw::TQZWQuery& q = film->DataSet();
    // A blank argument falls back to the stored isofiles value. Unlike ProduceBook, that whole
    // value is used, not its first line.
    const std::string path = qzw::IsEmpty(qzw::Trim(AISOFileName)) ? q.AsString("isofiles") : AISOFileName;
    const std::string name = ImageName(path);
    // Unlike ProduceBook, a missing name or file throws instead of being logged.
    if (qzw::IsEmpty(qzw::Trim(path)) || name.empty())
      throw platform::Exception("Skivavbildningsfilen inte angiven");
    if (!platform::FileExists(path)) throw platform::Exception("Skivavbildningsfilen finns inte: " + path);
    const std::string targetImage = platform::JoinPath(BooksFolder(), name);
    std::error_code ec;
    // Errors are ignored here; a books folder that still does not exist then makes CopyFile fail.
    std::filesystem::create_directories(BooksFolder(), ec);
    qzw::CopyFile(path, targetImage, true, false);
    TRMF::Create()
        ->SetId(q.AsString("id"))
        ->SetTitle(q.AsString("title"))
        ->SetAuthor(q.AsString("author"))
        ->SetDuration(static_cast<double>(q.AsInteger("duration")) / 86400.0)
        ->SetType(TRMFType::Video)
        ->SetISOFile(AISOFileName)
        ->SetCopies(ACopies)
        ->WriteToFile(RMFFileName(targetImage));
  });
}

void TVarnorDataModule::AddTask(const std::string& ATask, const std::vector<std::string>& AParams,
                                platform::TDateTime ARunAt, const platform::TGUID& ADependsOn) {
  std::string params;
  // Each parameter is followed by CRLF: {"a", "b"} is stored as "a\r\nb\r\n", and an empty list as
  // "".
  for (const std::string& p : AParams) params += p + "\r\n";
  auto st = Connection().Prepare(kAddTaskSql);
  st.Bind(":id", Variant(platform::GUIDToString(platform::NewGuid())));
  st.Bind(":command", Variant(ATask));
  st.Bind(":params", Variant(params));
  st.Bind(":runAt", Variant::FromDate(ARunAt));
  st.Bind(":dependsOn",
          ADependsOn == platform::TGUID{} ? Variant::Null() : Variant(platform::GUIDToString(ADependsOn)));
  st.Execute();
}

void TVarnorDataModule::AddTask(const std::string& ATask, const std::vector<std::string>& AParams,
                                platform::TDateTime ARunAt) {
  AddTask(ATask, AParams, ARunAt, platform::TGUID{});
}

void TVarnorDataModule::AddTask(const std::string& ATask, const std::vector<std::string>& AParams) {
  // runAt is the current time, so the task is due at the next read of the due tasks.
  AddTask(ATask, AParams, platform::Now(), platform::TGUID{});
}

qzw::TQZWQuery& TVarnorDataModule::qryGetTasksToExecute() {
  // The query is built once and kept. Its parameter is set to the current time on every call, so
  // each open sees the tasks due by then.
  if (!FqryGetTasksToExecute) {
    auto q = std::make_unique<qzw::TQZWQuery>();
    q->SetConnection(&Connection());
    q->SetSQL(kTasksToExecuteSql);
    FqryGetTasksToExecute = std::move(q);
  }
  FqryGetTasksToExecute->SetParam(0, Variant::FromDate(platform::Now()));
  return *FqryGetTasksToExecute;
}

const std::vector<qzw::TQZWMethod>& TVarnorDataModule::Operations() {
  // Built on the first call and reused. The lambdas capture this, so the table is valid only while
  // the data module lives.
  if (!FOperations.empty()) return FOperations;
  using Args = std::vector<Variant>;
  // Only the Kind of an AddBook result reaches the caller, as its integer value.
  const auto result = [](const TAddBookResult& r) { return Variant(static_cast<int>(r.Kind)); };
  // One name may appear with several argument counts, as AddBook and AddTask do. Arguments are
  // converted by the Arg helpers before the operation runs, so a bad argument throws EConvertError
  // and nothing is done.
  FOperations = {
      {"LibraryFolder", 0, [this](const Args&) { return Variant(LibraryFolder()); }},
      {"BooksFolder", 0, [this](const Args&) { return Variant(BooksFolder()); }},
      {"MoviesFolder", 0, [this](const Args&) { return Variant(MoviesFolder()); }},
      {"DatabaseFileName", 0, [this](const Args&) { return Variant(DatabaseFileName()); }},
      {"AddBook", 3,
       [this, result](const Args& a) {
         return result(AddBook(ArgString(a[0]), ArgString(a[1]), ArgBoolean(a[2])));
       }},
      {"AddBook", 13,
       [this, result](const Args& a) {
         return result(AddBook(ArgString(a[0]), ArgString(a[1]), ArgString(a[2]), ArgString(a[3]), ArgString(a[4]),
                               ArgString(a[5]), ArgString(a[6]), ArgString(a[7]), ArgString(a[8]),
                               ArgInteger(a[9]), ArgDateTime(a[10]), ArgString(a[11]), ArgBoolean(a[12])));
       }},
      {"AddProduction", 4,
       [this](const Args& a) {
         AddProduction(ArgString(a[0]), static_cast<int>(ArgInteger(a[1])), ArgBoolean(a[2]), ArgString(a[3]));
         // Operations without a result answer with an empty Variant.
         return Variant();
       }},
      {"AddMovie", 5,
       [this](const Args& a) {
         AddMovie(ArgString(a[0]), ArgString(a[1]), ArgString(a[2]), ArgDateTime(a[3]), ArgString(a[4]));
         return Variant();
       }},
      {"ProduceBook", 2,
       [this](const Args& a) {
         ProduceBook(ArgString(a[0]), static_cast<int>(ArgInteger(a[1])));
         return Variant();
       }},
      {"ProduceMovie", 3,
       [this](const Args& a) {
         ProduceMovie(ArgString(a[0]), ArgString(a[1]), static_cast<int>(ArgInteger(a[2])));
         return Variant();
       }},
      {"AddTask", 4,
       [this](const Args& a) {
         AddTask(ArgString(a[0]), ArgList(a[1]), ArgDateTime(a[2]), ArgGUID(a[3]));
         return Variant();
       }},
      {"AddTask", 3,
       [this](const Args& a) {
         AddTask(ArgString(a[0]), ArgList(a[1]), ArgDateTime(a[2]));
         return Variant();
       }},
      {"AddTask", 2,
       [this](const Args& a) {
         AddTask(ArgString(a[0]), ArgList(a[1]));
         return Variant();
       }},
  };
  return FOperations;
}

Variant TVarnorDataModule::Verb(const std::string& AVerb, const std::vector<Variant>& AArguments) {
  // Looks the verb and its arguments up in the table from Operations(), which is built on first
  // use.
  return qzw::TQZWDataModuleHelper::InvokeMethod(Operations(), AVerb, AArguments);
}

Variant TVarnorDataModule::Verb(const std::string& AVerb) { return Verb(AVerb, {}); }

}  // namespace varnor
