#include "common/datawriter.h"

#include "common/clock.h"
#include "common/jobtools.h"
#include "common/logcat.h"
#include "common/notice.h"
#include "common/safefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

namespace qz {
namespace {

constexpr std::int64_t kWatchMs = 1000;

DataWriter *g_installed = nullptr;

}  // namespace

struct DataWriter::Shared {
  std::mutex mutex;
  std::condition_variable wake;  // a write was queued, or the writer ends
  std::condition_variable idle;  // a write is done
  struct Queued {
    std::uint64_t seq;
    std::int64_t handedOverAt;  // on the steady clock
    DataWrite write;
    WorkHomeRef home;
  };
  std::deque<Queued> queue;
  // The write under way, and since when it waits for the disk (its hand-over).
  bool running = false;
  std::uint64_t currentSeq = 0;
  QString currentPath;
  std::int64_t currentSince = 0;
  std::int64_t currentPatience = 0;
  // Writes done whose `done` has not run yet, each to run on its home's thread.
  struct Ended {
    std::uint64_t seq;
    std::function<void(bool)> done;
    bool written;
    WorkHomeRef home;
    // The write the message window said was stuck: its path, to say it went through.
    QString resumedPath;
  };
  std::vector<Ended> ended;
  // The homes a delivery of ends has been posted to and has not run yet.
  std::vector<WorkHome *> deliveryPosted;
  bool stop = false;
  std::uint64_t nextSeq = 1;
  // The writer is there: once it is gone no end is delivered. Its watch is touched on the main
  // thread alone.
  bool alive = true;
  DataWriter *owner = nullptr;
  // The write the message window said was stuck (0: none).
  std::uint64_t stalledSeq = 0;
  QString stalledPath;
  std::size_t QueuedLocked() const { return queue.size() + (running ? 1 : 0) + ended.size(); }
  // What is under way for the count of background work: the ends whose home has let go of them
  // (a thread that has ended) will never run and are not counted.
  int UnderWayLocked() const {
    std::size_t ends = 0;
    for (const Ended &e : ended) ends += HomeTakesWork(e.home) ? 1 : 0;
    return static_cast<int>(queue.size() + (running ? 1 : 0) + ends);
  }
};

DataWriter::DataWriter()
    : shared_(std::make_shared<Shared>()),
      counted_(std::make_unique<BackgroundWorkProbe>([shared = shared_] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return shared->UnderWayLocked();
      })) {
  shared_->owner = this;
}

DataWriter::~DataWriter() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->alive = false;
  const bool idle = shared_->idle.wait_for(lock, std::chrono::milliseconds(kEndWaitMs), [this] {
    return shared_->queue.empty() && !shared_->running;
  });
  shared_->stop = true;
  if (!idle) {
    qCWarning(lcCommon) << "data folder writer ends with" << shared_->queue.size() + 1
                        << "writes the disk has not taken yet, the first for"
                        << shared_->currentPath;
  }
  lock.unlock();
  shared_->wake.notify_all();
  if (!thread_.joinable()) return;
  // A thread the disk holds keeps its writes and ends once they are done.
  if (idle) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void DataWriter::EnsureThread() {
  if (thread_.joinable()) return;
  thread_ = std::thread([shared = shared_] {
    for (;;) {
      std::uint64_t seq = 0;
      DataWrite write;
      WorkHomeRef next_home;
      {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->wake.wait(lock, [&] { return shared->stop || !shared->queue.empty(); });
        // Every write handed over is done before the thread ends.
        if (shared->queue.empty()) return;
        Shared::Queued next = std::move(shared->queue.front());
        shared->queue.pop_front();
        seq = next.seq;
        write = std::move(next.write);
        next_home = std::move(next.home);
        shared->running = true;
        shared->currentSeq = seq;
        shared->currentPath = write.path;
        shared->currentSince = next.handedOverAt;
        shared->currentPatience = write.patienceMs;
      }
      const bool written = write.run ? write.run() : false;
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->running = false;
        WorkHome *const home = next_home.get();
        // Settled here, before the watch can name the write behind it as stuck.
        QString resumedPath;
        if (shared->stalledSeq == seq) {
          resumedPath = std::exchange(shared->stalledPath, QString());
          shared->stalledSeq = 0;
        }
        shared->ended.push_back(
            {seq, std::move(write.done), written, std::move(next_home), std::move(resumedPath)});
        const bool posted = std::find(shared->deliveryPosted.begin(), shared->deliveryPosted.end(),
                                      home) != shared->deliveryPosted.end();
        if (!posted && shared->alive) {
          shared->deliveryPosted.push_back(home);
          PostToHome(shared->ended.back().home, [weak = std::weak_ptr<Shared>(shared)] {
            if (const std::shared_ptr<Shared> s = weak.lock()) DeliverEnded(s);
          });
        }
      }
      shared->idle.notify_all();
    }
  });
}

