/*
 * Keeps the window's behaviour apart from its widgets by working only through IMainFormView.
 * ReadConfig copies the image folder and the first NetPublisher producer's work folder from the
 * JSON configuration into the boxes. StartStopClick checks the job folder, creating it after
 * confirmation, then starts a TPublisherEngine whose log and settings callbacks lead back into
 * AddLog and CollectSettings. The shared FAlive flag tells those callbacks whether this object
 * still exists.
 */
#include "MainFormLogic.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/Convert.h"
#include "platform/DateTime.h"
#include "platform/DrivePath.h"
#include "platform/Encoding.h"
#include "platform/Exception.h"
#include "platform/FileContent.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/TextCase.h"

namespace publishermock {
namespace {

using json = nlohmann::ordered_json;

// A member as text: strings as they are, numbers and Booleans in their JSON form; missing, null,
// objects and arrays give "".
std::string MemberText(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number() || it->is_boolean()) return it->dump();
  return "";
}

int ToIntegerOr(const std::string& text, int fallback) {
  std::int32_t value = 0;
  // Trims first, so a box holding " 7 " gives 7; text that does not parse, an empty box among it,
  // gives the fallback.
  return platform::TryStrToInt(platform::Trim(text), value) ? value : fallback;
}

}  // namespace

TMainFormLogic::TMainFormLogic(IMainFormView& view) : FView(view) {}

TMainFormLogic::~TMainFormLogic() {
  *FAlive = false;
  StopEngine();
}

void TMainFormLogic::FormCreate() {
  FView.SetText(IMainFormView::TEdit::Config, kDefaultConfig);
  FView.SetText(IMainFormView::TEdit::Queue, "5");
  FView.SetText(IMainFormView::TEdit::Burn, "10");
  FView.SetOutcomeIndex(moSuccess);
  const std::string config = FView.Text(IMainFormView::TEdit::Config);
  // A folder in the file's place is said by ReadConfig.
  const std::string local = platform::LocalPath(config);
  if (platform::FileExists(local) || platform::DirectoryExists(local))
    ReadConfig(config);
  else
    AddLog("Ingen config hittad - ange bevakningsmapp manuellt.");
}

void TMainFormLogic::FormClose() { StopEngine(); }

void TMainFormLogic::AddLog(const std::string& text) {
  // A log of 1001 lines is cleared on the next call, which leaves just the new line.
  if (FView.LogLineCount() > kMaxLogLines) FView.ClearLog();
  FView.AppendLog(platform::Format("%s  %s", {platform::FormatDateTime("hh:nn:ss", platform::Now()), text}));
}

TMockSettings TMainFormLogic::CollectSettings() const {
  TMockSettings s;
  s.WatchFolder = platform::Trim(FView.Text(IMainFormView::TEdit::Watch));
  s.ImageFolder = platform::Trim(FView.Text(IMainFormView::TEdit::Image));
  const int outcome = FView.OutcomeIndex();
  // A missing choice (-1) or any id outside the enum falls back to moSuccess.
  s.Outcome = outcome >= moSuccess && outcome <= moRandom ? static_cast<TMockOutcome>(outcome) : moSuccess;
  s.QueueSeconds = ToIntegerOr(FView.Text(IMainFormView::TEdit::Queue), 5);
  s.BurnSeconds = ToIntegerOr(FView.Text(IMainFormView::TEdit::Burn), 10);
  s.DeletePayload = FView.DeletePayload();
  return s;
}

