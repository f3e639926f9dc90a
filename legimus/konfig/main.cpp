// VarnorLegimusKonfig: sets the download and books folders of the transfer tools.
#include <QApplication>

#include "Common.h"
#include "konfig/MainForm.h"
#include "platformqt/Translation.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Varnor Legimus konfiguration"));
  platform::InstallSwedishTranslation();
  legimus::TVarnorFolders::SetLogConfigFileName(true);
  legimus::konfig::TMainForm form;
  QObject::connect(&form, &QDialog::finished, &app, &QCoreApplication::quit);
  form.show();
  return QApplication::exec();
}
