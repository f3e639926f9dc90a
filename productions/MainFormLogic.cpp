#include "MainFormLogic.h"

#include <cmath>
#include <filesystem>

#include "XlsxExportUnit.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/TextCase.h"
#include "qzw/FDAC.h"

namespace productions {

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
    FConnection.reset();
    FView.SetExportEnabled(false);
    FView.SetStatus(e.what());
    FView.ShowMessage(IMainFormView::TMessageKind::Error, e.what());
  }
}

void TMainFormLogic::FormDestroy() {
  if (FConnection) FConnection->Close();
}

void TMainFormLogic::OpenDatabase() {
  FDatabaseFileName = FindDatabase(FProgramFolder);
  if (!platform::FileExists(FDatabaseFileName))
    throw platform::Exception("Hittar inte databasen:\r\n" + FDatabaseFileName);
  FConnection = std::make_unique<platform::TSqliteConnection>();
  FConnection->Open(FDatabaseFileName, /*readOnly=*/true, /*busyTimeoutMs=*/5000);
}

void TMainFormLogic::ExportClick() {
  if (!FConnection) return;
  const platform::TDateTime from = std::floor(FView.FromDate());
  const platform::TDateTime to = std::floor(FView.ToDate());
  if (from > to) {
    FView.ShowMessage(IMainFormView::TMessageKind::Warning,
                      "Från-datum måste vara samma som eller tidigare än till-datum.");
    FView.FocusFromDate();
    return;
  }

  // Rows are fetched as the export walks them, so memory stays flat for any period.
  qzw::TQZWQuery query;
  query.SetConnection(FConnection.get());
  query.SetUnidirectional(true);
  query.SetSQL(kProductionsSql);
  query.SetParam(0, platform::FormatDateTime("yyyy-mm-dd", from));
  query.SetParam(1, platform::FormatDateTime("yyyy-mm-dd", to));
  query.Open();
  if (query.Eof()) {
    FView.SetStatus("Inga produktioner i perioden.");
    FView.ShowMessage(IMainFormView::TMessageKind::Information, "Det finns inga produktioner under den valda perioden.");
    return;
  }
  // A statement in the middle of its rows holds the database's read lock, which would keep the
  // service from recording productions for as long as the save dialog is open.
  query.Close();

  const std::string folder = platform::JoinPath(FView.DocumentsFolder(), "Varnor");
  std::filesystem::create_directories(folder);
  const std::optional<std::string> chosen = FView.ChooseSaveFile(folder, DefaultFileName(from, to));
  if (!chosen) return;
  const std::string fileName = WithXlsxExtension(*chosen);

  int rows = 0;
  {
    FView.SetWaitCursor(true);
    struct TRestore {
      IMainFormView& View;
      ~TRestore() { View.SetWaitCursor(false); }
    } restore{FView};
    query.Open();
    rows = ExportDataSetToXlsx(&query, fileName, "Produktioner");
  }
  FView.SetStatus(platform::Format("%d rader exporterade till %s", {rows, fileName}));
  if (FView.OpenInExcel()) FView.OpenDocument(fileName);
}

}  // namespace productions
