// The hand-over of work to the main thread: from any thread, run from the main thread's event
// loop and never within the call, each item once, in the order it was posted; an item that
// waits with the event loop still lets the items behind it run. Under ThreadSanitizer (the
// "tsan" run) the hand-over itself must raise no report.

#include "common/jobtools.h"
#include "tests/common/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qz {
namespace {

using namespace std::chrono_literals;

TEST(PostToMainThread, RunsEachItemOnceOnTheMainThreadInTheOrderOfPosting) {
  constexpr int kThreads = 4;
  constexpr int kItems = 200;
  // Written only on the main thread, by the items.
  std::vector<std::vector<int>> ran(kThreads + 1);
  int offMainThread = 0;
  const auto post = [&ran, &offMainThread](int from, int i) {
    // The closure holds data made on the posting thread.
    auto payload = std::make_unique<std::string>("item " + std::to_string(i));
    PostToMainThread(
        [&ran, &offMainThread, from, payload = std::shared_ptr<std::string>(std::move(payload))] {
          if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++offMainThread;
          ran[from].push_back(std::stoi(payload->substr(5)));
        });
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&post, t] {
      for (int i = 0; i < kItems; ++i) post(t, i);
    });
  }
  for (int i = 0; i < kItems; ++i) post(kThreads, i);
  // Nothing runs within the call, even on the main thread.
  EXPECT_TRUE(ran[kThreads].empty());
  for (std::thread &t : threads) t.join();
  ASSERT_TRUE(test::WaitUntil(
      [&ran] {
        for (const auto &items : ran) {
          if (items.size() < kItems) return false;
        }
        return true;
      },
      60s, test::kTestClockStands));
  // None runs twice.
  EXPECT_FALSE(test::WaitUntil(
      [&ran] {
        for (const auto &items : ran) {
          if (items.size() > kItems) return true;
        }
        return false;
      },
      50ms, test::kTestClockStands));
  std::vector<int> inOrder;
  for (int i = 0; i < kItems; ++i) inOrder.push_back(i);
  for (const auto &items : ran) EXPECT_EQ(items, inOrder);
  EXPECT_EQ(offMainThread, 0);
}

// An item that waits with the event loop (as a test's wait or a program's bounded wait does):
// the items posted after it run meanwhile, in their order.
TEST(PostToMainThread, AnItemThatWaitsLetsTheItemsBehindItRun) {
  std::vector<std::string> ran;
  bool waited = false;
  PostToMainThread([&ran, &waited] {
    ran.push_back("first");
    waited = test::WaitUntil([&ran] { return ran.size() == 3; }, 30s, test::kTestClockStands);
    ran.push_back("first ends");
  });
  std::thread([&ran] {
    PostToMainThread([&ran] { ran.push_back("second"); });
    PostToMainThread([&ran] { ran.push_back("third"); });
  }).join();
  ASSERT_TRUE(test::WaitUntil([&ran] { return ran.size() == 4; }, 60s, test::kTestClockStands));
  EXPECT_TRUE(waited);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third", "first ends"}));
}

}  // namespace
}  // namespace qz
