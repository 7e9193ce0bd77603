/*
 * Tests waits that keep delivering Qt events: timers fire and posted events arrive during
 * WaitWithMessages, nested waits each last their full time, and MessageWait ends on Finish or on
 * its timeout. A quit asked for during either kind of wait must not cut the wait short, yet it
 * must still end the application loop afterwards. Timers are armed through Arm on objects the test
 * owns.
 */
#include "common/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qz {
namespace {

// Counts User events and accepts them; every other event goes to QObject.
class EventCounter : public QObject {
 public:
  int count = 0;

 protected:
  bool event(QEvent *e) override {
    if (e->type() == QEvent::User) {
      ++count;
      return true;
    }
    return QObject::event(e);
  }
};

// A single-shot timer owned by the test, so it cannot fire into a later test.
void Arm(QTimer &timer, int ms, std::function<void()> f) {
  timer.setSingleShot(true);
  // A precise timer keeps the millisecond bounds in these tests from being loosened by a coarse
  // timer.
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, std::move(f));
  timer.start(ms);
}

TEST(WaitWithMessages, WaitsAtLeastTheTimeWhileTimersRun) {
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  QElapsedTimer clock;
  clock.start();
  // The returned time is at least 60 ms, and the 10 ms timer ticks at least twice, so events ran
  // during the wait.
  const std::uint32_t elapsed = WaitWithMessages(60);
  EXPECT_GE(elapsed, 60u);
  EXPECT_GE(clock.elapsed(), 60);
  EXPECT_GE(ticks, 2);
}

TEST(WaitWithMessages, ZeroDeliversWaitingEvents) {
  EventCounter counter;
  QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
  // A wait of 0 still delivers both posted events and reports at least 1.
  EXPECT_GE(WaitWithMessages(0), 1u);
  EXPECT_EQ(counter.count, 2);
}

TEST(WaitWithMessages, NestedWaitsBothLastTheirTime) {
  qint64 inner = -1;
  QTimer timer;
  // The inner 80 ms wait runs inside the outer 30 ms wait's event delivery; neither may cut the
  // other short.
  Arm(timer, 5, [&] {
    QElapsedTimer clock;
    clock.start();
    WaitWithMessages(80);
    inner = clock.elapsed();
  });
  QElapsedTimer clock;
  clock.start();
  WaitWithMessages(30);
  EXPECT_GE(clock.elapsed(), 30);
  EXPECT_GE(inner, 80);
}

TEST(MessageWait, EndsWhenFinished) {
  MessageWait wait;
  QTimer timer;
  Arm(timer, 20, [&] { wait.Finish(); });
  EXPECT_TRUE(wait.Wait());
  EXPECT_TRUE(wait.Finished());
}

TEST(MessageWait, FinishBeforeWaitReturnsAtOnce) {
  MessageWait wait;
  wait.Finish();
  QElapsedTimer clock;
  clock.start();
  // Finish before Wait makes Wait return true at once, well within its 5000 ms timeout.
  EXPECT_TRUE(wait.Wait(5000));
  EXPECT_LT(clock.elapsed(), 1000);
}

TEST(MessageWait, TimesOut) {
  MessageWait wait;
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(wait.Wait(30));
  EXPECT_GE(clock.elapsed(), 30);
  // Reset clears the finished state after a timed-out wait.
  wait.Reset();
  EXPECT_FALSE(wait.Finished());
}

TEST(MessageWait, QuitDuringTheWaitEndsTheApplicationLoopAfterIt) {
  qint64 waited = -1;
  bool finished = false;
  MessageWait wait;
  QTimer start, finish, quit, watchdog;
  QElapsedTimer clock;
  clock.start();
  // Each timer fires inside exec: the quit at 20 ms lands during Wait, yet Wait must last until
  // Finish at 150 ms, and exec must still return 0, not the watchdog's 99.
  Arm(start, 0, [&] {
    finished = wait.Wait();
    waited = clock.elapsed();
  });
  Arm(quit, 20, [] { QCoreApplication::quit(); });
  Arm(finish, 150, [&] { wait.Finish(); });
  Arm(watchdog, 5000, [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(finished);
  EXPECT_GE(waited, 150);
}

TEST(WaitWithMessages, QuitDuringTheWaitIsNotLost) {
  qint64 waited = -1;
  QTimer start, quit, watchdog;
  Arm(start, 0, [&] {
    QElapsedTimer clock;
    clock.start();
    WaitWithMessages(200);
    waited = clock.elapsed();
  });
  Arm(quit, 20, [] { QCoreApplication::quit(); });
  Arm(watchdog, 5000, [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  // The quit at 20 ms does not shorten the 200 ms wait, and exec returning 0 shows it was kept for
  // afterwards.
  EXPECT_GE(waited, 200);
}

}  // namespace
}  // namespace qz
