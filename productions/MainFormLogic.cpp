#include "MainFormLogic.h"

#include <cerrno>
#include <cmath>
#include <filesystem>

#include "XlsxExportUnit.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/TextCase.h"
#include "qzw/FDAC.h"

namespace productions {
namespace {

// What a failure that has no words of its own is called.
constexpr const char* kExportFailed = "Exporten misslyckades.";

}  // namespace

const char* const kProductionsSql =
    "select p.id as id, p.produced as produced, p.copies as copies, p.fromLibrary as fromLibrary, "
    "p.folder as folder, b.title as title, b.author as author, b.narrator as narrator, b.format as format, "
    "b.language as language, b.diskset as diskset, "
    "case when cast(b.duration as integer) > 0 then printf('%02d:%02d:%02d', cast(b.duration as integer) / 3600, "
    "(cast(b.duration as integer) % 3600) / 60, cast(b.duration as integer) % 60) else null end as duration, "
    "b.date as bookDate "
    "from productions p left join books b on b.id = p.id "
    "where date(p.produced) between :fromDate and :toDate "
    "order by p.produced, p.id";

const char* const kAnyProductionSql =
    "select exists (select 1 from productions where date(produced) between :fromDate and :toDate)";

std::string FindDatabase(const std::string& AProgramFolder) {
  namespace fs = std::filesystem;
  const fs::path start(platform::ExpandFileName(AProgramFolder));
  fs::path folder = start;
  for (int i = 0; i < 5; ++i) {
    const fs::path candidate = folder / kDatabaseSubPath;
    if (platform::FileExists(candidate.string())) return candidate.string();
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  return (start / kDatabaseSubPath).string();
}

std::string DefaultFileName(platform::TDateTime AFrom, platform::TDateTime ATo) {
  return platform::Format("Produktioner %s - %s.xlsx", {platform::FormatDateTime("yyyy-mm-dd", AFrom),
                                                        platform::FormatDateTime("yyyy-mm-dd", ATo)});
}

std::string WithXlsxExtension(const std::string& AFileName) {
  const std::string name = platform::ExtractFileName(AFileName);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && platform::SameText(name.substr(dot), ".xlsx")) return AFileName;
  return AFileName + ".xlsx";
}

void PreviousMonth(platform::TDateTime ADay, platform::TDateTime& AFirst, platform::TDateTime& ALast) {
  const platform::TDateTimeParts d = platform::DecodeDateTime(ADay);
  const int year = d.Month == 1 ? d.Year - 1 : d.Year;
  const int month = d.Month == 1 ? 12 : d.Month - 1;
  AFirst = platform::EncodeDateTime(year, month, 1);
  ALast = platform::EncodeDateTime(d.Year, d.Month, 1) - 1;
}

TMainFormLogic::TMainFormLogic(IMainFormView& AView, std::string AProgramFolder)
    : FView(AView), FProgramFolder(std::move(AProgramFolder)) {}

TMainFormLogic::~TMainFormLogic() { FormDestroy(); }

void TMainFormLogic::FormCreate() {
  platform::TDateTime first = 0, last = 0;
  PreviousMonth(platform::Date(), first, last);
  FView.SetFromDate(first);
  FView.SetToDate(last);
  try {
    OpenDatabase();
    FView.SetStatus(FDatabaseFileName);
  } catch (const std::exception& e) {
    DatabaseUnusable(e.what());
  }
}

void TMainFormLogic::DatabaseUnusable(const std::string& AMessage) {
  FConnection.reset();
  FView.SetExportEnabled(false);
  FView.SetStatus(AMessage);
  FView.ShowMessage(IMainFormView::TMessageKind::Error, AMessage);
}

void TMainFormLogic::FormDestroy() {
  if (FExport.joinable()) {
    // The walk ends at its next row; the workbook is then not written.
    if (FConnection) FConnection->Interrupt();
    FExport.join();
    FView.SetWaitCursor(false);
  }
  if (FConnection) FConnection->Close();
}

namespace {

// Reads the schema, which in write-ahead-log mode also opens the log and its index: a database
// that cannot be read fails here, not at the first export.
void ReadSchema(platform::TSqliteConnection& connection) {
  platform::TSqliteStatement st = connection.Prepare("select count(*) from sqlite_master");
  st.Step();
}

// Whether the file exists with something in it.
bool HasContent(const std::string& fileName) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(fileName, ec);
  return !ec && size > 0;
}

// The message for a database that was found but cannot be read: the engine's words, and for a
// file or its companions that cannot be opened, what the user can ask for.
std::string ReadFailure(const std::string& fileName, const platform::ESQLiteError& e) {
  const std::string name = platform::ExtractFileName(fileName);
  const std::string folder = platform::ExtractFileDir(fileName);
  std::string text = "Databasen går inte att läsa:\r\n" + fileName + "\r\n" + e.what();
  // The file itself is there: a missing file is one of its companions, which the advice names.
  if (e.SystemErrno() != 0 && e.SystemErrno() != ENOENT) text += " (" + platform::SysErrorMessage(e.SystemErrno()) + ")";
  if (e.PrimaryCode() != SQLITE_CANTOPEN && e.PrimaryCode() != SQLITE_READONLY) return text;
  if (!platform::PathExists(fileName + "-shm") && HasContent(fileName + "-wal"))
    return text + platform::Format(
                      "\r\n\r\nDe senaste ändringarna ligger i filen %s-wal bredvid den, och för att läsa dem måste "
                      "programmet skapa filen %s-shm i mappen %s. Be den som sköter Varnor om rätt att skriva i "
                      "mappen, eller om att starta och stoppa VarnorService en gång, så att databasen står för sig "
                      "själv.",
                      {name, name, folder});
  return text + platform::Format(
                    "\r\n\r\nProgrammet läser databasen tillsammans med filerna %s-wal och %s-shm bredvid den, och "
                    "skapar dem när de saknas. Be den som sköter Varnor om rätt att läsa de tre filerna och att skriva "
                    "i mappen %s.",
                    {name, name, folder});
}

}  // namespace

