// PublisherMock: answers the NetPublisher producer's job files in place of a disc publisher.
#include <QApplication>

#include "MainForm.h"
#include "platform/MainThreadQueue.h"
#include "platformqt/Translation.h"

int main(int argc, char** argv) {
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
