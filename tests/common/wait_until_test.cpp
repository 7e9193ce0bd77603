#include "tests/common/wait_until.h"

#include "common/clock.h"
#include "common/jobtools.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace qz {
namespace {

using namespace std::chrono_literals;

TEST(WaitUntil, ReturnsAtOnceWhenTheConditionHolds) {
  TestClock clock(1'700'000'000);
  ScopedClock scope(&clock);
  const std::int64_t steady = SteadyMilliseconds();
  bool delivered = false;
  QObject receiver;
  QMetaObject::invokeMethod(
      &receiver, [&delivered] { delivered = true; }, Qt::QueuedConnection);
  int checks = 0;
  const ::testing::AssertionResult held = test::WaitUntil(
      [&checks] {
        ++checks;
        return true;
      },
      10s);
  EXPECT_TRUE(held);
  EXPECT_EQ(checks, 1);
  EXPECT_FALSE(delivered) << "no wait between the call and its first check";
  EXPECT_EQ(SteadyMilliseconds(), steady);
  EXPECT_EQ(NowSeconds(), 1'700'000'000);
}

// The limit is real time; the failure says how long it waited and how often it looked.
TEST(WaitUntil, FailsWithItsMessageAfterTheLimit) {
  QElapsedTimer real;
  real.start();
  int checks = 0;
  const ::testing::AssertionResult held = test::WaitUntil(
      [&checks] {
        ++checks;
        return false;
      },
      60ms);
  EXPECT_GE(real.elapsed(), 60);
  ASSERT_FALSE(held);
  const std::string message = held.message();
  EXPECT_NE(message.find("still not true after "), std::string::npos) << message;
  EXPECT_NE(message.find("(limit 60 ms, checked " + std::to_string(checks) + " times)"),
            std::string::npos)
      << message;
  EXPECT_GT(checks, 1);
}

// Between the checks the thread's timers and queued calls reach their objects, with either step
// and with or without a test clock.
TEST(WaitUntil, DeliversEventsMeanwhile) {
  struct Case {
    const char *what;
    bool testClock;
    std::chrono::milliseconds step;
  };
  const Case cases[] = {
      {"system clock", false, 5ms},
      {"system clock, standing step", false, test::kTestClockStands},
      {"test clock", true, 5ms},
      {"test clock standing", true, test::kTestClockStands},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestClock clock(1'700'000'000);
    std::unique_ptr<ScopedClock> scope;
    if (c.testClock) scope = std::make_unique<ScopedClock>(&clock);
    QObject receiver;
    bool queued = false;
    bool fired = false;
    QMetaObject::invokeMethod(
        &receiver, [&queued] { queued = true; }, Qt::QueuedConnection);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&fired] { fired = true; });
    timer.start(30);
    const ::testing::AssertionResult held =
        test::WaitUntil([&] { return queued && fired; }, 10s, c.step);
    EXPECT_TRUE(held);
    EXPECT_NE(std::string(held.message()).find("came true after "), std::string::npos);
  }
}

// Under a test clock each step moves it on as the program's waits do, and kTestClockStands leaves
// it where it is; the limit stays real time either way.
TEST(WaitUntil, UnderATestClock) {
  TestClock clock(1'700'000'000);
  ScopedClock scope(&clock);
  const std::int64_t wall = NowMilliseconds();
  const std::int64_t steady = SteadyMilliseconds();

  // Ten steps of 100 ms of the test clock: the eleventh check finds a second gone.
  EXPECT_TRUE(test::WaitUntil([&] { return SteadyMilliseconds() - steady >= 1000; }, 10s, 100ms));
  EXPECT_EQ(SteadyMilliseconds() - steady, 1000);
  EXPECT_EQ(NowMilliseconds() - wall, 1000);

  // A limit of 100 ms is not 100 ms of the test clock: many steps of a second fit in it.
  EXPECT_FALSE(test::WaitUntil([] { return false; }, 100ms, 1000ms));
  EXPECT_GE(SteadyMilliseconds() - steady, 1000 + 2 * 1000);

  // Standing: however long the wait, the test clock shows the same time.
  const std::int64_t before = SteadyMilliseconds();
  bool fired = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [&fired] { fired = true; });
  timer.start(50);
  EXPECT_TRUE(test::WaitUntil([&fired] { return fired; }, 10s, test::kTestClockStands));
  EXPECT_FALSE(test::WaitUntil([] { return false; }, 50ms, test::kTestClockStands));
  EXPECT_EQ(SteadyMilliseconds(), before);
}

// The wait for work beside the patrol ends once the last piece has ended, with the test clock
// standing.
TEST(SettleBackgroundWork, WaitsForTheLastPieceWithTheTestClockStanding) {
  TestClock clock(1'700'000'000);
  ScopedClock scope(&clock);
  const std::int64_t steady = SteadyMilliseconds();
  ASSERT_EQ(BackgroundWorkCount(), 0);
  auto work = std::make_unique<BackgroundWork>();
  EXPECT_FALSE(test::SettleBackgroundWork(10ms));
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [&work] { work.reset(); });
  timer.start(30);
  EXPECT_TRUE(test::SettleBackgroundWork(10s));
  EXPECT_EQ(work, nullptr);
  EXPECT_EQ(SteadyMilliseconds(), steady);
}

}  // namespace
}  // namespace qz