void TMainFormLogic::OpenDatabase() {
  FDatabaseFileName = FindDatabase(FProgramFolder);
  FImmutable = false;
  if (!platform::FileExists(FDatabaseFileName))
    throw platform::Exception("Hittar inte databasen:\r\n" + FDatabaseFileName);
  FConnection = std::make_unique<platform::TSqliteConnection>();
  try {
    FConnection->Open(FDatabaseFileName, /*readOnly=*/true, /*busyTimeoutMs=*/5000);
    ReadSchema(*FConnection);
  } catch (const platform::ESQLiteError& e) {
    // In write-ahead-log mode a reader needs the log's index file beside the database, and makes
    // it when it is missing, which a user who may not write the folder cannot. Without that file
    // no process has the database open (each one that has keeps it); with no changes in a log
    // beside it either, the file holds every row and can be read as it stands.
    if (!platform::PathExists(FDatabaseFileName + "-shm") && !HasContent(FDatabaseFileName + "-wal")) {
      try {
        FConnection->OpenImmutable(FDatabaseFileName);
        ReadSchema(*FConnection);
        FImmutable = true;
        return;
      } catch (const platform::ESQLiteError&) {
        // the first failure says more
      }
    }
    FConnection.reset();
    throw platform::Exception(ReadFailure(FDatabaseFileName, e));
  }
}

void TMainFormLogic::ExportClick() {
  try {
    StartExport();
  } catch (const std::exception& e) {
    ExportFailed(*e.what() ? e.what() : kExportFailed);
  }
}

void TMainFormLogic::StartExport() {
  if (!FConnection) return;
  if (FImmutable && platform::PathExists(FDatabaseFileName + "-shm")) {
    // The database was read as a file no one changes, and a process has opened it since (the
    // service started): read it as a shared database again.
    try {
      OpenDatabase();
    } catch (const std::exception& e) {
      DatabaseUnusable(e.what());
      return;
    }
  }
  const platform::TDateTime from = std::floor(FView.FromDate());
  const platform::TDateTime to = std::floor(FView.ToDate());
  if (from > to) {
    FView.ShowMessage(IMainFormView::TMessageKind::Warning,
                      "Från-datum måste vara samma som eller tidigare än till-datum.");
    FView.FocusFromDate();
    return;
  }

  const std::string fromText = platform::FormatDateTime("yyyy-mm-dd", from);
  const std::string toText = platform::FormatDateTime("yyyy-mm-dd", to);
  {
    qzw::TQZWQuery any;
    any.SetConnection(FConnection.get());
    any.SetSQL(kAnyProductionSql);
    any.SetParam(0, fromText);
    any.SetParam(1, toText);
    any.Open();
    const bool found = !any.Eof() && any.Fields(0).AsInteger() != 0;
    any.Close();
    if (!found) {
      FView.SetStatus("Inga produktioner i perioden.");
      FView.ShowMessage(IMainFormView::TMessageKind::Information,
                        "Det finns inga produktioner under den valda perioden.");
      return;
    }
  }

  const std::string folder = platform::JoinPath(FView.DocumentsFolder(), "Varnor");
  std::filesystem::create_directories(folder);
  const std::optional<std::string> chosen = FView.ChooseSaveFile(folder, DefaultFileName(from, to));
  if (!chosen) return;
  const std::string fileName = WithXlsxExtension(*chosen);

  platform::TSqliteConnection* connection = FConnection.get();
  FExport = std::thread([this, connection, fromText, toText, fileName] {
    int rows = 0;
    std::string error;
    try {
      // Rows are fetched as the export walks them, so memory stays flat for any period; the one
      // statement is one read, so the rows are those of its start.
      qzw::TQZWQuery query;
      query.SetConnection(connection);
      query.SetUnidirectional(true);
      query.SetSQL(kProductionsSql);
      query.SetParam(0, fromText);
      query.SetParam(1, toText);
      query.Open();
      rows = ExportDataSetToXlsx(&query, fileName, "Produktioner");
    } catch (const std::exception& e) {
      error = e.what();
      if (error.empty()) error = kExportFailed;
    }
    FView.RunOnMainThread([this, rows, fileName, error] { ExportDone(rows, fileName, error); });
  });
  // The worker's end reaches this thread through its event loop, so only after these.
  FView.SetWaitCursor(true);
  FView.SetExportEnabled(false);
}

void TMainFormLogic::ExportDone(int ARows, const std::string& AFileName, const std::string& AError) {
  if (!FExport.joinable()) return;  // stopped by FormDestroy
  FExport.join();
  FView.SetWaitCursor(false);
  FView.SetExportEnabled(true);
  // Disabling the button moved the focus on to "Stäng"; Return exports again, as before.
  FView.FocusExport();
  if (!AError.empty()) {
    ExportFailed(AError, AFileName);
    return;
  }
  const std::string status = platform::Format("%d rader exporterade till %s", {ARows, AFileName});
  FView.SetStatus(status, AFileName);
  if (FView.OpenInExcel() && !FView.OpenDocument(AFileName))
    FView.SetStatus(status + ". Det finns inget program som öppnar .xlsx-filer, så filen har inte öppnats.", AFileName);
}

void TMainFormLogic::ExportFailed(const std::string& AError, const std::string& AFileName) {
  FView.SetStatus(AError == kExportFailed ? AError : "Exporten misslyckades: " + AError, AFileName);
  FView.ShowMessage(IMainFormView::TMessageKind::Error, AError);
}

}  // namespace productions
