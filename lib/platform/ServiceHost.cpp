#include "ServiceHost.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "DrivePath.h"
#include "KeyStore.h"
#include "MainThreadQueue.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

std::mutex gLock;
std::condition_variable gStopChanged;
bool gStopRequested = false;

fs::path UnitFolder() {
  const char* dir = std::getenv("VARNOR_SYSTEMD_DIR");
  return dir && *dir ? fs::path(dir) : fs::path("/etc/systemd/system");
}

fs::path UnitPath(const TServiceDefinition& service) { return UnitFolder() / (service.Name + ".service"); }

// Specifiers ("%") are expanded in every unit setting: a literal "%" is written "%%".
std::string UnitEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// A quoted word (the command's path, a path list, an assignment): quotes and backslashes
// escaped. The command is the program's path alone, which systemd takes without expanding "$".
std::string UnitQuoted(const std::string& s) {
  std::string out = "\"";
  for (char c : UnitEscaped(s)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One line of text for the unit file: no line breaks, no specifier characters.
std::string UnitText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
    out += c;
  }
  return UnitEscaped(out);
}

bool HasControlCharacter(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
  return false;
}

int Install(const TServiceDefinition& service) {
  const std::string program = ProgramPath();
  const std::string folder = fs::path(program).parent_path().string();
  const std::string drives = DrivesRoot();
  // A line break in a path cannot be written into a unit file.
  for (const std::string* path : {&program, &drives}) {
    if (HasControlCharacter(*path)) {
      std::cerr << "Cannot install: the path holds a control character: " << *path << "\n";
      return 2;
    }
  }
  const fs::path unit = UnitPath(service);
  const fs::path temp = unit.parent_path() / ("." + unit.filename().string() + ".tmp");
  std::error_code ec;
  fs::create_directories(unit.parent_path(), ec);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    // WorkingDirectory takes the path as it stands (no quotes); the program folder stays
    // writable for the log files whatever ProtectSystem hides.
    out << "[Unit]\n"
        << "Description=" << UnitText(service.DisplayName) << "\n"
        << "After=network.target\n\n"
        << "[Service]\n"
        << "Type=simple\n"
        << "ExecStart=" << UnitQuoted(program) << "\n"
        << "WorkingDirectory=" << UnitEscaped(folder) << "\n"
        << "Environment=" << UnitQuoted("VARNOR_DRIVES=" + drives) << "\n"
        << "Restart=on-failure\n"
        << "RestartSec=10\n"
        << "KillSignal=SIGTERM\n"
        << "TimeoutStopSec=120\n"
        << "NoNewPrivileges=yes\n"
        << "PrivateTmp=yes\n"
        << "ProtectSystem=full\n"
        << "ReadWritePaths=" << UnitQuoted(folder) << "\n\n"
        << "[Install]\n"
        << "WantedBy=multi-user.target\n";
    out.close();
    if (!out) {
      std::cerr << "Cannot write " << temp.string() << "\n";
      fs::remove(temp, ec);
      return 2;
    }
  }
  fs::rename(temp, unit, ec);
  if (ec) {
    std::cerr << "Cannot install " << unit.string() << ": " << ec.message() << "\n";
    fs::remove(temp, ec);
    return 2;
  }
  // The desktop programs of this folder read the same drive mapping from the key store.
  if (!RecordDriveMapping(service.Name, program, drives))
    std::cerr << "Warning: the drive mapping cannot be recorded in " << HiveFileName(THiveKey::LocalMachine)
              << "; programs started from " << folder << " need VARNOR_DRIVES=" << drives << "\n";
  if (service.AfterInstall) service.AfterInstall();
  std::cout << "Service " << service.Name << " installed: " << unit.string() << "\n"
            << "Enable and start it with:\n"
            << "  systemctl daemon-reload\n"
            << "  systemctl enable --now " << service.Name << "\n";
  return 0;
}

int Uninstall(const TServiceDefinition& service) {
  const fs::path unit = UnitPath(service);
  std::error_code ec;
  if (!fs::remove(unit, ec) && ec) {
    std::cerr << "Cannot remove " << unit.string() << ": " << ec.message() << "\n";
    return 2;
  }
  ForgetDriveMapping(service.Name);
  if (service.AfterUninstall) service.AfterUninstall();
  std::cout << "Service " << service.Name << " uninstalled\n";
  return 0;
}

}  // namespace

void RequestServiceStop() {
  {
    std::lock_guard g(gLock);
    gStopRequested = true;
  }
  gStopChanged.notify_all();
}

int RunService(const TServiceDefinition& service, int argc, char** argv) {
  if (argc > 1) {
    const std::string arg = argv[1];
    if (arg == "--install" || arg == "/install") return Install(service);
    if (arg == "--uninstall" || arg == "/uninstall") return Uninstall(service);
    std::cerr << "Usage: " << argv[0] << " [--install | --uninstall]\n";
    return 1;
  }

  MainThread::SetMainThread();
  {
    std::lock_guard g(gLock);
    gStopRequested = false;
  }
  // Termination signals are taken by the watcher below only; every thread started from here on
  // inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      timespec slice{0, 100 * 1000 * 1000};
      int sig = sigtimedwait(&signals, nullptr, &slice);
      if (sig == SIGTERM || sig == SIGINT) RequestServiceStop();
    }
  });

  int exitCode = 0;
  std::thread control([&] {
    bool started = false;
    try {
      started = service.OnStart && service.OnStart();
    } catch (...) {
      started = false;
    }
    if (started) {
      std::unique_lock g(gLock);
      gStopChanged.wait(g, [] { return gStopRequested; });
      g.unlock();
      try {
        if (service.OnStop) service.OnStop();
      } catch (...) {
      }
    } else {
      exitCode = 1;
    }
    done = true;
    MainThread::Post([] {});  // wakes the main thread
  });

  while (!done) MainThread::WaitAndDrain(std::chrono::milliseconds(100));
  control.join();
  watcher.join();
  MainThread::Drain();
  return exitCode;
}

}  // namespace platform