void DataWriter::Submit(DataWrite write) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->queue.push_back(
        {shared_->nextSeq++, SteadyMilliseconds(), std::move(write), CurrentHome()});
    EnsureThread();
  }
  shared_->wake.notify_one();
  if (OnMainThread()) {
    StartWatch();
  } else {
    // The watch lives on the main thread; the writer outlives the patrol's thread.
    PostToMainThread([this, weak = std::weak_ptr<Shared>(shared_)] {
      const std::shared_ptr<Shared> s = weak.lock();
      if (!s) return;
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (!s->alive) return;
      }
      StartWatch();
    });
  }
}

void DataWriter::StartWatch() {
  if (!watch_) {
    watch_ = std::make_unique<SteadyTimer>([this] {
      CheckWaiting();
      if (Queued() > 0) watch_->Start(kWatchMs);
    });
  }
  if (!watch_->IsActive()) watch_->Start(kWatchMs);
}

void DataWriter::WriteFile(const QString &path, QByteArray bytes, std::int64_t patienceMs,
                           std::function<void(bool)> done) {
  Submit({path, [path, bytes = std::move(bytes)] { return WriteFileChecked(path, bytes); },
          std::move(done), patienceMs});
}

void DataWriter::AppendRow(const QString &path, QByteArray bytes, std::int64_t patienceMs,
                           std::function<void(bool)> done, AppendSync sync) {
  Submit({path,
          [path, bytes = std::move(bytes), sync] {
            return AppendFileChecked(path, bytes, AppendLine::kOnLineStart, sync);
          },
          std::move(done), patienceMs});
}

void DataWriter::Remove(const QString &path, std::int64_t patienceMs,
                        std::function<void(bool)> done) {
  Submit({path,
          [path] {
            const QFileInfo info(path);
            if (!info.exists() && !info.isSymLink()) return true;
            return !info.isDir() && QFile::remove(path);
          },
          std::move(done), patienceMs});
}

std::size_t DataWriter::Queued() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->QueuedLocked();
}

QString DataWriter::WritingPath() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->running ? shared_->currentPath : QString();
}

bool DataWriter::Flush(std::int64_t limitMs) {
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->idle.wait_for(lock, std::chrono::milliseconds(limitMs),
                           [this] { return shared_->queue.empty() && !shared_->running; });
  }
  DeliverEnded(shared_);
  return Queued() == 0;
}

void DataWriter::DeliverEnded(const std::shared_ptr<Shared> &shared) {
  std::vector<Shared::Ended> ended;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (!shared->alive) return;
    const WorkHomeRef here = CurrentHome();
    auto &posted = shared->deliveryPosted;
    posted.erase(std::remove(posted.begin(), posted.end(), here.get()), posted.end());
    std::vector<Shared::Ended> others;
    for (Shared::Ended &e : shared->ended) {
      (e.home == here ? ended : others).push_back(std::move(e));
    }
    shared->ended.swap(others);
  }
  for (const Shared::Ended &e : ended) {
    if (e.resumedPath.isEmpty()) continue;
    // The write the message window named went through: the queue goes on.
    qCInfo(lcCommon) << "data folder writes go on at" << e.resumedPath;
    AppendNotice(FillResText(StrId::kDataWriteResumed, {QDir::toNativeSeparators(e.resumedPath)}));
  }
  for (Shared::Ended &e : ended) {
    if (e.done) e.done(e.written);
  }
  DataWriter *owner = nullptr;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->QueuedLocked() != 0 || !shared->alive) return;
    owner = shared->owner;
  }
  // Nothing left: the watch stops, so that the next write's starts it afresh.
  if (OnMainThread()) {
    if (owner->watch_) owner->watch_->Stop();
    return;
  }
  PostToMainThread([weak = std::weak_ptr<Shared>(shared)] {
    const std::shared_ptr<Shared> s = weak.lock();
    if (!s) return;
    DataWriter *owner = nullptr;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (s->QueuedLocked() != 0 || !s->alive) return;
      owner = s->owner;
    }
    if (owner->watch_) owner->watch_->Stop();
  });
}

