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

std::vector<std::string> DatabaseCandidates(const std::string& AProgramFolder) {
  namespace fs = std::filesystem;
  std::vector<std::string> candidates;
  fs::path folder(platform::ExpandFileName(AProgramFolder));
  for (int i = 0; i < 5; ++i) {
    candidates.push_back((folder / kDatabaseSubPath).string());
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  return candidates;
}

std::string FindDatabase(const std::string& AProgramFolder) {
  const std::vector<std::string> candidates = DatabaseCandidates(AProgramFolder);
  for (const std::string& candidate : candidates)
    if (platform::FileExists(candidate)) return candidate;
  return candidates.front();
}

std::optional<TWriteFailure> WriteFailure(const std::string& AFileName, const std::exception& AError) {
  int code = 0;
  std::string folder = platform::ExtractFileDir(AFileName);
  if (auto* fsError = dynamic_cast<const std::filesystem::filesystem_error*>(&AError)) {
    code = fsError->code().value();
    // The folder chosen, or one above it, cannot be made.
    const std::string text = platform::Format("Mappen %s kan inte skapas: %s.", {folder, platform::SystemReason(code)});
    return TWriteFailure{text, text, folder};
  }
  if (auto* created = dynamic_cast<const platform::EStreamError*>(&AError))
    code = created->ErrorCode();
  else if (auto* os = dynamic_cast<const platform::EOSError*>(&AError))
    code = os->ErrorCode();
  else
    return std::nullopt;
  const std::string text =
      platform::Format("Arbetsboken %s kan inte skrivas: %s.", {AFileName, platform::SystemReason(code)});
  TWriteFailure failure{text, text, AFileName};
  // The advice goes in the box only: in the status line it would crowd out the file and the reason.
  if (code == EACCES || code == EPERM || code == EROFS)
    failure.Message += platform::Format(
        " Välj en mapp som du får skriva i, eller be den som sköter datorn om rätt att skriva i mappen %s.", {folder});
  return failure;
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
    FView.SetStatus(FDatabaseFileName, FDatabaseFileName);
  } catch (const std::exception& e) {
    DatabaseUnusable(e);
  }
}

void TMainFormLogic::DatabaseUnusable(const std::exception& AError) {
  FConnection.reset();
  FView.SetExportEnabled(false);
  if (auto* unusable = dynamic_cast<const EDatabaseUnusable*>(&AError))
    FView.SetStatus(unusable->Status(), unusable->Path());
  else
    FView.SetStatus(AError.what());
  FView.ShowMessage(IMainFormView::TMessageKind::Error, AError.what());
}

void TMainFormLogic::StopExport() {
  if (!FExport.joinable()) return;
  // The walk ends at its next row, or does not begin, and a complete workbook is not put in place.
  FStopping = true;
  if (FConnection) FConnection->Interrupt();
  FExport.join();
  FView.SetWaitCursor(false);
}

void TMainFormLogic::FormDestroy() {
  StopExport();
  if (FConnection) FConnection->Close();
}

bool TMainFormLogic::CloseQuery() {
  if (!Exporting()) return true;
  if (!FView.Confirm("En export pågår. Vill du avbryta den och stänga fönstret?\r\n\r\n"
                     "Arbetsboken skrivs då inte."))
    return false;
  StopExport();
  return true;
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

// Why the engine could not read the database, in Swedish.
std::string EngineReason(const platform::ESQLiteError& e) {
  switch (e.PrimaryCode()) {
    case SQLITE_CANTOPEN: return "databasfilen eller filerna bredvid den kan inte öppnas";
    case SQLITE_READONLY: return "filerna bredvid databasen kan inte skrivas";
    case SQLITE_PERM:
    case SQLITE_AUTH: return "åtkomst nekad";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "databasen är låst av ett annat program";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "filen är ingen hel databas";
    case SQLITE_IOERR: return "läs- eller skrivfel på disken";
    case SQLITE_NOMEM: return "minnet räcker inte";
    default: return platform::Format("databasfel %d", {e.Code()});
  }
}

// The message for a database that was found but cannot be read: why, and for a file or its
// companions that cannot be opened, what the user can ask for. The status line gets the reason
// beside the path.
EDatabaseUnusable ReadFailure(const std::string& fileName, const platform::ESQLiteError& e) {
  const std::string name = platform::ExtractFileName(fileName);
  const std::string folder = platform::ExtractFileDir(fileName);
  std::string reason = EngineReason(e);
  // The file itself is there: a missing file is one of its companions, which the advice names.
  if (e.SystemErrno() != 0 && e.SystemErrno() != ENOENT) reason += " (" + platform::SystemReason(e.SystemErrno()) + ")";
  const std::string status = "Databasen går inte att läsa: " + fileName + ": " + reason + ".";
  const auto failure = [&](const std::string& text) { return EDatabaseUnusable(text, status, fileName); };
  std::string text = "Databasen går inte att läsa:\r\n" + fileName + "\r\n" + reason + ".";
  if (e.PrimaryCode() != SQLITE_CANTOPEN && e.PrimaryCode() != SQLITE_READONLY) return failure(text);
  if (!platform::PathExists(fileName + "-shm") && HasContent(fileName + "-wal"))
    return failure(text + platform::Format(
                      "\r\n\r\nDe senaste ändringarna ligger i filen %s-wal bredvid den, och för att läsa dem måste "
                      "programmet skapa filen %s-shm i mappen %s. Be den som sköter Varnor om rätt att skriva i "
                      "mappen, eller om att starta och stoppa VarnorService en gång, så att databasen står för sig "
                      "själv.",
                      {name, name, folder}));
  return failure(text + platform::Format(
                    "\r\n\r\nProgrammet läser databasen tillsammans med filerna %s-wal och %s-shm bredvid den, och "
                    "skapar dem när de saknas. Be den som sköter Varnor om rätt att läsa de tre filerna och att skriva "
                    "i mappen %s.",
                    {name, name, folder}));
}

}  // namespace

