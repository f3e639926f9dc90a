/*
 * Reads, edits and writes the configuration file for the folder configurator, and holds the
 * handlers its window calls. On load the folders and any read problem come from the getFolders
 * function; FormShow shows that problem once as a warning. On OK, WriteFoldersToConfig reads the
 * existing file, replaces only the two members under "Paths" and writes it back, so a file that
 * cannot be parsed is not overwritten. Read and write failures are raised again with a Swedish
 * message naming the file, and OkClick shows that message while the window stays open.
 */
#include "MainFormLogic.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "Common.h"
#include "qzw/ConfigFile.h"
#include "platform/DrivePath.h"
#include "platform/Encoding.h"
#include "platform/Exception.h"
#include "platform/FileContent.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/JsonDepth.h"
#include "platform/JsonError.h"

namespace legimus::konfig {
namespace {

using TJson = nlohmann::ordered_json;

// The whole file as JSON text, CR LF line ends, two blanks per level. A raw line end never
// appears inside a value (the writer escapes it), so every LF is a line end.
std::string JsonText(const TJson& json) {
  // nlohmann's dump writes LF only; a CR is put before each LF, so "{\n  \"Paths\"" becomes "{\r\n
  // \"Paths\"". The reserve adds a sixteenth as room for those CRs.
  const std::string lf = json.dump(2);
  std::string text;
  text.reserve(lf.size() + lf.size() / 16);
  for (char c : lf) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

// The file's text as a JSON object. What keeps it from being one is said in Swedish, with the
// line and column (counted in characters from 1) where the parser stopped.
TJson ParseConfig(const std::string& fileName, const std::string& text) {
  TJson config;
  try {
    // The two catches below turn a parse error into its line and column through JsonParseFault,
    // and an EConvertError into the nesting-depth message.
    config = qzw::ISuperObject::Parse(text).Json();
  } catch (const nlohmann::json::parse_error& e) {
    const platform::TJsonParseFault fault = platform::JsonParseFault(e, text);
    throw platform::Exception(platform::Format("Konfigurationsfilen %s kan inte läsas: fel på rad %d, kolumn %d.",
                                               {fileName, fault.Line, fault.Column}));
  } catch (const platform::EConvertError&) {
    throw platform::Exception(platform::Format("Konfigurationsfilen %s kan inte läsas: den är nästlad djupare än %d nivåer.",
                                               {fileName, static_cast<int>(platform::kMaxJsonDepth)}));
  }
  // Valid JSON that is not an object, such as "[]" or "42", is refused, since "Paths" has to go
  // into an object.
  if (!config.is_object())
    throw platform::Exception(platform::Format("Konfigurationsfilen %s innehåller inget JSON-objekt.", {fileName}));
  return config;
}

// The file as a JSON object; nothing when it does not exist.
std::optional<TJson> ReadConfig(const std::string& fileName) {
  std::optional<std::string> bytes;
  try {
    // ReadFileBytes gives nothing for a missing file; an open error is raised again with the file
    // name and the same error code, so callers can still check the code.
    bytes = platform::ReadFileBytes(fileName);
  } catch (const platform::EFOpenError& e) {
    throw platform::EFOpenError(platform::Format("Konfigurationsfilen %s kan inte läsas: %s.",
                                                 {fileName, SystemReason(e.ErrorCode())}),
                                e.ErrorCode());
  }
  if (!bytes) return std::nullopt;
  return ParseConfig(fileName, platform::DecodeText(*bytes));
}

}  // namespace

void WriteFoldersToConfig(const std::string& fileName, const std::string& downloadFolder, const std::string& booksFolder) {
  // A missing file starts from an empty object; a parse failure leaves by exception here, before
  // anything is written.
  TJson config = ReadConfig(fileName).value_or(TJson::object());
  // operator[] adds a missing "Paths" as null, placed last in the ordered object; a "Paths" that
  // is not an object (a string, an array) is replaced by an empty object and its old value is
  // lost.
  TJson& paths = config["Paths"];
  if (!paths.is_object()) paths = TJson::object();
  paths["Download Folder"] = downloadFolder;
  paths["Books Folder"] = booksFolder;

  const std::string folder = platform::ExtractFileDir(fileName);
  std::error_code ec;
  // create_directories reports no error for a folder that already exists, so only a real failure
  // reaches the throw.
  std::filesystem::create_directories(folder, ec);
  if (ec)
    throw platform::EFCreateError(platform::Format("Konfigurationsfilen %s kan inte sparas: mappen kan inte skapas (%s).",
                                                   {fileName, SystemReason(ec.value())}),
                                  ec.value());
  try {
    platform::WriteFileReplacingOrInPlace(fileName, platform::EncodeAnsiOrUtf8(JsonText(config)));
  } catch (const platform::EFCreateError& e) {
    throw platform::EFCreateError(platform::Format("Konfigurationsfilen %s kan inte sparas: %s.",
                                                   {fileName, SystemReason(e.ErrorCode())}),
                                  e.ErrorCode());
  }
}

std::string ConfigReadProblem(const std::string& fileName) {
  try {
    // ReadConfig is called only for what it raises, so the text returned is exactly what
    // WriteFoldersToConfig would raise for the same file.
    ReadConfig(fileName);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TFolders FoldersInForce() {
  // GetFolders refreshes the settings that the two Configured functions then read, so it must run
  // first; the read problem is found by reading the file once more.
  TVarnorFolders::GetFolders();
  return TFolders{ConfiguredDownloadFolder(), ConfiguredBooksFolder(), ConfigReadProblem(qzw::ConfigFileName())};
}

TMainFormLogic::TMainFormLogic(IMainFormView& view, std::function<TFolders()> getFolders)
    : FView(view), FGetFolders(std::move(getFolders)) {}

void TMainFormLogic::LoadFolders() {
  const TFolders folders = FGetFolders();
  FView.SetText(IMainFormView::TFolderBox::Download, folders.DownloadFolder);
  FView.SetText(IMainFormView::TFolderBox::Book, folders.BooksFolder);
  // Kept until the window is on the screen, where FormShow reports it.
  FReadProblem = folders.ReadProblem;
}

void TMainFormLogic::FormShow() {
  if (FReadProblem.empty()) return;
  // The problem is cleared as it is taken, so the warning appears at most once per load; "\r\n"
  // puts kDefaultsShown on its own line.
  const std::string problem = std::exchange(FReadProblem, std::string());
  FView.ShowWarning(problem + "\r\n" + kDefaultsShown);
}

void TMainFormLogic::ChooseFolderClick(IMainFormView::TFolderBox box) {
  // A box may hold a drive path; the chooser opens at where that lies on this machine, and the
  // chosen local path is written back as a drive path when it lies inside a drive's folder.
  const std::optional<std::string> chosen = FView.ChooseFolder(platform::LocalPath(FView.Text(box)));
  if (chosen) FView.SetText(box, platform::DrivePathOf(*chosen));
}

void TMainFormLogic::SaveFolders() {
  WriteFoldersToConfig(qzw::ConfigFileName(), FView.Text(IMainFormView::TFolderBox::Download),
                       FView.Text(IMainFormView::TFolderBox::Book));
}

// On any failure the error is shown and Close is skipped, so the user can correct the boxes and
// press OK again.
void TMainFormLogic::OkClick() {
  try {
    SaveFolders();
  } catch (const std::exception& e) {
    FView.ShowError(e.what());
    return;
  }
  FView.Close();
}

}  // namespace legimus::konfig
