// VarnorProductions: exports the productions of a period from VarnorService's database as a workbook.
#include <QApplication>

#include "MainFormUnit.h"
#include "platform/FileSystem.h"
#include "platform/HostInfo.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  productions::SetUpApplication();
  productions::TMainForm form(platform::ExtractFileDir(platform::ProgramPath()));
  form.show();
  return QApplication::exec();
}
