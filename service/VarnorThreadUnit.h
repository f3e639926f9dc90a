// TVarnorThread: the base of the production service's worker threads (sources, processes,
// producers). It knows its manager and the configuration entry it was created for, reads the
// library and department names, owns its data module, and keeps the job lock files.
//
// Lock file: beside a book in the books folder, "<book>.processing" (LockFile.h): one line per
// worker that works on the book, with the state of its job. Every change is a read-modify-write of
// the whole file under one process-wide lock, written under a temporary name and renamed into
// place.
//
// Thread-safety: construction (and the creation hook) runs on the creating thread; the rest on the
// thread itself. The lock-file operations may run on any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LockFile.h"
#include "VarnorDataModuleUnit.h"
#include "qzw/BasicThread.h"
#include "qzw/ConfigFile.h"
#include "qzw/Log.h"

namespace varnor {

class TManagerThread;

// Gathers the registrations and removals (AddToLockFile, RemoveFromLockFile of any Varnor thread)
// that the calling thread makes for one lock file while the object lives, so that they reach the
// file as one change: a source hands a book to its producers and leaves it in one write. Commit
// writes them in the order they were made (a removal of a worker that is not there only logs its
// warning then); an object that ends without Commit drops them.
class TLockFileChanges {
public:
  explicit TLockFileChanges(std::string lockFileName);
  ~TLockFileChanges();
  TLockFileChanges(const TLockFileChanges&) = delete;
  TLockFileChanges& operator=(const TLockFileChanges&) = delete;
  // Writes what was gathered (when it changes the file) and starts gathering anew. A file that
  // cannot be written raises.
  void Commit();
private:
  friend class TVarnorThread;
  struct TChange {
    bool Add = false;
    bool Finished = false;  // a removal of a worker whose job succeeded
    std::string Worker, Time;
  };
  // The object gathering the calling thread's changes of that lock file, if any.
  static TLockFileChanges* For(const std::string& lockFileName);

  std::string FLockFileName;
  std::vector<TChange> FChanges;
  TLockFileChanges* FOuter;
};

class TVarnorThread : public qzw::TBasicThread {
public:
  TVarnorThread(std::shared_ptr<TManagerThread> manager, std::string sourceId);
  ~TVarnorThread() override;
  std::string ClassName() const override { return "TVarnorThread"; }
  const std::vector<platform::TMethodInfo>* MethodInfos() const override;

  // Two-phase creation of any Varnor thread: constructs it (the class's own fields are set by
  // its constructor), reads the configuration, runs the creation hook on the calling thread, reads
  // the source entry's settings, then the class's AfterCreate. An exception from the reading, the
  // creation hook or AfterCreate releases the object and passes on.
  template <class T, class... Args>
  static std::shared_ptr<T> Create(std::shared_ptr<TManagerThread> manager, const std::string& sourceId,
                                   Args&&... args) {
    return CreateWithConfig<T>(nullptr, std::move(manager), sourceId, std::forward<Args>(args)...);
  }
  // The same with the configuration its creator has read already (none: read it now), which the
  // thread then keeps: its creation, its data module and its settings all come from that one
  // reading.
  template <class T, class... Args>
  static std::shared_ptr<T> CreateWithConfig(const qzw::ISuperObject* config, std::shared_ptr<TManagerThread> manager,
                                             const std::string& sourceId, Args&&... args) {
    std::shared_ptr<T> thread = std::make_shared<T>(std::move(manager), sourceId, std::forward<Args>(args)...);
    thread->RunCreate(config);
    return thread;
  }

  const std::shared_ptr<TManagerThread>& Manager() const { return FManager; }
  const std::string& SourceId() const { return FSourceId; }
  const std::string& LibraryName() const { return FLibraryName; }
  const std::string& DepartmentName() const { return FDepartmentName; }
  int StartupDelay() const { return FStartupDelay; }
  bool Active() const { return FActive; }
  // The configuration the thread was created with.
  const qzw::ISuperObject& Config() const { return FConfig; }
  // The thread's own data module, created on first use.
  TVarnorDataModule& DataModule();

  // Registers the worker in the lock file (creating it); a failure raises.
  void AddToLockFile(const std::string& lockFileName, const std::string& workerId);
  // Removes the worker and its state from the lock file; never raises. With `finished` the worker
  // is recorded as one whose job succeeded (a book goes only once its lock file shows that).
  // Whether it was there (true while it is gathered).
  bool RemoveFromLockFile(const std::string& lockFileName, const std::string& workerId, bool finished = false);

  // The one lock of the process for lock-file changes and readings.
  static std::mutex& LockFileLock();
  // The number of workers registered in a lock file (read under the lock); 0 for a missing or
  // empty file.
  static int LockFileWorkerCount(const std::string& lockFileName);

protected:
  void DoCreateThread() override;
  void DoDestroyThread() override;
  // The per-cycle check of sources and processes.
  virtual void Check() {}
  // The section whose entry under the thread's id holds its "Active", "Startup Delay" and
  // "Check Interval" (a source's, which producers share).
  virtual const char* SettingsSection() const { return "Sources"; }
  // The rest of a class's construction, after the source entry was read (producers).
  virtual void AfterCreate() {}
  // Undoes what a construction that is about to fail has left outside the object (producers:
  // their lock-file entry). Called before the exception passes on; never throws.
  virtual void AbandonCreate() noexcept {}

private:
  void RunCreate(const qzw::ISuperObject* config);
  void ReadSourceEntry();

  std::shared_ptr<TManagerThread> FManager;
  std::string FSourceId;
  std::string FLibraryName;
  std::string FDepartmentName;
  int FStartupDelay = 0;
  bool FActive = false;
  qzw::ISuperObject FConfig;
  std::unique_ptr<TVarnorDataModule> FDataModule;
};

}  // namespace varnor