void TMainFormLogic::OpenDatabase() {
  FDatabaseFileName = FindDatabase(FProgramFolder);
  FImmutable = false;
  if (!platform::FileExists(FDatabaseFileName)) {
    // Every place searched, nearest first.
    std::string text = "Hittar inte databasen:";
    for (const std::string& candidate : DatabaseCandidates(FProgramFolder)) text += "\r\n" + candidate;
    const std::string folder = platform::ExpandFileName(FProgramFolder);
    throw EDatabaseUnusable(text, platform::Format("Hittar inte databasen %s i %s eller mapparna ovanför.",
                                                   {std::string(kDatabaseSubPath), folder}),
                            folder);
  }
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
    throw ReadFailure(FDatabaseFileName, e);
  }
}

void TMainFormLogic::ExportClick() {
  try {
    StartExport();
  } catch (const std::exception& e) {
    ExportFailed({*e.what() ? e.what() : kExportFailed, "", ""});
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
      DatabaseUnusable(e);
      return;
    }
  }
  const platform::TDateTime from = std::floor(FView.FromDate());
  const platform::TDateTime to = std::floor(FView.ToDate());
  if (from > to) {
    // The status line no longer speaks of an earlier period.
    FView.SetStatus(FDatabaseFileName, FDatabaseFileName);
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

  // Only where the save dialog starts: when it cannot be made, the dialog starts in the Documents
  // folder, and the folder the user picks is what counts.
  std::string folder = platform::JoinPath(FView.DocumentsFolder(), "Varnor");
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) folder = FView.DocumentsFolder();
  const std::optional<std::string> chosen = FView.ChooseSaveFile(folder, DefaultFileName(from, to));
  if (!chosen) return;
  const std::string fileName = WithXlsxExtension(*chosen);

  platform::TSqliteConnection* connection = FConnection.get();
  FStopping = false;
  FExport = std::thread([this, connection, fromText, toText, fileName, hold = FBeforeExportWalk,
                         placing = FBeforeExportPlacing] {
    int rows = 0;
    TWriteFailure error;
    try {
      if (hold) hold();
      if (FStopping) throw platform::Exception(kExportFailed);
      // Rows are fetched as the export walks them, so memory stays flat for any period; the one
      // statement is one read, so the rows are those of its start.
      qzw::TQZWQuery query;
      query.SetConnection(connection);
      query.SetUnidirectional(true);
      query.SetSQL(kProductionsSql);
      query.SetParam(0, fromText);
      query.SetParam(1, toText);
      query.Open();
      // A stop that came before the statement ran was not seen by the interrupt.
      if (FStopping) throw platform::Exception(kExportFailed);
      // A stop while the rows are written, or before the workbook takes its place, leaves none.
      rows = ExportDataSetToXlsx(&query, fileName, "Produktioner", {[this] { return FStopping.load(); }, placing});
    } catch (const std::exception& e) {
      error = WriteFailure(fileName, e).value_or(TWriteFailure{e.what(), "", fileName});
      if (error.Message.empty()) error.Message = kExportFailed;
    }
    FView.RunOnMainThread([this, rows, fileName, error] { ExportDone(rows, fileName, error); });
  });
  // The worker's end reaches this thread through its event loop, so only after these.
  FView.SetWaitCursor(true);
  FView.SetExportEnabled(false);
  FView.SetStatus(platform::Format("Exporterar till %s ...", {fileName}), fileName);
}

void TMainFormLogic::ExportDone(int ARows, const std::string& AFileName, const TWriteFailure& AError) {
  if (!FExport.joinable()) return;  // stopped by FormDestroy
  FExport.join();
  FView.SetWaitCursor(false);
  FView.SetExportEnabled(true);
  // Disabling the button moved the focus on, and another program may have been activated
  // meanwhile: the window is activated with the focus on the button, so Return exports again.
  FView.FocusExport();
  if (!AError.Message.empty()) {
    ExportFailed(AError);
    return;
  }
  const std::string status = ARows == 1 ? platform::Format("1 rad exporterad till %s", {AFileName})
                                        : platform::Format("%d rader exporterade till %s", {ARows, AFileName});
  FView.SetStatus(status, AFileName);
  if (FView.OpenInExcel() && !FView.OpenDocument(AFileName))
    FView.SetStatus(status + ". Det finns inget program som öppnar .xlsx-filer, så filen har inte öppnats.", AFileName);
}

void TMainFormLogic::ExportFailed(const TWriteFailure& AError) {
  const std::string& said = AError.Status.empty() ? AError.Message : AError.Status;
  FView.SetStatus(said == kExportFailed ? said : "Exporten misslyckades: " + said, AError.Path);
  FView.ShowMessage(IMainFormView::TMessageKind::Error, AError.Message);
}

}  // namespace productions
