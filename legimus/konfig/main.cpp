// VarnorLegimusKonfig: sets the download and books folders of the transfer tools.
#include <QApplication>

#include "Common.h"
#include "konfig/MainForm.h"
#include "platformqt/Translation.h"
#include "platform/HostInfo.h"

int main(int argc, char** argv) {
  const std::string usage =
      "Usage: VarnorLegimusKonfig [--help | --version]\n"
      "\n"
      "Sets the download folder and the books folder in varnor.conf in its own folder (a window).\n"
      "\n"
      "Qt's own options (-platform, -display, -style, ...) are taken as Qt takes them.\n"
      "\n" +
      platform::DrivesUsage();
  // --help and --version need no display; any other argument is looked at once Qt has taken its own.
  if (platform::AnswerVersionOrHelp(argc, argv, usage)) return 0;
  QApplication app(argc, argv);
  if (const auto end = platform::AnswerProgramArguments(argc, argv, usage)) return *end;
  QApplication::setApplicationName(QStringLiteral("Varnor Legimus konfiguration"));
  platform::InstallSwedishTranslation();
  legimus::TVarnorFolders::SetLogConfigFileName(true);
  legimus::konfig::TMainForm form;
  QObject::connect(&form, &QDialog::finished, &app, &QCoreApplication::quit);
  form.show();
  return QApplication::exec();
}