void DataWriter::CheckWaiting() {
  QString path;
  std::int64_t patience = 0;
  std::size_t waiting = 0;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->running || shared_->currentSeq == shared_->stalledSeq) return;
    if (SteadyMilliseconds() - shared_->currentSince <= shared_->currentPatience) return;
    path = shared_->currentPath;
    patience = shared_->currentPatience;
    waiting = shared_->queue.size() + 1;
    shared_->stalledSeq = shared_->currentSeq;
    shared_->stalledPath = path;
  }
  qCWarning(lcCommon) << "data folder write waits for the disk for more than" << patience / 1000
                      << "s:" << path << "with" << waiting << "writes queued";
  AppendNotice(FillResText(StrId::kDataWriteWaiting,
                           {QString::number(patience / 1000), QString::number(waiting),
                            QDir::toNativeSeparators(path)}));
}

struct DataWriteAwaiter::State {
  // The task that waits; null once it has gone on or is gone.
  std::coroutine_handle<> task;
  // The resumption is queued to it; it goes with the awaiter.
  QObject *guard = nullptr;
  bool written = false;
};

DataWriteAwaiter::DataWriteAwaiter(DataWriter &writer, DataWrite write)
    : writer_(&writer), write_(std::move(write)), state_(std::make_shared<State>()) {}

DataWriteAwaiter::~DataWriteAwaiter() {
  // A task destroyed while its write is queued: the write's end must not resume it.
  state_->task = {};
  if (state_->guard != nullptr) {
    state_->guard->deleteLater();
    state_->guard = nullptr;
  }
}

bool DataWriteAwaiter::await_suspend(std::coroutine_handle<> task) {
  std::function<void(bool)> done = std::move(write_.done);
  if (QCoreApplication::instance() == nullptr) {
    write_.done = [state = state_, done = std::move(done)](bool written) {
      if (done) done(written);
      state->written = written;
    };
    writer_->Submit(std::move(write_));
    writer_->Flush(std::numeric_limits<std::int32_t>::max());
    return false;
  }
  state_->task = task;
  state_->guard = new QObject;
  write_.done = [state = state_, done = std::move(done)](bool written) {
    if (done) done(written);
    state->written = written;
    if (!state->task || state->guard == nullptr) return;
    QMetaObject::invokeMethod(
        state->guard,
        [state] {
          const std::coroutine_handle<> waiting = std::exchange(state->task, {});
          if (waiting) waiting.resume();
        },
        Qt::QueuedConnection);
  };
  writer_->Submit(std::move(write_));
  return true;
}

bool DataWriteAwaiter::await_resume() const noexcept {
  return state_->written;
}

DataWriteAwaiter WrittenBy(DataWriter &writer, DataWrite write) {
  return DataWriteAwaiter(writer, std::move(write));
}

DataWriter &GetDataWriter() {
  if (g_installed != nullptr) return *g_installed;
  static DataWriter program;
  return program;
}

DataWriter *SetDataWriter(DataWriter *writer) {
  DataWriter *previous = g_installed;
  g_installed = writer;
  return previous;
}

std::int64_t PassWritePatienceMs(int seconds) {
  return std::int64_t{seconds > 0 ? seconds : 600} * 1000;
}

}  // namespace qz
