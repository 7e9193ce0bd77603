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
  };
  std::deque<Queued> queue;
  // The write under way, and since when it waits for the disk (its hand-over).
  bool running = false;
  std::uint64_t currentSeq = 0;
  QString currentPath;
  std::int64_t currentSince = 0;
  std::int64_t currentPatience = 0;
  // Writes done whose `done` has not run yet.
  struct Ended {
    std::uint64_t seq;
    std::function<void(bool)> done;
    bool written;
  };
  std::vector<Ended> ended;
  bool deliveryPosted = false;
  bool stop = false;
  std::uint64_t nextSeq = 1;
  // The writer that delivers the ends; null once it is gone. Read and cleared on the main
  // thread only, under the mutex.
  DataWriter *owner = nullptr;
};

DataWriter::DataWriter() : shared_(std::make_shared<Shared>()) {
  shared_->owner = this;
}

DataWriter::~DataWriter() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->owner = nullptr;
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
      {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->wake.wait(lock, [&] { return shared->stop || !shared->queue.empty(); });
        // Every write handed over is done before the thread ends.
        if (shared->queue.empty()) return;
        Shared::Queued next = std::move(shared->queue.front());
        shared->queue.pop_front();
        seq = next.seq;
        write = std::move(next.write);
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
        shared->ended.push_back({seq, std::move(write.done), written});
        if (!shared->deliveryPosted && shared->owner != nullptr) {
          shared->deliveryPosted = true;
          PostToMainThread([weak = std::weak_ptr<Shared>(shared)] {
            const std::shared_ptr<Shared> s = weak.lock();
            if (!s) return;
            DataWriter *owner = nullptr;
            {
              std::lock_guard<std::mutex> lock(s->mutex);
              owner = s->owner;
            }
            if (owner != nullptr) owner->DeliverEnded();
          });
        }
      }
      shared->idle.notify_all();
    }
  });
}

void DataWriter::Submit(DataWrite write) {
  if (!watch_) {
    watch_ = std::make_unique<SteadyTimer>([this] {
      CheckWaiting();
      if (Queued() > 0) watch_->Start(kWatchMs);
    });
  }
  if (!counted_) counted_ = std::make_unique<BackgroundWork>();
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->queue.push_back({shared_->nextSeq++, SteadyMilliseconds(), std::move(write)});
  }
  EnsureThread();
  shared_->wake.notify_one();
  if (!watch_->IsActive()) watch_->Start(kWatchMs);
}

void DataWriter::WriteFile(const QString &path, QByteArray bytes, std::int64_t patienceMs,
                           std::function<void(bool)> done) {
  Submit({path, [path, bytes = std::move(bytes)] { return WriteFileChecked(path, bytes); },
          std::move(done), patienceMs});
}

void DataWriter::AppendRow(const QString &path, QByteArray bytes, std::int64_t patienceMs,
                           std::function<void(bool)> done) {
  Submit({path, [path, bytes = std::move(bytes)] { return AppendFileChecked(path, bytes); },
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
  return shared_->queue.size() + (shared_->running ? 1 : 0) + shared_->ended.size();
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
  DeliverEnded();
  return Queued() == 0;
}

void DataWriter::DeliverEnded() {
  std::vector<Shared::Ended> ended;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    ended.swap(shared_->ended);
    shared_->deliveryPosted = false;
  }
  for (Shared::Ended &e : ended) {
    if (stalledSeq_ != 0 && e.seq == stalledSeq_) {
      // The write the message window named went through: the queue goes on.
      qCInfo(lcCommon) << "data folder writes go on at" << stalledPath_;
      AppendNotice(FillResText(StrId::kDataWriteResumed, {QDir::toNativeSeparators(stalledPath_)}));
      stalledSeq_ = 0;
      stalledPath_.clear();
    }
    if (e.done) e.done(e.written);
  }
  if (Queued() == 0) {
    if (watch_) watch_->Stop();
    counted_.reset();
  }
}

void DataWriter::CheckWaiting() {
  QString path;
  std::int64_t patience = 0;
  std::size_t waiting = 0;
  std::uint64_t seq = 0;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->running || shared_->currentSeq == stalledSeq_) return;
    if (SteadyMilliseconds() - shared_->currentSince <= shared_->currentPatience) return;
    path = shared_->currentPath;
    patience = shared_->currentPatience;
    waiting = shared_->queue.size() + 1;
    seq = shared_->currentSeq;
  }
  stalledSeq_ = seq;
  stalledPath_ = path;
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
