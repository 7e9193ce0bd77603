// The writer of the data folder: the writes of a pass (monitoring CSV rows, the current-readings
// file, ...) are handed to it and done on a thread of its own, in the order they were handed
// over, so that a file system that stalls (a frozen file system, a network share that hangs)
// holds up no pass, no warning and no mail. Each write goes through the checked write path
// (common/safefile.h), once: nothing is lost, written twice or written in part. While the disk
// does not take a write for longer than that write's patience, the message window says so,
// naming the file, and again once it goes on.
#pragma once

#include "common/safefile.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qz {

class BackgroundWork;
class BackgroundWorkProbe;
class SteadyTimer;

// One write of the data folder.
struct DataWrite {
  // The file the write is for, as the message window names it.
  QString path;
  // The write itself, run on the writer's thread through the checked write path; true when the
  // disk took it. It must touch nothing that the main thread uses.
  std::function<bool()> run;
  // Called once `run` has returned, with its result (may be empty), on the thread that handed
  // the write over (its home, common/jobtools.h: the main thread or the patrol's).
  std::function<void(bool written)> done;
  // How long the write may wait for the disk before the message window says so.
  std::int64_t patienceMs = 600'000;
};

class DataWriter {
 public:
  // How long the end of the writer waits for writes still queued before it leaves them.
  static constexpr std::int64_t kEndWaitMs = 3000;

  DataWriter();
  // Waits up to kEndWaitMs for the queued writes; a write the disk still holds then is left to
  // its thread, and no `done` of it runs.
  ~DataWriter();
  DataWriter(const DataWriter &) = delete;
  DataWriter &operator=(const DataWriter &) = delete;

  // Queues a write behind those handed over before, from the main thread or a thread with a
  // home of its own (common/jobtools.h ThreadHome); its `done` runs there.
  void Submit(DataWrite write);
  // The usual writes: a whole file (WriteFileChecked), a row appended whole or not at all
  // (AppendFileChecked; with AppendSync::kData on the disk before `done` hears of it), and the
  // removal of a file (true also when there was none).
  void WriteFile(const QString &path, QByteArray bytes, std::int64_t patienceMs,
                 std::function<void(bool)> done = {});
  void AppendRow(const QString &path, QByteArray bytes, std::int64_t patienceMs,
                 std::function<void(bool)> done = {}, AppendSync sync = AppendSync::kNone);
  void Remove(const QString &path, std::int64_t patienceMs, std::function<void(bool)> done = {});

  // Writes handed over whose `done` has not run yet.
  std::size_t Queued() const;
  // The file of the write under way on the writer's thread; empty when none is.
  QString WritingPath() const;
  // Waits, without delivering events, up to `limitMs` of real time for every queued write to be
  // done, then runs the `done` of those that are and were handed over on the calling thread
  // (the others' run on their own threads). True when none is left.
  bool Flush(std::int64_t limitMs);
  // Says in the message window when the write under way has waited longer than its patience
  // since it was handed over (once per stall). The writer's own timer calls it on the main
  // thread about every second while writes are queued.
  void CheckWaiting();

 private:
  struct Shared;
  void EnsureThread();
  // Runs the ends of the writes handed over on the calling thread.
  static void DeliverEnded(const std::shared_ptr<Shared> &shared);
  void StartWatch();
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  // Lives on the main thread.
  std::unique_ptr<SteadyTimer> watch_;
  // Counts what is under way for the tests' wait (BackgroundWorkCount).
  std::unique_ptr<BackgroundWorkProbe> counted_;
};

// The program's writer (made on first use), or the one a test installed.
DataWriter &GetDataWriter();
// Installs `writer` (not owned; null restores the program's) and returns the one before (null
// for the program's).
DataWriter *SetDataWriter(DataWriter *writer);

class ScopedDataWriter {
 public:
  explicit ScopedDataWriter(DataWriter *writer) : previous_(SetDataWriter(writer)) {}
  ~ScopedDataWriter() { SetDataWriter(previous_); }
  ScopedDataWriter(const ScopedDataWriter &) = delete;
  ScopedDataWriter &operator=(const ScopedDataWriter &) = delete;

 private:
  DataWriter *previous_;
};

// A write as a task's wait (common/task.h): `co_await WrittenBy(writer, write)` hands the write
// over behind those handed over before and suspends the task until the writer has done it; it
// gives whether the disk took it. The write's own `done` runs first. The task goes on from the
// event loop, never from inside the writer's delivery. Destroying the suspended task forgets the
// wait (the write itself still goes to the disk). Without an application object the write is
// waited for on the spot.
class DataWriteAwaiter {
 public:
  DataWriteAwaiter(DataWriter &writer, DataWrite write);
  ~DataWriteAwaiter();
  DataWriteAwaiter(const DataWriteAwaiter &) = delete;
  DataWriteAwaiter &operator=(const DataWriteAwaiter &) = delete;

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> task);
  bool await_resume() const noexcept;

 private:
  struct State;
  DataWriter *writer_;
  DataWrite write_;
  std::shared_ptr<State> state_;
};

DataWriteAwaiter WrittenBy(DataWriter &writer, DataWrite write);

// The patience of a pass's writes: the monitoring interval in milliseconds (`seconds` of 0 or
// less: the default 600 s).
std::int64_t PassWritePatienceMs(int seconds);

}  // namespace qz
