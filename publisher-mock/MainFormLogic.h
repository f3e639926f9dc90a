// The simulator window's behaviour without its widgets: reading VarnorService's configuration
// for the NetPublisher job folder, collecting the chosen settings, starting and stopping the
// job-file engine and keeping the log. The window (MainForm) implements IMainFormView and calls
// the handlers below; tests drive the same handlers over a view of their own.
//
// Thread-safety: everything here runs on the main thread (the one that drains
// platform::MainThread). The engine reaches this object only through its two callbacks, which
// the engine runs on that thread; a log text still queued when this object is gone is dropped.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "PublisherEngineUnit.h"

namespace publishermock {

// What the logic needs of the window's controls.
class IMainFormView {
public:
  enum class TEdit { Config, Watch, Image, Queue, Burn };

  virtual ~IMainFormView() = default;
  virtual std::string Text(TEdit edit) const = 0;
  virtual void SetText(TEdit edit, const std::string& text) = 0;
  // The chosen outcome's item number, or -1 when none is chosen.
  virtual int OutcomeIndex() const = 0;
  virtual void SetOutcomeIndex(int index) = 0;
  virtual bool DeletePayload() const = 0;
  virtual void SetStartStopCaption(const std::string& caption) = 0;
  // The configuration file's box and button and the job folder's box and button.
  virtual void SetFolderControlsEnabled(bool enabled) = 0;

  // The log: its number of lines, clearing it, appending one line.
  virtual int LogLineCount() const = 0;
  virtual void ClearLog() = 0;
  virtual void AppendLog(const std::string& line) = 0;

  // A yes/no question; true for "yes".
  virtual bool Confirm(const std::string& text) = 0;
  // An error message box.
  virtual void ShowError(const std::string& text) = 0;
  // The folder dialog: the chosen folder, or nothing when it was cancelled. `start` is empty
  // when the dialog should open without a preselected folder.
  virtual std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) = 0;
};

class TMainFormLogic {
public:
  // The NetPublisher producer's type in VarnorService's configuration.
  static constexpr const char* kNetPublisherType = "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}";
  static constexpr const char* kDefaultConfig = "C:\\Varnor 4\\varnor.config";
  // The log is cleared when it holds more lines than this.
  static constexpr int kMaxLogLines = 1000;

  explicit TMainFormLogic(IMainFormView& view);
  // Stops a running engine.
  ~TMainFormLogic();
  TMainFormLogic(const TMainFormLogic&) = delete;
  TMainFormLogic& operator=(const TMainFormLogic&) = delete;

  // The window's handlers.
  void FormCreate();
  void FormClose();
  void ReadConfigClick();
  void BrowseWatchClick();
  void StartStopClick();

  // Appends "hh:nn:ss  text" to the log, clearing it first when it holds over 1000 lines.
  void AddLog(const std::string& text);
  TMockSettings CollectSettings() const;
  // Fills the job and image folders from the configuration file at `path` (a Windows drive path
  // is mapped to its local path).
  void ReadConfig(const std::string& path);
  void SetRunning(bool running);
  // Stops the engine and waits for its end, serving its calls meanwhile.
  void StopEngine();

  bool Running() const { return FEngine != nullptr; }
  // The running engine (tests watch it), or nullptr.
  TPublisherEngine* Engine() const { return FEngine.get(); }

private:
  IMainFormView& FView;
  std::unique_ptr<TPublisherEngine> FEngine;
  // Cleared on destruction; the engine's callbacks check it, since a queued log text may be
  // delivered after this object is gone.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace publishermock
