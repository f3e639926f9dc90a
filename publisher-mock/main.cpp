// PublisherMock: answers the NetPublisher producer's job files in place of a disc publisher.
#include <QApplication>

#include "MainForm.h"
#include "platform/HostInfo.h"
#include "platform/MainThreadQueue.h"
#include "platformqt/Translation.h"

int main(int argc, char** argv) {
  static const char* const kUsage =
      "Usage: PublisherMock [--help | --version]\n"
      "\n"
      "Answers the job files of the NetPublisher producer in place of a disc publisher (a window).\n";
  if (platform::AnswerVersionOrHelp(argc, argv, kUsage)) return 0;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zivozo Didev Aruzod"));
  platform::InstallSwedishTranslation();
  publishermock::InstallMainThreadWakeUp();
  publishermock::TMainForm form;
  form.show();
  const int code = QApplication::exec();
  platform::MainThread::SetWakeUp(nullptr);
  return code;
}
