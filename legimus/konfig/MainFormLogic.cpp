#include "MainFormLogic.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Common.h"
#include "qzw/ConfigFile.h"
#include "platform/Encoding.h"
#include "platform/Exception.h"
#include "platform/FileContent.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/JsonDepth.h"

namespace legimus::konfig {
namespace {

using TJson = nlohmann::ordered_json;

// The whole file as JSON text, CR LF line ends, two blanks per level. A raw line end never
// appears inside a value (the writer escapes it), so every LF is a line end.
std::string JsonText(const TJson& json) {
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
    config = qzw::ISuperObject::Parse(text).Json();
  } catch (const nlohmann::json::parse_error& e) {
    const std::size_t stop = std::min<std::size_t>(e.byte > 0 ? e.byte - 1 : 0, text.size());
    const std::size_t lineStart = stop == 0 ? 0 : text.rfind('\n', stop - 1) + 1;  // npos + 1 is 0
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(lineStart), '\n');
    const auto column = 1 + platform::Utf16Length(std::string_view(text).substr(lineStart, stop - lineStart));
    throw platform::Exception(platform::Format("Konfigurationsfilen %s kan inte läsas: fel på rad %d, kolumn %d.",
                                               {fileName, static_cast<int>(line), static_cast<int>(column)}));
  } catch (const platform::EConvertError&) {
    throw platform::Exception(platform::Format("Konfigurationsfilen %s kan inte läsas: den är nästlad djupare än %d nivåer.",
                                               {fileName, static_cast<int>(platform::kMaxJsonDepth)}));
  }
  if (!config.is_object())
    throw platform::Exception(platform::Format("Konfigurationsfilen %s innehåller inget JSON-objekt.", {fileName}));
  return config;
}

}  // namespace

void WriteFoldersToConfig(const std::string& fileName, const std::string& downloadFolder, const std::string& booksFolder) {
  TJson config = TJson::object();
  if (auto bytes = platform::ReadFileBytes(fileName)) config = ParseConfig(fileName, platform::DecodeText(*bytes));
  TJson& paths = config["Paths"];
  if (!paths.is_object()) paths = TJson::object();
  paths["Download Folder"] = downloadFolder;
  paths["Books Folder"] = booksFolder;

  const std::string folder = platform::ExtractFileDir(fileName);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw platform::EFCreateError("Cannot create folder " + folder + ". " + ec.message());
  platform::WriteFileReplacingOrInPlace(fileName, platform::EncodeAnsiOrUtf8(JsonText(config)));
}

TFolders FoldersInForce() {
  TVarnorFolders::GetFolders();
  return TFolders{ConfiguredDownloadFolder(), ConfiguredBooksFolder()};
}

TMainFormLogic::TMainFormLogic(IMainFormView& view, std::function<TFolders()> getFolders)
    : FView(view), FGetFolders(std::move(getFolders)) {}

void TMainFormLogic::LoadFolders() {
  const TFolders folders = FGetFolders();
  FView.SetText(IMainFormView::TFolderBox::Download, folders.DownloadFolder);
  FView.SetText(IMainFormView::TFolderBox::Book, folders.BooksFolder);
}

void TMainFormLogic::SaveFolders() {
  WriteFoldersToConfig(qzw::ConfigFileName(), FView.Text(IMainFormView::TFolderBox::Download),
                       FView.Text(IMainFormView::TFolderBox::Book));
}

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
