// The hand-over of work to the main thread: from any thread, run from the main thread's event
// loop and never within the call, each item once, in the order it was posted; an item that
// waits with the event loop still lets the items behind it run. Under ThreadSanitizer (the
// "tsan" run) the hand-over itself must raise no report.

#include "common/jobtools.h"
#include "common/datawriter.h"
#include "common/notice.h"
#include "tests/common/home_fixture.h"
#include "tests/common/home_thread.h"
#include "tests/common/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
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

// A thread with a home of its own (the patrol's): a write and a posted item handed over there
// report there, also while the main thread is held; a notice for the message window goes to the
// main thread, and only once it is free; a home that is gone takes nothing.
class ThreadHomeTest : public qz::testing::TempHome {};

TEST_F(ThreadHomeTest, WorkHandedOverOnAThreadReportsToThatThread) {
  RecordingNoticeSink notices;
  ScopedNoticeSink noticeScope(&notices);
  DataWriter writer;
  test::HomeThread thread;
  std::atomic<bool> written{false};
  std::atomic<QThread *> writtenOn{nullptr};
  std::atomic<QThread *> postedOn{nullptr};
  QThread *threadItself = nullptr;
  thread.Run([&] {
    threadItself = QThread::currentThread();
    EXPECT_NE(CurrentHome(), MainHome());
    EXPECT_TRUE(OnHomeThread(CurrentHome()));
    EXPECT_FALSE(OnHomeThread(MainHome()));
    writer.WriteFile(Tmp() + QStringLiteral("/row.csv"), "1,2\r\n", 60'000, [&](bool ok) {
      writtenOn = QThread::currentThread();
      written = ok;
    });
    PostToHome(CurrentHome(), [&] { postedOn = QThread::currentThread(); });
    AppendNotice(QStringLiteral("from the patrol"));
  });
  EXPECT_TRUE(test::HoldMainThreadUntil([&] { return written && postedOn != nullptr; }, 60s));
  EXPECT_EQ(writtenOn.load(), threadItself);
  EXPECT_EQ(postedOn.load(), threadItself);
  // Held, the main thread has shown nothing yet.
  EXPECT_TRUE(notices.texts.empty());
  EXPECT_TRUE(test::WaitUntil([&] { return !notices.texts.empty(); }, 10s, test::kTestClockStands));
  EXPECT_EQ(notices.texts, std::vector<QString>{QStringLiteral("from the patrol")});

  const WorkHomeRef gone = thread.Home();
  thread.Stop();
  bool ran = false;
  PostToHome(gone, [&ran] { ran = true; });
  EXPECT_FALSE(test::WaitUntil([&ran] { return ran; }, 200ms, test::kTestClockStands));
  EXPECT_TRUE(writer.Flush(10'000));
}

}  // namespace
}  // namespace qz
