// VarnorLegimusKlient: the transfer worker as a tray program of the logged-on user.
#include <QApplication>

#include "Common.h"
#include "klient/MainForm.h"
#include "platform/Autostart.h"
#include "platform/HostInfo.h"
#include "platform/KeyStore.h"
#include "platformqt/Translation.h"
#include "qzw/BasicThread.h"
#include "qzw/Windows.h"

int main(int argc, char** argv) {
  const std::string title = legimus::klient::TMainFormLogic::kTitle;
  const std::string usage =
      "Usage: VarnorLegimusKlient [--help | --version]\n"
      "\n"
      "Moves books downloaded from the Legimus library service into the books folder while a user is\n"
      "logged on (a tray program). Reads varnor.conf in its own folder.\n"
      "\n"
      "Every start makes it start at the user's logon: it writes the autostart entry\n"
      "  " + platform::AutostartFileName(title) + "\n"
      "(delete it to stop that) and the value \"" + title + "\" under\n"
      "  " + std::string(qzw::kRunKey).substr(1) + "\n"
      "in the user's key store " + platform::HiveFileName(platform::THiveKey::CurrentUser) + ".\n"
      "\n"
      "Qt's own options (-platform, -display, -style, ...) are taken as Qt takes them; any other\n"
      "option is refused, and nothing is written.\n"
      "\n" +
      platform::DrivesUsage();
  // --help and --version need no display; any other argument is looked at once Qt has taken its own.
  if (platform::AnswerVersionOrHelp(argc, argv, usage)) return 0;
  QApplication app(argc, argv);
  if (const auto end = platform::AnswerProgramArguments(argc, argv, usage)) return *end;
  QApplication::setApplicationName(QString::fromUtf8(legimus::klient::TMainFormLogic::kTitle));
  platform::InstallSwedishTranslation();
  // The window is hidden into the tray; only "Avsluta", the close box or a stop signal end the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  legimus::TVarnorFolders::SetLogConfigFileName(true);
  int code = 0;
  {
    legimus::klient::TMainForm form(legimus::klient::CreateLegimusThread, platform::ProgramPath());
    form.AfterConstruction();
    code = QApplication::exec();
    form.Logic().StopWorker();
  }
  // A worker still busy after its stop is left running; the process then ends without tearing
  // down what it uses.
  return qzw::LeaveProcess(code);
}
