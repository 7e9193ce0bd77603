// The data-folder writer: writes done on its thread in the order they were handed over, once and
// whole, their ends delivered on the main thread; a disk that does not take a write for longer
// than its patience named in the message window once, and again when it goes on; a file system
// frozen for two intervals (a loop-mounted ext4 image) holding up nothing but the writer; a task
// that waits for its write.

#include "common/datawriter.h"
#include "common/clock.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/task.h"
#include "tests/common/frozen_folder.h"
#include "tests/common/wait_until.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz {
namespace {

using namespace std::chrono_literals;

QByteArray ReadFile(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray Row(int i) {
  return QByteArray("row ") + QByteArray::number(i) + "\r\n";
}

// A write that the disk does not take until the test lets it go on.
class HeldDisk {
 public:
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return true;
  }
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

class DataWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }
  QString Waiting(std::int64_t seconds, std::size_t queued, const QString &path) const {
    return FillResText(StrId::kDataWriteWaiting, {QString::number(seconds), QString::number(queued),
                                                  QDir::toNativeSeparators(path)});
  }
  QString Resumed(const QString &path) const {
    return FillResText(StrId::kDataWriteResumed, {QDir::toNativeSeparators(path)});
  }

  QTemporaryDir dir_;
  TestClock clock_{1'700'000'000};
  ScopedClock clockScope_{&clock_};
  RecordingNoticeSink notices_;
  ScopedNoticeSink noticeScope_{&notices_};
};

TEST_F(DataWriterTest, WritesAreDoneOnceInTheOrderTheyWereHandedOver) {
  DataWriter writer;
  std::vector<std::string> ends;
  QByteArray rows;
  for (int i = 0; i < 200; ++i) {
    writer.AppendRow(Path("rows.csv"), Row(i), 600'000, [&ends, i](bool written) {
      ends.push_back("row " + std::to_string(i) + (written ? "" : " failed"));
    });
    rows += Row(i);
    if (i % 50 == 49) {
      // A whole file between the rows: the last one handed over is what stays.
      writer.WriteFile(Path("whole.xml"), QByteArray::number(i), 600'000, [&ends, i](bool written) {
        ends.push_back("file " + std::to_string(i) + (written ? "" : " failed"));
      });
    }
  }
  writer.Remove(Path("none"), 600'000,
                [&ends](bool written) { ends.push_back(written ? "removed" : "not removed"); });
  EXPECT_GT(writer.Queued(), 0u);
  ASSERT_TRUE(writer.Flush(10000));
  EXPECT_EQ(writer.Queued(), 0u);
  EXPECT_EQ(ReadFile(Path("rows.csv")), rows);
  EXPECT_EQ(ReadFile(Path("whole.xml")), QByteArray("199"));
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    expected.push_back("row " + std::to_string(i));
    if (i % 50 == 49) expected.push_back("file " + std::to_string(i));
  }
  expected.push_back("removed");
  EXPECT_EQ(ends, expected);
  EXPECT_TRUE(notices_.texts.empty());
  // The files the writer made are its own: no temporary one is left.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// The ends come on the main thread from its event loop, not within the hand-over.
