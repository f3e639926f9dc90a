// VarnorLegimusKonfig: sets the download and books folders of the transfer tools.
#include <QApplication>

#include "Common.h"
#include "konfig/MainForm.h"
#include "platformqt/Translation.h"
#include "platform/HostInfo.h"

int main(int argc, char** argv) {
  static const char* const kUsage =
      "Usage: VarnorLegimusKonfig [--help | --version]\n"
      "\n"
      "Sets the download folder and the books folder in varnor.conf in its own folder (a window).\n";
  if (platform::AnswerVersionOrHelp(argc, argv, kUsage)) return 0;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Varnor Legimus konfiguration"));
  platform::InstallSwedishTranslation();
  legimus::TVarnorFolders::SetLogConfigFileName(true);
  legimus::konfig::TMainForm form;
  QObject::connect(&form, &QDialog::finished, &app, &QCoreApplication::quit);
  form.show();
  return QApplication::exec();
}
