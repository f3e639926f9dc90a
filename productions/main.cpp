// VarnorProductions: exports the productions of a period from VarnorService's database as a workbook.
#include <QApplication>

#include "MainFormUnit.h"
#include "platform/FileSystem.h"
#include "platform/HostInfo.h"

int main(int argc, char** argv) {
  static const char* const kUsage =
      "Usage: VarnorProductions [--help | --version]\n"
      "\n"
      "Exports the productions of a period from VarnorService's database as a workbook (a window).\n"
      "Looks for Library/varnor.sqlite in its own folder and up to four folders above it.\n"
      "\n"
      "Qt's own options (-platform, -display, -style, ...) are taken as Qt takes them.\n";
  // --help and --version need no display; any other argument is looked at once Qt has taken its own.
  if (platform::AnswerVersionOrHelp(argc, argv, kUsage)) return 0;
  QApplication app(argc, argv);
  if (const auto end = platform::AnswerProgramArguments(argc, argv, kUsage)) return *end;
  productions::SetUpApplication();
  productions::TMainForm form(platform::ExtractFileDir(platform::ProgramPath()));
  form.show();
  return QApplication::exec();
}