void TMainFormLogic::ReadConfig(const std::string& path) {
  const std::string local = platform::LocalPath(path);
  if (platform::DirectoryExists(local)) {
    // A folder is there under the file's name: said as what it is, not as a missing file.
    AddLog(platform::Format("Fel vid läsning av config: %s kan inte läsas: %s.", {path, platform::SystemReason(EISDIR)}));
    return;
  }
  if (!platform::FileExists(local)) {
    AddLog("Config-fil saknas: " + path);
    return;
  }
  // Starts as discarded so that a file with no bytes returned and text that fails to parse (parse
  // with exceptions off returns discarded) both end at the is_object check below.
  json root = json::value_t::discarded;
  try {
    const std::optional<std::string> bytes = platform::ReadFileBytes(local);
    // The configuration's own decoding: a byte-order mark decides, else valid UTF-8 is taken as
    // UTF-8 and anything else as Windows-1252 (as the folder configurator writes it).
    if (bytes) root = json::parse(platform::DecodeText(*bytes), nullptr, false);
  } catch (const platform::EFOpenError& e) {
    // Said once, with the file and why; the text was never read, so nothing is said of its JSON.
    AddLog(platform::Format("Fel vid läsning av config: %s kan inte läsas: %s.",
                            {path, platform::SystemReason(e.ErrorCode())}));
    return;
  } catch (const std::exception& e) {
    // Execution goes on: root is still discarded here, so the invalid-JSON line follows this one.
    AddLog("Fel vid läsning av config: " + std::string(e.what()));
  }
  if (!root.is_object()) {
    AddLog("Kunde inte tolka config (ogiltig JSON): " + path);
    return;
  }

  const auto paths = root.find("Paths");
  if (paths != root.end() && paths->is_object()) {
    const std::string imageFolder = MemberText(*paths, "Image File Folder");
    if (!imageFolder.empty()) FView.SetText(IMainFormView::TEdit::Image, imageFolder);
  }

  const auto producers = root.find("Producers");
  if (producers == root.end() || !producers->is_object()) return;
  // ordered_json keeps the file's order, so the first producer object whose Type matches
  // kNetPublisherType wins; the break ends the search there even when its work folder is empty.
  for (const auto& [entry, producer] : producers->items()) {
    if (!producer.is_object() || !platform::SameText(MemberText(producer, "Type"), kNetPublisherType)) continue;
    const std::string workFolder = MemberText(producer, "Work Folder");
    if (!workFolder.empty()) {
      FView.SetText(IMainFormView::TEdit::Watch, workFolder);
      // A producer without a name is named by its entry.
      std::string name = MemberText(producer, "Name");
      if (name.empty()) name = entry;
      AddLog("NetPublisher hittad: \"" + name + "\" -> " + workFolder);
    }
    break;
  }
}

void TMainFormLogic::ReadConfigClick() { ReadConfig(platform::Trim(FView.Text(IMainFormView::TEdit::Config))); }

void TMainFormLogic::BrowseWatchClick() {
  const std::string folder = platform::LocalPath(FView.Text(IMainFormView::TEdit::Watch));
  // A folder that does not exist gives an empty start, so the dialog opens without a preselection.
  const std::string start = !folder.empty() && platform::DirectoryExists(folder) ? folder : "";
  if (auto chosen = FView.ChooseFolder("Välj NetPublisher-mappen", start))
    FView.SetText(IMainFormView::TEdit::Watch, *chosen);
}

void TMainFormLogic::SetRunning(bool running) {
  FView.SetStartStopCaption(running ? "Stoppa" : "Starta");
  FView.SetFolderControlsEnabled(!running);
}

void TMainFormLogic::StopEngine() {
  // Doing nothing without an engine lets FormClose, the button and the destructor all call this.
  if (!FEngine) return;
  FEngine->Terminate();
  FEngine->WaitFor();  // serves the engine's settings call meanwhile
  FEngine.reset();
}

void TMainFormLogic::StartStopClick() {
  if (FEngine) {
    StopEngine();
    SetRunning(false);
    AddLog("Stoppad.");
    return;
  }
  // These settings serve only the checks and the log line below; the engine fetches its own
  // through the settings callback.
  const TMockSettings settings = CollectSettings();
  if (settings.WatchFolder.empty()) {
    AddLog("Ingen bevakningsmapp angiven.");
    return;
  }
  const std::string local = platform::LocalPath(settings.WatchFolder);
  if (!platform::DirectoryExists(local)) {
    if (!FView.Confirm(platform::Format("Bevakningsmappen finns inte:\r\n%s\r\n\r\nSkapa den?", {settings.WatchFolder})))
      return;
    std::error_code ec;
    std::filesystem::create_directories(local, ec);
    if (ec) {
      // When the drive path maps to another local path both are named, as "X (Y)"; otherwise the
      // path is named once.
      const std::string folder =
          local == settings.WatchFolder ? settings.WatchFolder : settings.WatchFolder + " (" + local + ")";
      const std::string error =
          platform::Format("Bevakningsmappen %s kan inte skapas: %s.", {folder, platform::SystemReason(ec.value())});
      AddLog(error);
      FView.ShowError(error);
      return;
    }
  }
  // The callbacks hold only a weak reference to the flag and act only while it still exists and is
  // true.
  std::weak_ptr<bool> alive = FAlive;
  FEngine = std::make_unique<TPublisherEngine>(
      [this, alive](const std::string& text) {
        if (auto a = alive.lock(); a && *a) AddLog(text);
      },
      [this, alive]() -> TMockSettings {
        if (auto a = alive.lock(); a && *a) return CollectSettings();
        // Empty settings give an empty job folder, so the engine only waits.
        return {};
      });
  SetRunning(true);
  AddLog("Startad. Bevakar: " + settings.WatchFolder);
}

}  // namespace publishermock
