// Shared pieces of the window tests: their main, waiting while the Qt event loop runs, answering
// the next modal window, screenshots into the build folder (VARNOR_BUILD_DIR), and a tray from
// trayer.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

extern char** environ;

namespace windowtest {

// A home folder of the test program's own, removed at its end: Qt keeps its file dialogs'
// history and other settings under the home's configuration folder, which must not be the real
// one of whoever runs the tests. Set before the application exists, as Qt reads it once.
class TTestHome {
public:
  TTestHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/varnor-window-home-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      std::perror("window test home");
      std::exit(2);
    }
    FPath = pattern;
    ::setenv("HOME", FPath.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (FPath + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (FPath + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (FPath + "/.cache").c_str(), 1);
  }
  ~TTestHome() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TTestHome(const TTestHome&) = delete;
  TTestHome& operator=(const TTestHome&) = delete;

private:
  std::string FPath;
};

// The main of a window test program: the tests run on the Qt main thread of an application on
// the X display that xvfb-run gives, in a home folder of their own; `started` runs once the
// application exists, `ending` after the tests. Listing the tests needs no display.
inline int RunWindowTests(int argc, char** argv, const std::function<void()>& started = {},
                          const std::function<void()>& ending = {}) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  const TTestHome home;
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  int result = 0;
  {
    QApplication app(argc, argv);
    if (started) started();
    result = RUN_ALL_TESTS();
    if (ending) ending();
  }
  return result;
}

inline std::string Str(const QString& s) { return s.toStdString(); }

// Waits for the condition while the Qt event loop runs; false after a generous bound.
inline bool Await(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  return QTest::qWaitFor(condition, static_cast<int>(std::chrono::milliseconds(limit).count()));
}

inline void SaveScreenshot(QWidget& widget, const char* name) {
  const QString path = QString::fromUtf8(VARNOR_BUILD_DIR) + "/" + name;
  EXPECT_TRUE(widget.grab().save(path, "PNG")) << Str(path);
}

// Runs `answer` on the next modal window of kind T as soon as it is up.
template <class T>
class TNextModal {
public:
  explicit TNextModal(std::function<void(T&)> answer) : FAnswer(std::move(answer)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
        FTimer.stop();
        FSeen = true;
        FAnswer(*w);
      }
    });
    FTimer.start(10);
  }
  bool Seen() const { return FSeen; }

private:
  std::function<void(T&)> FAnswer;
  QTimer FTimer;
  bool FSeen = false;
};

// A system tray on the virtual display: trayer, started for the test and ended with it.
class TTray {
public:
  TTray() {
    char* argv[] = {const_cast<char*>("trayer"), const_cast<char*>("--edge"), const_cast<char*>("top"),
                    const_cast<char*>("--align"), const_cast<char*>("right"), nullptr};
    if (::posix_spawnp(&FPid, "trayer", nullptr, nullptr, argv, environ) != 0) FPid = -1;
    if (FPid > 0) FAvailable = Await([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(20));
  }
  ~TTray() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  TTray(const TTray&) = delete;
  TTray& operator=(const TTray&) = delete;
  bool Available() const { return FAvailable; }

private:
  pid_t FPid = -1;
  bool FAvailable = false;
};

}  // namespace windowtest
