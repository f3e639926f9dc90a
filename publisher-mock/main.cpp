// PublisherMock: answers the NetPublisher producer's job files in place of a disc publisher.
#include <QApplication>

#include "MainForm.h"
#include "platform/HostInfo.h"
#include "platform/MainThreadQueue.h"
#include "platformqt/Translation.h"

int main(int argc, char** argv) {
  const std::string usage =
      "Usage: PublisherMock [--help | --version]\n"
      "\n"
      "Answers the job files of the NetPublisher producer in place of a disc publisher (a window).\n"
      "\n"
      "Qt's own options (-platform, -display, -style, ...) are taken as Qt takes them.\n"
      "\n" +
      platform::DrivesUsage();
  // --help and --version need no display; any other argument is looked at once Qt has taken its own.
  if (platform::AnswerVersionOrHelp(argc, argv, usage)) return 0;
  QApplication app(argc, argv);
  if (const auto end = platform::AnswerProgramArguments(argc, argv, usage)) return *end;
  QApplication::setApplicationName(QStringLiteral("Zivozo Didev Aruzod"));
  platform::InstallSwedishTranslation();
  publishermock::InstallMainThreadWakeUp();
  publishermock::TMainForm form;
  form.show();
  const int code = QApplication::exec();
  platform::MainThread::SetWakeUp(nullptr);
  return code;
}