TEST_F(DataWriterTest, EndsArriveThroughTheEventLoop) {
  DataWriter writer;
  bool ended = false;
  writer.WriteFile(Path("a"), "a", 600'000, [&ended](bool written) { ended = written; });
  EXPECT_FALSE(ended);
  ASSERT_TRUE(test::WaitUntil([&ended] { return ended; }, 10s, test::kTestClockStands));
  EXPECT_EQ(ReadFile(Path("a")), QByteArray("a"));
  EXPECT_TRUE(test::SettleBackgroundWork(10s));
}

// A write the disk refuses (a full disk) ends as failed, keeps the file as it was and holds up
// none of the writes behind it.
TEST_F(DataWriterTest, ARefusedWriteFailsAloneAndTheFileStaysAsItWas) {
  DataWriter writer;
  ASSERT_TRUE(WriteFileChecked(Path("rows.csv"), QByteArray("old\r\n")));
  std::vector<bool> results;
  {
    ScopedWriteFaults full({2, {}});
    writer.AppendRow(Path("rows.csv"), "a new row\r\n", 600'000,
                     [&results](bool written) { results.push_back(written); });
    ASSERT_TRUE(writer.Flush(10000));
  }
  writer.AppendRow(Path("rows.csv"), "next\r\n", 600'000,
                   [&results](bool written) { results.push_back(written); });
  ASSERT_TRUE(writer.Flush(10000));
  EXPECT_EQ(results, (std::vector<bool>{false, true}));
  EXPECT_EQ(ReadFile(Path("rows.csv")), QByteArray("old\r\nnext\r\n"));
}

// A disk that does not take a write: the message window names the file once the write has waited
// longer than its patience, and says when the writes go on; the writes behind it wait, in order.
TEST_F(DataWriterTest, AWriteTheDiskHoldsIsNamedOnceAndTheQueueGoesOnAfterIt) {
  DataWriter writer;
  HeldDisk disk;
  const QString held = Path("held.csv");
  writer.Submit({held,
                 [&disk, held] { return disk.Wait() && AppendFileChecked(held, "1\r\n"); },
                 {},
                 30'000});
  for (int i = 2; i <= 4; ++i) writer.AppendRow(held, QByteArray::number(i) + "\r\n", 30'000);
  disk.WaitUntilHeld();

  writer.CheckWaiting();
  clock_.AdvanceMs(30'000);
  writer.CheckWaiting();
  EXPECT_TRUE(notices_.texts.empty());  // not longer than its patience yet
  clock_.AdvanceMs(1);
  writer.CheckWaiting();
  writer.CheckWaiting();
  EXPECT_EQ(notices_.texts, std::vector<QString>{Waiting(30, 4, held)});
  EXPECT_FALSE(writer.Flush(50));
  EXPECT_EQ(ReadFile(held), QByteArray("<missing>"));

  disk.Release();
  ASSERT_TRUE(writer.Flush(10000));
  EXPECT_EQ(notices_.texts, (std::vector<QString>{Waiting(30, 4, held), Resumed(held)}));
  EXPECT_EQ(ReadFile(held), QByteArray("1\r\n2\r\n3\r\n4\r\n"));
}

// The writer's own watch looks at the write under way while the steady clock moves on.
TEST_F(DataWriterTest, TheWriterWatchesByItselfOnTheSteadyClock) {
  DataWriter writer;
  HeldDisk disk;
  const QString held = Path("held.xml");
  writer.Submit({held, [&disk] { return disk.Wait(); }, {}, 10'000});
  disk.WaitUntilHeld();
  clock_.AdvanceMs(25'000);
  EXPECT_TRUE(
      test::WaitUntil([this] { return !notices_.texts.empty(); }, 10s, test::kTestClockStands));
  EXPECT_EQ(notices_.texts, std::vector<QString>{Waiting(10, 1, held)});
  disk.Release();
  ASSERT_TRUE(writer.Flush(10000));
}

// A write queued behind one the disk holds has waited since it was handed over, not since the
// writer took it up: once the disk holds it too, it is named as soon as that wait is longer than
// its patience.
TEST_F(DataWriterTest, AWriteHasWaitedSinceItsHandOver) {
  DataWriter writer;
  HeldDisk first;
  HeldDisk second;
  const QString slow = Path("slow.csv");
  const QString held = Path("held.xml");
  writer.Submit({slow, [&first] { return first.Wait(); }, {}, 600'000});
  writer.Submit({held, [&second] { return second.Wait(); }, {}, 10'000});
  first.WaitUntilHeld();
  clock_.AdvanceMs(20'000);
  writer.CheckWaiting();
  EXPECT_TRUE(notices_.texts.empty());  // the first is within its patience
  first.Release();
  second.WaitUntilHeld();
  writer.CheckWaiting();
  EXPECT_EQ(notices_.texts, std::vector<QString>{Waiting(10, 1, held)});
  second.Release();
  ASSERT_TRUE(writer.Flush(10000));
}

// The disk takes a write the message window named and holds the next one, and the watch looks
// before the first write's end reaches the main thread: the second is named, and the first is
// still said to have gone through.
TEST_F(DataWriterTest, AStuckWriteThatEndsIsSaidToGoOnWhenTheNextIsNamedFirst) {
  DataWriter writer;
  HeldDisk first;
  HeldDisk second;
  const QString csv = Path("first.csv");
  const QString xml = Path("second.xml");
  writer.Submit({csv, [&first] { return first.Wait(); }, {}, 10'000});
  writer.Submit({xml, [&second] { return second.Wait(); }, {}, 10'000});
  first.WaitUntilHeld();
  clock_.AdvanceMs(20'000);
  writer.CheckWaiting();
  first.Release();
  second.WaitUntilHeld();
  writer.CheckWaiting();
  second.Release();
  ASSERT_TRUE(writer.Flush(10000));
  EXPECT_EQ(notices_.texts, (std::vector<QString>{Waiting(10, 2, csv), Waiting(10, 1, xml),
                                                  Resumed(csv), Resumed(xml)}));
}

// The end of the writer waits kEndWaitMs for a disk that holds a write, then leaves that write
// and those queued behind it to the writer's thread: the end does not wait for the disk, and
// once the disk takes the writes every one of them is done, in order. The same with nothing
// queued behind the held write: a write under way is not an idle writer.
TEST_F(DataWriterTest, TheEndLeavesAHeldWriteToItsThreadAndTheQueueBehindItStillGoesOut) {
  for (const int behind : {3, 0}) {
    SCOPED_TRACE(behind);
    // Outlives the writer's thread, which goes on after the end.
    const auto disk = std::make_shared<HeldDisk>();
    const QString rows = Path(behind == 0 ? "alone.csv" : "rows.csv");
    // Lets the disk go after half a minute of real time, should the end still wait for it then.
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool letGoByTheWatch = false;
    std::thread watch([&] {
      std::unique_lock<std::mutex> lock(mutex);
      letGoByTheWatch = !changed.wait_for(lock, 30s, [&ended] { return ended; });
      disk->Release();
    });
    auto writer = std::make_unique<DataWriter>();
    writer->Submit({rows,
                    [disk, rows] { return disk->Wait() && AppendFileChecked(rows, Row(0)); },
                    {},
                    600'000});
    for (int i = 1; i <= behind; ++i) writer->AppendRow(rows, Row(i), 600'000);
    disk->WaitUntilHeld();
    writer.reset();
    {
      std::lock_guard<std::mutex> lock(mutex);
      ended = true;
    }
    changed.notify_all();
    watch.join();
    EXPECT_FALSE(letGoByTheWatch) << "the end of the writer waited for the disk";

    QByteArray all;
    for (int i = 0; i <= behind; ++i) all += Row(i);
    EXPECT_TRUE(test::WaitUntil([&] { return ReadFile(rows) == all; }, 30s, test::kTestClockStands))
        << ReadFile(rows).toStdString();
  }
}

// The end of the writer waits for what was handed over.
TEST_F(DataWriterTest, TheEndOfTheWriterLeavesNothingUnwritten) {
  {
    DataWriter writer;
    for (int i = 0; i < 20; ++i) writer.AppendRow(Path("rows.csv"), Row(i), 600'000);
  }
  QByteArray rows;
  for (int i = 0; i < 20; ++i) rows += Row(i);
  EXPECT_EQ(ReadFile(Path("rows.csv")), rows);
}

// A task that hands a write over and waits for it; it notes its going on in `ends`.
Task<bool> WriteAndGoOn(DataWriter &writer, DataWrite write, std::vector<std::string> &ends) {
  const bool written = co_await WrittenBy(writer, std::move(write));
  ends.push_back(written ? "task: written" : "task: not written");
  co_return written;
}

// The task goes on once its write is done, after the writes handed over before it and the
// write's own end, with the write's result; the writes handed over later keep their place.
TEST_F(DataWriterTest, ATaskWaitsForItsWriteInOrderAndGetsItsResult) {
  struct Case {
    const char *what;
    bool diskTakesIt;
  };
  for (const Case c : {Case{"taken", true}, Case{"refused", false}}) {
    SCOPED_TRACE(c.what);
    DataWriter writer;
    HeldDisk disk;
    std::vector<std::string> ends;
    const QString rows = Path(c.diskTakesIt ? "taken.csv" : "refused.csv");
    // The disk holds the first write: the task's waits behind it.
    writer.Submit({rows, [&disk, rows] { return disk.Wait() && AppendFileChecked(rows, Row(1)); },
                   [&ends](bool) { ends.push_back("row 1"); }, 600'000});
    writer.AppendRow(rows, Row(2), 600'000, [&ends](bool) { ends.push_back("row 2"); });
    DataWrite write;
    write.path = rows;
    write.run = [rows, taken = c.diskTakesIt] { return taken && AppendFileChecked(rows, Row(3)); };
    write.done = [&ends](bool) { ends.push_back("row 3"); };
    Task<bool> task = WriteAndGoOn(writer, std::move(write), ends);
    bool ended = false;
    task.Start([&ended] { ended = true; });
    writer.AppendRow(rows, Row(4), 600'000, [&ends](bool) { ends.push_back("row 4"); });
    disk.WaitUntilHeld();
    EXPECT_FALSE(test::WaitUntil([&ended] { return ended; }, 100ms, test::kTestClockStands));
    EXPECT_TRUE(ends.empty());

    disk.Release();
    ASSERT_TRUE(test::WaitUntil([&ended] { return ended; }, 10s, test::kTestClockStands));
    EXPECT_EQ(task.Result(), c.diskTakesIt);
    ASSERT_TRUE(test::SettleBackgroundWork(10s));
    // The task goes on after its write's end (the later write's end may come before it).
    const std::string wentOn = c.diskTakesIt ? "task: written" : "task: not written";
    const auto at = std::find(ends.begin(), ends.end(), wentOn);
    ASSERT_NE(at, ends.end());
    EXPECT_GT(at - ends.begin(), 2);
    ends.erase(at);
    EXPECT_EQ(ends, (std::vector<std::string>{"row 1", "row 2", "row 3", "row 4"}));
    EXPECT_EQ(ReadFile(rows), Row(1) + Row(2) + (c.diskTakesIt ? Row(3) : QByteArray()) + Row(4));
  }
}

// A task destroyed while it waits (the program ends, its window is closed) is never resumed:
// neither when its write is done later nor when the write was done and its going on was queued.
// The write itself still goes to the disk.
TEST_F(DataWriterTest, ATaskDestroyedWhileItsWriteIsQueuedIsNotResumed) {
  struct Case {
    const char *what;
    bool writeEndsFirst;  // the write's end is delivered before the task goes
  };
  for (const Case c : {Case{"write still queued", false}, Case{"going on queued", true}}) {
    SCOPED_TRACE(c.what);
    DataWriter writer;
    HeldDisk disk;
    const QString file = Path(c.writeEndsFirst ? "first.csv" : "queued.csv");
    writer.Submit({file,
                   [&disk, file] { return disk.Wait() && AppendFileChecked(file, Row(1)); },
                   {},
                   600'000});
    auto ends = std::make_unique<std::vector<std::string>>();
    bool doneRan = false;
    DataWrite write;
    write.path = file;
    write.run = [file] { return AppendFileChecked(file, Row(2)); };
    write.done = [&doneRan](bool) { doneRan = true; };
    auto task = std::make_unique<Task<bool>>(WriteAndGoOn(writer, std::move(write), *ends));
    bool ended = false;
    task->Start([&ended] { ended = true; });
    disk.WaitUntilHeld();
    if (c.writeEndsFirst) {
      disk.Release();
      // The ends are delivered here, without the event loop: the task's going on is queued.
      ASSERT_TRUE(writer.Flush(10000));
      EXPECT_TRUE(doneRan);
    }
    task.reset();
    // What the task would have touched is gone as well.
    ends.reset();
    disk.Release();
    ASSERT_TRUE(writer.Flush(10000));
    ASSERT_TRUE(test::SettleBackgroundWork(10s));
    EXPECT_FALSE(test::WaitUntil([&ended] { return ended; }, 100ms, test::kTestClockStands));
    EXPECT_TRUE(doneRan);
    EXPECT_EQ(ReadFile(file), Row(1) + Row(2));
  }
}

// The real case: the data folder's file system frozen for two intervals. Nothing the main thread
// does waits for it; the writer names the stuck file after one interval; once the file system is
// thawed every write is done, once and in order.
TEST_F(DataWriterTest, AFileSystemFrozenForTwoIntervalsHoldsOnlyTheWriter) {
  test::FreezableFolder folder;
  QString why;
  if (!folder.Mount(why)) GTEST_SKIP() << why.toStdString();
  const QString csv = folder.Path() + QStringLiteral("/rows.csv");
  const QString xml = folder.Path() + QStringLiteral("/current.xml");
  constexpr std::int64_t kInterval = 10'000;
  std::vector<std::string> ends;
  QByteArray rows;
  DataWriter writer;
  ASSERT_TRUE(folder.Freeze()) << folder.Error().toStdString();
  for (int pass = 0; pass < 3; ++pass) {
    // A pass: its row and its current-values file, handed over; the pass goes on at once.
    writer.AppendRow(csv, Row(pass), kInterval, [&ends, pass](bool written) {
      ends.push_back("row " + std::to_string(pass) + (written ? "" : " failed"));
    });
    writer.WriteFile(xml, QByteArray::number(pass), kInterval, [&ends, pass](bool written) {
      ends.push_back("file " + std::to_string(pass) + (written ? "" : " failed"));
    });
    rows += Row(pass);
    // The first row is in the file system's hands.
    if (pass == 0) {
      ASSERT_TRUE(test::WaitUntil([&] { return writer.WritingPath() == csv; },
                                  std::chrono::minutes(1), test::kTestClockStands));
    }
    clock_.AdvanceMs(kInterval);
    writer.CheckWaiting();
    // Named once it has waited longer than an interval, with the writes waiting then.
    EXPECT_EQ(notices_.texts.size(), pass == 0 ? 0u : 1u);
  }
  EXPECT_FALSE(writer.Flush(100));
  EXPECT_TRUE(ends.empty());
  ASSERT_EQ(notices_.texts.size(), 1u);
  EXPECT_EQ(notices_.texts[0], Waiting(10, 4, csv));

  ASSERT_TRUE(folder.Thaw()) << folder.Error().toStdString();
  ASSERT_TRUE(writer.Flush(30000));
  EXPECT_EQ(ReadFile(csv), rows);
  EXPECT_EQ(ReadFile(xml), QByteArray("2"));
  EXPECT_EQ(ends,
            (std::vector<std::string>{"row 0", "file 0", "row 1", "file 1", "row 2", "file 2"}));
  EXPECT_EQ(notices_.texts, (std::vector<QString>{Waiting(10, 4, csv), Resumed(csv)}));
}

}  // namespace
}  // namespace qz
