#include "common/wait.h"
#include "protocol/cmdjob.h"
#include "protocol/cmdworker.h"
#include "protocol/workerpool.h"
#include "tests/common/run_task.h"
#include "tests/common/wait_until.h"
#include "tests/protocol/worker_fake.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;

namespace qz {
namespace {

using test::Fail;
using test::FakeLink;
using test::Ok;
using test::Raw;
using test::RecvStep;
using test::TestCmd;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Records the job events it receives, and the thread they arrive on.
class Recorder : public QObject {
 public:
  std::vector<std::string> events;
  bool allOnMainThread = true;

 protected:
  bool event(QEvent *e) override {
    if (e->type() == CmdEndedEventType() || e->type() == JobEndedEventType()) {
      auto *je = static_cast<CmdJobEvent *>(e);
      events.push_back((e->type() == CmdEndedEventType() ? "+11 " : "+12 ") +
                       std::to_string(je->value()));
      if (QThread::currentThread() != QCoreApplication::instance()->thread())
        allOnMainThread = false;
      return true;
    }
    return QObject::event(e);
  }
};

struct Outcome {
  int progress;
  int statusA;
  int statusB;
  bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &o, std::ostream *os) {
  *os << "{progress " << o.progress << ", statusA " << o.statusA << ", statusB " << o.statusB
      << "}";
}

Outcome OutcomeOf(const CmdBase &c) {
  return {c.progress, c.statusA, c.statusB};
}

// The commands and the scripted link of one case.
struct Scenario {
  FakeLink &link;
  CmdJob &job;
  std::vector<std::shared_ptr<TestCmd>> cmds;

  TestCmd &Add(const std::string &name, int retries = 0) {
    auto c = std::make_shared<TestCmd>(7, name, retries);
    cmds.push_back(c);
    AddCommand(job, c);
    return *c;
  }
  void AddNull() { AddCommand(job, nullptr); }
};

struct Case {
  const char *name;
  std::function<void(Scenario &)> setup;
  std::vector<std::string> calls;
  std::vector<std::string> events;
  std::vector<Outcome> outcomes;
};

const Case kCases[] = {
    {"OneCommand",
     [](Scenario &s) {
       s.Add("A");
       s.link.Receives({Ok("A")});
     },
     {"open 7", "send A", "recv 5", "close 7"},
     {"+11 0", "+12 0"},
     {{18, 2, 0}}},
    {"EmptyJob", [](Scenario &) {}, {}, {"+12 0"}, {}},
    {"NullEntryIsSkipped",
     [](Scenario &s) {
       s.AddNull();
       s.Add("A");
       s.link.Receives({Ok("A")});
     },
     {"open 7", "send A", "recv 5", "close 7"},
     {"+11 0", "+11 1", "+12 0"},
     {{18, 2, 0}}},
    {"ParseErrorRetriedOnFreshLink",
     [](Scenario &s) {
       s.Add("A", 1);
       s.link.Receives({Raw({'X', '2', 0, 0}), Ok("A")});
     },
     {"open 7", "send A", "recv 5", "close 7", "open 7", "send A", "recv 5", "close 7"},
     {"+11 0", "+12 0"},
     {{18, 2, 0}}},
    {"RejectedStatusWithoutRetry",
     [](Scenario &s) {
       s.Add("A");
       s.link.Receives({Ok("A", "0002,0003")});
     },
     {"open 7", "send A", "recv 5", "close 7"},
     {"+11 0", "+12 1"},
     {{6, 2, 3}}},
    {"RetriesRunOutAfterLastAttempt",
     [](Scenario &s) {
       s.Add("A", 1);
       s.link.Receives({Fail(kLinkTimeout), Fail(kLinkTimeout)});
     },
     {"open 7", "send A", "recv 5", "close 7", "open 7", "send A", "recv 5", "close 7"},
     {"+11 0", "+12 1"},
     {{4, 0, 1001}}},
    {"TwoUsbCommandsEachOpenTheirLink",
     [](Scenario &s) {
       s.Add("A");
       s.Add("B");
       s.link.Receives({Ok("A"), Ok("B")});
     },
     {"open 7", "send A", "recv 5", "close 7", "open 7", "send B", "recv 5", "close 7"},
     {"+11 0", "+11 1", "+12 0"},
     {{18, 2, 0}, {18, 2, 0}}},
    {"FailureWithAbortFlagEndsJob",
     [](Scenario &s) {
       s.Add("A").abortJobOnFailure = 1;
       s.Add("B");
       s.link.Receives({Fail(kLinkTimeout), Ok("B")});
     },
     {"open 7", "send A", "recv 5", "close 7"},
     {"+11 0", "+12 1"},
     {{4, 0, 1001}, {0, 0, 0}}},
    {"FailureWithoutAbortFlagGoesOn",
     [](Scenario &s) {
       s.Add("A");
       s.Add("B");
       s.link.Receives({Fail(kLinkTimeout), Ok("B")});
     },
     {"open 7", "send A", "recv 5", "close 7", "open 7", "send B", "recv 5", "close 7"},
     {"+11 0", "+11 1", "+12 1"},
     {{4, 0, 1001}, {18, 2, 0}}},
    {"LinkLostOnSendEndsJobAtOnce",
     [](Scenario &s) {
       s.Add("A", 2);
       s.Add("B");
       s.link.SendResults({kLinkLost});
       s.link.Receives({Ok("B")});
     },
     {"open 7", "send A", "close 7"},
     {"+12 1"},
     {{3, 0, 1028}, {0, 0, 0}}},
    {"NoDeviceOnReceiveEndsJobAtOnce",
     [](Scenario &s) {
       s.Add("A", 2);
       s.link.Receives({Fail(kLinkNoDevice)});
     },
     {"open 7", "send A", "recv 5", "close 7"},
     {"+12 1"},
     {{4, 0, 1020}}},
    {"ReceiveLargerThanBufferIsLinkFailure",
     [](Scenario &s) {
       s.Add("A");
       s.link.Receives({RecvStep{Bytes(), kReplyBufferSize + 1, 0}});
     },
     {"open 7", "send A", "recv 5", "close 7"},
     {"+11 0", "+12 1"},
     {{4, 0, 1004}}},
    {"RepeatingCommandMakesOneRoundEvenWithoutMore",
     [](Scenario &s) {
       TestCmd &c = s.Add("A");
       c.repeatPause = 1;
       c.repeatTimeout = 10;
       s.link.Receives({Ok("A", "0004,0001"), Ok("A", "0004,0000")});
     },
     {"open 7", "send A", "recv 5", "send A", "recv 10", "close 7"},
     {"+11 0", "+12 0"},
     {{18, 4, 0}}},
    {"RoundsWhileMoreAsks",
     [](Scenario &s) {
       TestCmd &c = s.Add("A");
       c.repeatPause = 1;
       c.moreRounds = 2;
       s.link.Receives({Ok("A", "0004,0001"), Ok("A", "0004,0001"), Ok("A", "0004,0001"),
                        Ok("A", "0004,0000")});
     },
     {"open 7", "send A", "recv 5", "send A", "recv 5", "send A", "recv 5", "send A", "recv 5",
      "close 7"},
     {"+11 0", "+12 0"},
     {{18, 4, 0}}},
    {"NoRoundsWithoutRepeatPause",
     [](Scenario &s) {
       s.Add("A").moreRounds = -1;
       s.link.Receives({Ok("A")});
     },
     {"open 7", "send A", "recv 5", "close 7"},
     {"+11 0", "+12 0"},
     {{18, 2, 0}}},
    {"RepeatedStatusRejected",
     [](Scenario &s) {
       s.Add("A").repeatPause = 1;
       s.link.Receives({Ok("A", "0004,0001"), Ok("A", "0004,0009")});
     },
     {"open 7", "send A", "recv 5", "send A", "recv 5", "close 7"},
     {"+11 0", "+12 1"},
     {{10, 4, 9}}},
    {"RepeatedReceiveFails",
     [](Scenario &s) {
       s.Add("A").repeatPause = 1;
       s.link.Receives({Ok("A", "0004,0001"), Fail(kLinkTimeout)});
     },
     {"open 7", "send A", "recv 5", "send A", "recv 5", "close 7"},
     {"+11 0", "+12 1"},
     {{8, 0, 1001}}},
    {"RepeatedSendFails",
     [](Scenario &s) {
       s.Add("A").repeatPause = 1;
       s.link.SendResults({0, -9});
       s.link.Receives({Ok("A", "0004,0001")});
     },
     {"open 7", "send A", "recv 5", "send A", "close 7"},
     {"+11 0", "+12 1"},
     {{7, 0, 1009}}},
    {"PrepareFails",
     [](Scenario &s) {
       s.Add("A").prepareResult = 9;
       s.Add("B");
       s.link.Receives({Ok("B")});
     },
     {"open 7", "close 7", "open 7", "send B", "recv 5", "close 7"},
     {"+11 0", "+11 1", "+12 1"},
     {{2, 0, 0}, {18, 2, 0}}},
    {"LanCommandsShareOneLink",
     [](Scenario &s) {
       for (const char *name : {"A", "B"}) {
         TestCmd &c = s.Add(name);
         c.lanAddress = "10.0.0.5";
         c.lanPort = 5000;
         c.lanText = "x";
       }
       s.link.OpenResults({kLinkOpenFailed, 0});
       s.link.Receives({Ok("A"), Ok("B")});
     },
     {"lan 10.0.0.5:5000 x", "lan 10.0.0.5:5000 x", "send A", "recv 5", "send B", "recv 5",
      "close 77"},
     {"+11 0", "+11 1", "+12 0"},
     {{18, 2, 0}, {18, 2, 0}}},
    {"LanCommandsOnTwoPortsOfOneAddressEachOpenTheirLink",
     [](Scenario &s) {
       for (const auto &[name, port] : {std::pair{"A", 5000}, std::pair{"B", 5001}}) {
         TestCmd &c = s.Add(name);
         c.lanAddress = "10.0.0.5";
         c.lanPort = port;
       }
       s.link.Receives({Ok("A"), Ok("B")});
     },
     {"lan 10.0.0.5:5000 ", "send A", "recv 5", "close 77", "lan 10.0.0.5:5001 ", "send B",
      "recv 5", "close 77"},
     {"+11 0", "+11 1", "+12 0"},
     {{18, 2, 0}, {18, 2, 0}}},
    {"UsbCommandAfterLanCommandGetsItsOwnLink",
     [](Scenario &s) {
       TestCmd &lan = s.Add("A");
       lan.lanAddress = "10.0.0.5";
       lan.lanPort = 5000;
       s.Add("B");
       s.link.Receives({Ok("A"), Ok("B")});
     },
     {"lan 10.0.0.5:5000 ", "send A", "recv 5", "close 77", "open 7", "send B", "recv 5",
      "close 7"},
     {"+11 0", "+11 1", "+12 0"},
     {{18, 2, 0}, {18, 2, 0}}},
    {"LanOpenGivesUpAfterThreeCalls",
     [](Scenario &s) {
       TestCmd &c = s.Add("A");
       c.lanAddress = "10.0.0.5";
       c.lanPort = 5000;
       s.link.OpenResults({-5, -5, -6, 0});
     },
     {"lan 10.0.0.5:5000 ", "lan 10.0.0.5:5000 ", "lan 10.0.0.5:5000 "},
     {"+11 0", "+12 1"},
     {{1, 0, 1006}}},
};

class WorkerCase : public ::testing::TestWithParam<Case> {};

TEST_P(WorkerCase, RunsAsScripted) {
  const Case &c = GetParam();
  FakeLink link;
  CmdJob job;
  Recorder owner;
  Scenario s{link, job, {}};
  c.setup(s);
  job.owner = &owner;
  ASSERT_TRUE(StartCmdJob(job));
  ASSERT_TRUE(WaitForCmdJob(job, 10000));
  EXPECT_EQ(job.running.load(), 0);
  EXPECT_THAT(link.Calls(), ElementsAreArray(c.calls));
  EXPECT_THAT(owner.events, ElementsAreArray(c.events));
  EXPECT_TRUE(owner.allOnMainThread);
  ASSERT_EQ(s.cmds.size(), c.outcomes.size());
  for (std::size_t i = 0; i < s.cmds.size(); ++i) {
    EXPECT_EQ(OutcomeOf(*s.cmds[i]), c.outcomes[i]) << "command " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WorkerCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           return std::string(info.param.name);
                         });

TEST(Worker, ClearsBuffersAroundEachExchange) {
  FakeLink link;
  link.LogClears(true);
  auto cmd = std::make_shared<TestCmd>(7, "A");
  link.Receives({Ok("A")});
  RunCommand(cmd);
  EXPECT_THAT(link.Calls(), ElementsAre("open 7", "clear 7 1", "clear 7 0", "send A", "recv 5",
                                        "clear 7 1", "clear 7 0", "close 7"));
}

TEST(Worker, CallsTheCommandOperationsInOrder) {
  FakeLink link;
  auto cmd = std::make_shared<TestCmd>(7, "A");
  cmd->repeatPause = 1;
  link.Receives({Ok("A", "0004,0001"), Ok("A", "0004,0000")});
  RunCommand(cmd);
  EXPECT_THAT(cmd->ops,
              ElementsAre("Prepare", "BuildRequest 3", "ParseReply 4", "CheckStatus 6",
                          "BuildRequest 7", "ParseReply 8", "CheckStatus 10", "More", "Commit"));
  EXPECT_EQ(cmd->CombinedStatus(), kStatusRadioDone);
}

TEST(Worker, UsbOpenTriesThreeTimesThreeHundredMsApart) {
  FakeLink link;
  link.OpenResults({-5, -5, -7});
  CmdJob job;
  Recorder owner;
  auto cmd = std::make_shared<TestCmd>(7, "A");
  AddCommand(job, cmd);
  job.owner = &owner;
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(StartCmdJob(job));
  ASSERT_TRUE(WaitForCmdJob(job));
  EXPECT_GE(clock.elapsed(), 900);
  EXPECT_THAT(link.Calls(), ElementsAre("open 7", "open 7", "open 7"));
  const auto times = link.OpenTimes();
  ASSERT_EQ(times.size(), 3u);
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(300));
  }
  EXPECT_EQ(OutcomeOf(*cmd), (Outcome{1, 0, 1007}));
  EXPECT_THAT(owner.events, ElementsAre("+11 0", "+12 1"));
}

// A repeating command cancelled between rounds: the finish request goes out when the command
// has one, the command ends at phase 7 and the cancel is not counted as a failure.
void RunCancelledRepeat(const std::string &finishKeyword, std::vector<std::string> expected) {
  FakeLink link;
  CmdJob job;
  Recorder owner;
  auto cmd = std::make_shared<TestCmd>(7, "A");
  cmd->repeatPause = 1;
  cmd->moreRounds = -1;
  cmd->finishKeyword = finishKeyword;
  link.DefaultReceive(Ok("A", "0004,0001"));
  link.OnSend([&job](int sends) -> std::function<void()> {
    if (sends == 2) return [&job] { job.cancel.store(1); };
    return {};
  });
  AddCommand(job, cmd);
  job.owner = &owner;
  ASSERT_TRUE(StartCmdJob(job));
  ASSERT_TRUE(WaitForCmdJob(job, 10000));
  EXPECT_THAT(link.Calls(), ElementsAreArray(expected));
  EXPECT_EQ(cmd->progress, 7);
  EXPECT_THAT(owner.events, ElementsAre("+11 0", "+12 0"));
}

TEST(Worker, CancelledRoundSendsTheFinishRequest) {
  RunCancelledRepeat(
      "STOP", {"open 7", "send A", "recv 5", "send A", "recv 5", "send STOP", "recv 5", "close 7"});
}

TEST(Worker, CancelledRoundWithoutFinishRequestSendsNothing) {
  RunCancelledRepeat("", {"open 7", "send A", "recv 5", "send A", "recv 5", "close 7"});
}

TEST(Worker, CancelSeenBeforeTheFirstAttemptIsKept) {
  FakeLink link;
  CmdJob job;
  auto cmd = std::make_shared<TestCmd>(7, "A");
  AddCommand(job, cmd);
  job.cancel.store(1);
  job.running.store(1);
  EXPECT_EQ(CmdWorkerProc(&job), 0u);
  EXPECT_TRUE(link.Calls().empty());
  EXPECT_EQ(cmd->progress, 0);
  EXPECT_EQ(job.cancel.load(), 1);
  EXPECT_EQ(job.running.load(), 0);
}

TEST(Worker, StartingClearsAnOldCancel) {
  FakeLink link;
  CmdJob job;
  auto cmd = std::make_shared<TestCmd>(7, "A");
  link.Receives({Ok("A")});
  AddCommand(job, cmd);
  job.cancel.store(1);
  ASSERT_TRUE(StartCmdJob(job));
  ASSERT_TRUE(WaitForCmdJob(job));
  EXPECT_EQ(cmd->progress, 18);
}

TEST(Worker, BusyRepliesRunIntoTheRepeatDeadline) {
  FakeLink link;
  CmdJob job;
  Recorder owner;
  job.repeatDeadlineMs = 100;
  auto cmd = std::make_shared<TestCmd>(7, "A");
  cmd->repeatPause = 5;
  cmd->moreRounds = -1;
  link.DefaultReceive(Ok("A", "0004,0001"));
  AddCommand(job, cmd);
  job.owner = &owner;
  ASSERT_TRUE(StartCmdJob(job));
  ASSERT_TRUE(WaitForCmdJob(job, 10000));
  EXPECT_EQ(OutcomeOf(*cmd), (Outcome{7, 4, 0}));
  EXPECT_THAT(owner.events, ElementsAre("+11 0", "+12 1"));
}

TEST(Worker, RepliesThatAreNotBusyKeepTheCommandAlive) {
  FakeLink link;
  CmdJob job;
  job.repeatDeadlineMs = 60;
  auto cmd = std::make_shared<TestCmd>(7, "A");
  cmd->repeatPause = 10;
  cmd->moreRounds = 12;  // about 130 ms of rounds, each answered at once
  link.DefaultReceive(Ok("A", "0004,0000"));
  AddCommand(job, cmd);
  ASSERT_TRUE(StartCmdJob(job));
  ASSERT_TRUE(WaitForCmdJob(job, 10000));
  EXPECT_EQ(cmd->progress, 18);
  EXPECT_EQ(link.Sends(), 14);
}

TEST(Worker, EventsReachTheOwnerInOrderOnItsThread) {
  FakeLink link;
  CmdJob job;
  Recorder owner;
  std::vector<std::shared_ptr<TestCmd>> cmds;
  for (int i = 0; i < 5; ++i) {
    cmds.push_back(std::make_shared<TestCmd>(7, "C" + std::to_string(i)));
    AddCommand(job, cmds.back());
  }
  link.DefaultReceive(Ok("C"));
  job.owner = &owner;
  ASSERT_TRUE(StartCmdJob(job));
  ASSERT_TRUE(WaitForCmdJob(job));
  EXPECT_THAT(owner.events, ElementsAre("+11 0", "+11 1", "+11 2", "+11 3", "+11 4", "+12 0"));
  EXPECT_TRUE(owner.allOnMainThread);
}

TEST(Worker, OwnerDestroyedWhileTheJobRuns) {
  FakeLink link;
  CmdJob job;
  auto owner = std::make_unique<Recorder>();
  for (int i = 0; i < 3; ++i) AddCommand(job, std::make_shared<TestCmd>(7, "A"));
  link.DefaultReceive(Ok("A", "0002,0000", 30));
  job.owner = owner.get();
  ASSERT_TRUE(StartCmdJob(job));
  WaitWithMessages(40);
  owner.reset();
  ASSERT_TRUE(WaitForCmdJob(job, 10000));
  EXPECT_TRUE(job.owner.isNull());
}

TEST(Worker, OwnerThatEndsTheJobRecordOnItsEnd) {
  FakeLink link;
  auto job = std::make_unique<CmdJob>();
  AddCommand(*job, std::make_shared<TestCmd>(7, "A"));
  link.Receives({Ok("A")});

  class Ender : public QObject {
   public:
    std::unique_ptr<CmdJob> *job = nullptr;
    bool ended = false;
    bool event(QEvent *e) override {
      if (e->type() != JobEndedEventType()) return QObject::event(e);
      job->reset();
      ended = true;
      return true;
    }
  } ender;
  ender.job = &job;
  job->owner = &ender;
  ASSERT_TRUE(StartCmdJob(*job));
  EXPECT_TRUE(test::WaitUntil([&] { return ender.ended; }, std::chrono::seconds(2),
                              std::chrono::milliseconds(10)));
  EXPECT_EQ(job, nullptr);
}

// A cancelled job ends within one round of its repeating command: far sooner than this bound,
// which is itself far below the repeat deadline of the jobs below, so that only the cancel can
// end them in time.
constexpr auto kCancelBound = std::chrono::seconds(3);
constexpr std::uint32_t kLongRepeatDeadlineMs = 30000;

// A command that repeats busy rounds until its job is cancelled or its deadline passes.
std::shared_ptr<TestCmd> EndlessCommand(FakeLink &link) {
  auto cmd = std::make_shared<TestCmd>(7, "A");
  cmd->repeatPause = 5;
  cmd->moreRounds = -1;
  link.DefaultReceive(Ok("A", "0004,0001"));
  return cmd;
}

TEST(Worker, DestroyingTheRecordCancelsAndJoins) {
  FakeLink link;
  auto cmd = EndlessCommand(link);
  std::chrono::steady_clock::time_point cancelled;
  {
    CmdJob job;
    Recorder owner;
    job.repeatDeadlineMs = kLongRepeatDeadlineMs;
    AddCommand(job, cmd);
    job.owner = &owner;
    ASSERT_TRUE(StartCmdJob(job));
    ASSERT_TRUE(test::WaitUntil([&] { return link.Sends() >= 3; }, std::chrono::seconds(10)));
    cancelled = std::chrono::steady_clock::now();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, kCancelBound);
  EXPECT_EQ(cmd->progress, 7);
}

TEST(Worker, EndOfProgramCancelsAndJoinsRunningJobs) {
  FakeLink link;
  auto cmd = EndlessCommand(link);
  CmdJob job;
  Recorder owner;
  job.repeatDeadlineMs = kLongRepeatDeadlineMs;
  AddCommand(job, cmd);
  job.owner = &owner;
  ASSERT_TRUE(StartCmdJob(job));
  ASSERT_TRUE(test::WaitUntil([&] { return link.Sends() >= 2; }, std::chrono::seconds(10)));
  const auto cancelled = std::chrono::steady_clock::now();
  CancelAndJoinAllCmdJobs();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, kCancelBound);
  EXPECT_EQ(job.running.load(), 0);
  EXPECT_EQ(cmd->progress, 7);
  EXPECT_TRUE(WaitForCmdJob(job, 1000));
  // Ended by the cancel, which is no failure, not by the deadline.
  QCoreApplication::sendPostedEvents();
  EXPECT_THAT(owner.events, ElementsAre("+11 0", "+12 0"));
}

// A base unit that keeps the worker waiting for its reply (it answers late, or not at all): the
// record, destroyed, waits for the worker only a little (CmdJob::kEndJoinMs) and lets it go. The
// worker ends by itself once the reply comes; its end reaches no one. The same for the end of the
// program (CancelAndJoinAllCmdJobs).
TEST(Worker, ARecordLetsGoOfAWorkerTheBaseUnitHolds) {
  for (const bool atProgramEnd : {false, true}) {
    SCOPED_TRACE(atProgramEnd ? "end of the program" : "record destroyed");
    FakeLink link;
    link.Hold();
    auto cmd = std::make_shared<TestCmd>(7, "A");
    link.Receives({Ok("A")});
    Recorder owner;
    std::atomic<bool> returned{false};
    // The reply comes after half a minute at the latest: a join without bound ends then.
    std::thread lateReply([&] {
      const auto limit = std::chrono::steady_clock::now() + 30s;
      while (!returned.load() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(5ms);
      link.Release();
    });
    {
      CmdJob job;
      AddCommand(job, cmd);
      job.owner = &owner;
      ASSERT_TRUE(StartCmdJob(job));
      ASSERT_TRUE(test::WaitUntil([&] { return link.Held() == 1; }, 10s, test::kTestClockStands));
      if (atProgramEnd) CancelAndJoinAllCmdJobs();
    }
    returned.store(true);
    // Back while the worker still waits for the base unit.
    EXPECT_EQ(link.Held(), 1);
    EXPECT_TRUE(AnyCmdJobRunning());
    EXPECT_EQ(CmdJobWorkersLeft(), 1);
    lateReply.join();
    ASSERT_TRUE(test::WaitUntil([] { return !AnyCmdJobRunning(); }, 10s, test::kTestClockStands));
    EXPECT_EQ(CmdJobWorkersLeft(), 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(owner.events.empty()) << owner.events.size();
  }
}

// A command whose reply parser throws what its code throws.
class ThrowingCmd : public TestCmd {
 public:
  explicit ThrowingCmd(std::function<void()> thrower)
      : TestCmd(7, "A"), thrower_(std::move(thrower)) {}
  int ParseReply(CmdPhase phase, const Bytes &bytes) override {
    thrower_();
    return TestCmd::ParseReply(phase, bytes);
  }

 private:
  std::function<void()> thrower_;
};

// Anything but a command failure thrown while a job runs (by a command's own code, the link
// library or the allocator) ends that job as failed: the link is closed, the owner hears of the
// end with the command counted, and the worker goes on to serve later jobs.
TEST(Worker, AnythingElseThrownEndsTheJobAsFailed) {
  const struct {
    const char *what;
    bool fromLink;
    std::function<void()> thrower;
  } cases[] = {
      {"a standard exception from the command", false,
       [] { throw std::runtime_error("broken reply"); }},
      {"no exception class at all from the command", false, [] { throw 42; }},
      {"out of memory in the link library", true, [] { throw std::bad_alloc(); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FakeLink link;
    CmdJob job;
    Recorder owner;
    std::shared_ptr<TestCmd> first;
    if (c.fromLink) {
      first = std::make_shared<TestCmd>(7, "A");
      link.OnSend([&c](int sends) -> std::function<void()> {
        if (sends == 1) return c.thrower;
        return {};
      });
    } else {
      first = std::make_shared<ThrowingCmd>(c.thrower);
    }
    auto second = std::make_shared<TestCmd>(7, "B");
    AddCommand(job, first);
    AddCommand(job, second);
    link.Receives({Ok("A"), Ok("B")});
    job.owner = &owner;
    ASSERT_TRUE(StartCmdJob(job));
    ASSERT_TRUE(WaitForCmdJob(job, 10000));
    EXPECT_EQ(job.running.load(), 0);
    const std::vector<std::string> calls =
        c.fromLink ? std::vector<std::string>{"open 7", "send A", "close 7"}
                   : std::vector<std::string>{"open 7", "send A", "recv 5", "close 7"};
    EXPECT_EQ(link.Calls(), calls);
    EXPECT_THAT(owner.events, ElementsAre("+12 1"));
    EXPECT_NE(first->progress, kPhaseCommitted);
    EXPECT_EQ(second->progress, 0);
  }
  // The pool's threads have survived: a later job runs.
  FakeLink link;
  auto later = std::make_shared<TestCmd>(7, "A");
  link.Receives({Ok("A")});
  RunCommand(later);
  EXPECT_EQ(later->progress, kPhaseCommitted);
}

TEST(Worker, JobRecordCanRunAgain) {
  FakeLink link;
  CmdJob job;
  Recorder owner;
  job.owner = &owner;
  link.DefaultReceive(Ok("A"));
  AddCommand(job, std::make_shared<TestCmd>(7, "A"));
  ASSERT_TRUE(StartCmdJob(job));
  ASSERT_TRUE(WaitForCmdJob(job));
  job.commands.clear();
  AddCommand(job, std::make_shared<TestCmd>(7, "A"));
  AddCommand(job, std::make_shared<TestCmd>(7, "A"));
  ASSERT_TRUE(StartCmdJob(job));
  ASSERT_TRUE(WaitForCmdJob(job));
  EXPECT_THAT(owner.events, ElementsAre("+11 0", "+12 0", "+11 0", "+11 1", "+12 0"));
}

// The threads of this process, by their system numbers.
std::set<pid_t> ProcessThreads() {
  std::set<pid_t> threads;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task"))
    threads.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  return threads;
}

// A job that starts after another has ended runs on a thread that was there before it; jobs that
// run at the same time have threads of their own.
TEST(Worker, JobsReuseTheThreadsOfEndedJobs) {
  FakeLink link;
  std::mutex mutex;
  // The thread of every send, by its system number (a new thread may get the identity of an
  // ended one).
  std::vector<pid_t> sends;
  link.OnSend([&](int) -> std::function<void()> {
    std::lock_guard lock(mutex);
    sends.push_back(gettid());
    return nullptr;
  });
  link.DefaultReceive(Ok("A"));
  // A job has ended for its owner a moment before its thread waits for work again; on a busy
  // machine the next job could start in between and rightly get a new thread.
  const auto untilAThreadWaits = [] {
    EXPECT_TRUE(test::WaitUntil([] { return WorkerPool::Jobs().Waiting() > 0; },
                                std::chrono::seconds(5), std::chrono::milliseconds(1)));
  };
  RunCommand(std::make_shared<TestCmd>(7, "A"));
  untilAThreadWaits();
  const std::set<pid_t> before = ProcessThreads();
  for (int i = 0; i < 5; ++i) {
    RunCommand(std::make_shared<TestCmd>(7, "A"));
    untilAThreadWaits();
  }
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(sends.size(), 6u);
    for (std::size_t i = 1; i < sends.size(); ++i) {
      EXPECT_EQ(before.count(sends[i]), 1u) << "job " << i;
      EXPECT_NE(sends[i], gettid());
    }
    sends.clear();
  }

  // The first job repeats until it is cancelled; the second one runs meanwhile.
  auto repeating = std::make_shared<TestCmd>(7, "A");
  repeating->repeatPause = 5;
  repeating->moreRounds = -1;
  link.DefaultReceive(Ok("A", "0004,0001"));
  {
    CmdJob job;
    AddCommand(job, repeating);
    ASSERT_TRUE(StartCmdJob(job));
    ASSERT_TRUE(test::WaitUntil([&] { return link.Sends() >= 10; }, std::chrono::seconds(10)));
    link.DefaultReceive(Ok("B"));
    CmdJob other;
    AddCommand(other, std::make_shared<TestCmd>(7, "B"));
    ASSERT_TRUE(StartCmdJob(other));
    ASSERT_TRUE(WaitForCmdJob(other));
    EXPECT_TRUE(job.running.load());
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::set<pid_t>(sends.begin(), sends.end()).size(), 2u);
}

TEST(Worker, RunningRecordCannotBeStartedTwice) {
  FakeLink link;
  CmdJob job;
  link.DefaultReceive(Ok("A", "0002,0000", 50));
  AddCommand(job, std::make_shared<TestCmd>(7, "A"));
  ASSERT_TRUE(StartCmdJob(job));
  EXPECT_FALSE(StartCmdJob(job));
  ASSERT_TRUE(WaitForCmdJob(job));
}

TEST(RunCommand, TimersKeepFiringWhileItWaits) {
  FakeLink link;
  auto cmd = std::make_shared<TestCmd>(7, "A");
  link.Receives({Ok("A", "0002,0000", 500)});
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  QElapsedTimer clock;
  clock.start();
  RunCommand(cmd);
  const auto returned = FakeLink::Clock::now();
  EXPECT_GE(clock.elapsed(), 500);
  EXPECT_GE(ticks, 10);
  EXPECT_LT(returned - link.LastRecvEnd(), std::chrono::milliseconds(200));
  EXPECT_EQ(cmd->progress, 18);
}

TEST(RunCommand, PairRunsBothInOrderInOneJob) {
  FakeLink link;
  auto first = std::make_shared<TestCmd>(7, "A");
  auto second = std::make_shared<TestCmd>(7, "B");
  link.Receives({Ok("A"), Ok("B")});
  RunCommandPair(first, second);
  EXPECT_THAT(link.Calls(), ElementsAre("open 7", "send A", "recv 5", "close 7", "open 7", "send B",
                                        "recv 5", "close 7"));
  EXPECT_EQ(first->progress, 18);
  EXPECT_EQ(second->progress, 18);
}

TEST(RunCommand, QuitDuringTheWaitTakesEffectAfterTheJob) {
  FakeLink link;
  auto cmd = std::make_shared<TestCmd>(7, "A");
  link.Receives({Ok("A", "0002,0000", 300)});
  qint64 waited = -1;
  QElapsedTimer clock;
  QTimer::singleShot(0, [&] {
    clock.start();
    RunCommand(cmd);
    waited = clock.elapsed();
  });
  QTimer quit;
  quit.setSingleShot(true);
  QObject::connect(&quit, &QTimer::timeout, [] { QCoreApplication::quit(); });
  quit.start(50);
  QTimer watchdog;  // ends the loop should the quit request have been lost
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  watchdog.start(5000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_GE(waited, 300);
  EXPECT_EQ(cmd->progress, 18);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

Task<> RunThenNote(CmdPtr command, std::vector<std::string> &notes) {
  notes.push_back("start");
  co_await RunCommandAsync(std::move(command));
  notes.push_back("ended");
}

Task<> AwaitJob(CmdJob &job, bool &resumed, std::function<void()> atResume = {}) {
  co_await JobEnded(job);
  resumed = true;
  if (atResume) atResume();
}

TEST(RunCommandAsync, TheTaskWaitsForTheJobWithNothingOnTheStack) {
  FakeLink link;
  auto cmd = std::make_shared<TestCmd>(7, "A");
  link.Receives({Ok("A", "0002,0000", 200)});
  std::vector<std::string> notes;
  TaskSlot slot;
  bool ended = false;
  slot.Start(RunThenNote(cmd, notes), [&] { ended = true; });
  // Started and suspended at its wait: the caller has its thread back at once.
  EXPECT_EQ(notes, std::vector<std::string>{"start"});
  EXPECT_FALSE(ended);
  // A loop nested in a handler (a modal dialog) sees the task end inside it.
  bool endedInside = false;
  QTimer::singleShot(0, [&] {
    QEventLoop dialog;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (ended) {
        endedInside = true;
        dialog.quit();
      }
    });
    poll.start(5);
    QTimer::singleShot(5000, &dialog, &QEventLoop::quit);
    dialog.exec();
  });
  ASSERT_TRUE(test::WaitUntil([&] { return ended; }, 10s, test::kTestClockStands));
  EXPECT_TRUE(endedInside);
  EXPECT_EQ(notes, (std::vector<std::string>{"start", "ended"}));
  EXPECT_EQ(cmd->progress, 18);
}

TEST(RunCommandAsync, PairRunsBothInOrderInOneJob) {
  FakeLink link;
  auto first = std::make_shared<TestCmd>(7, "A");
  auto second = std::make_shared<TestCmd>(7, "B");
  link.Receives({Ok("A"), Ok("B")});
  testing::RunTask(RunCommandPairAsync(first, second), 10000);
  EXPECT_THAT(link.Calls(), ElementsAre("open 7", "send A", "recv 5", "close 7", "open 7", "send B",
                                        "recv 5", "close 7"));
  EXPECT_EQ(second->progress, 18);
}

TEST(RunCommandAsync, DestroyingTheWaitingTaskCancelsAndJoinsTheJob) {
  FakeLink link;
  auto cmd = EndlessCommand(link);
  std::vector<std::string> notes;
  {
    TaskSlot slot;
    slot.Start(RunThenNote(cmd, notes));
    while (link.Sends() < 3) WaitWithMessages(5);
    const auto cancelled = std::chrono::steady_clock::now();
    slot.Cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, kCancelBound);
  }
  EXPECT_EQ(cmd->progress, 7);
  WaitWithMessages(50);
  EXPECT_EQ(notes, std::vector<std::string>{"start"});
}

// The end of a job that another owner keeps (a session's download job): the task goes on once
// the owner has had its end event, and a second await goes on at once.
TEST(RunCommandAsync, AwaitsAJobOfItsOwner) {
  FakeLink link;
  auto cmd = std::make_shared<TestCmd>(7, "A");
  link.Receives({Ok("A", "0002,0000", 50)});
  CmdJob job;
  Recorder owner;
  AddCommand(job, cmd);
  job.owner = &owner;
  ASSERT_TRUE(StartCmdJob(job));
  bool resumed = false;
  std::vector<std::string> seenAtResume;
  testing::RunTask(AwaitJob(job, resumed, [&] { seenAtResume = owner.events; }), 10000);
  EXPECT_TRUE(resumed);
  // The owner had the job's end before the task went on.
  EXPECT_THAT(seenAtResume, ElementsAre("+11 0", "+12 0"));
  resumed = false;
  Task<> again = AwaitJob(job, resumed);
  again.Start({});
  EXPECT_TRUE(resumed);
}

// A job whose end this thread has handled (its owner has had the end event) but whose worker
// has not been joined yet: a task that awaits it goes on at once.
TEST(RunCommandAsync, AJobWhoseEndWasHandledIsNotWaitedFor) {
  FakeLink link;
  auto cmd = std::make_shared<TestCmd>(7, "A");
  link.Receives({Ok("A")});
  CmdJob job;
  Recorder owner;
  AddCommand(job, cmd);
  job.owner = &owner;
  ASSERT_TRUE(StartCmdJob(job));
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return std::find(owner.events.begin(), owner.events.end(), "+12 0") != owner.events.end();
      },
      10s, test::kTestClockStands));
  bool resumed = false;
  Task<> late = AwaitJob(job, resumed);
  bool ended = false;
  late.Start([&ended] { ended = true; });
  EXPECT_TRUE(test::WaitUntil([&] { return ended; }, 5s, test::kTestClockStands));
  EXPECT_TRUE(resumed);
}

// The owner of a job that runs `atEnd` when it gets the job's end (after the end has woken the
// tasks that await it, before they go on).
class EndOwner : public QObject {
 public:
  std::function<void()> atEnd;

 protected:
  bool event(QEvent *e) override {
    if (e->type() == JobEndedEventType()) {
      if (atEnd) std::exchange(atEnd, nullptr)();
      return true;
    }
    return QObject::event(e);
  }
};

// A job record that goes while a task awaits its end (the owner ends it: at its end, or while it
// still runs): the task is never resumed, and destroying it afterwards touches nothing of the
// record (the address sanitizer run sees any touch).
TEST(RunCommandAsync, ARecordThatGoesBeforeTheTaskLeavesTheTaskNothingToTouch) {
  for (const bool atItsEnd : {true, false}) {
    SCOPED_TRACE(atItsEnd);
    FakeLink link;
    link.Receives({Ok("A", "0002,0000", atItsEnd ? 20 : 300)});
    auto job = std::make_unique<CmdJob>();
    AddCommand(*job, std::make_shared<TestCmd>(7, "A"));
    EndOwner owner;
    job->owner = &owner;
    ASSERT_TRUE(StartCmdJob(*job));
    bool resumed = false;
    Task<> task = AwaitJob(*job, resumed);
    task.Start({});
    bool gone = false;
    if (atItsEnd) {
      // The end has woken the task; the record and the task go before it goes on.
      owner.atEnd = [&] {
        job.reset();
        task.Reset();
        gone = true;
      };
      ASSERT_TRUE(test::WaitUntil([&] { return gone; }, 10s, test::kTestClockStands));
    } else {
      ASSERT_TRUE(test::WaitUntil([&] { return link.Sends() >= 1; }, 10s, test::kTestClockStands));
      job->cancel.store(1);
      job.reset();
      task.Reset();
    }
    WaitWithMessages(50);
    EXPECT_FALSE(resumed);
  }
}

// A task that counts how often it is resumed, and suspends again each time.
struct CountingTask {
  struct promise_type {
    int *resumes = nullptr;
    CountingTask get_return_object() {
      return {std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

CountingTask CountResumes(int &resumes) {
  for (;;) {
    co_await std::suspend_always{};
    ++resumes;
  }
}

// The end of a run wakes the tasks that await it once, and lets go of them: the next run's end
// wakes none of them again, whether or not they are still there.
TEST(RunCommandAsync, AnEndWakesItsAwaitersOnce) {
  FakeLink link;
  link.Receives({Ok("A", "0002,0000", 20), Ok("A", "0002,0000", 20)});
  CmdJob job;
  AddCommand(job, std::make_shared<TestCmd>(7, "A"));
  int resumes = 0;
  CountingTask counting = CountResumes(resumes);
  counting.handle.resume();  // to its first suspension
  ASSERT_TRUE(StartCmdJob(job));
  CmdJobEndAwaiter first(job);
  ASSERT_FALSE(first.await_ready());
  ASSERT_TRUE(first.await_suspend(counting.handle));
  ASSERT_TRUE(test::WaitUntil([&] { return resumes == 1; }, 10s, test::kTestClockStands));
  first.await_resume();
  // Run again; the first awaiter is still there, another one awaits this run.
  ASSERT_TRUE(StartCmdJob(job));
  bool resumed = false;
  Task<> second = AwaitJob(job, resumed);
  ASSERT_TRUE(testing::RunToEnd(second, 10000));
  EXPECT_TRUE(resumed);
  WaitWithMessages(50);
  EXPECT_EQ(resumes, 1);
  counting.handle.destroy();
}

// A job record run twice, each run awaited by a task of its own that ends and is destroyed: each
// end wakes only the task that awaits that run (a task that went on is no longer registered
// with the job, and is never resumed again).
TEST(RunCommandAsync, EachRunWakesOnlyTheTaskThatAwaitsIt) {
  FakeLink link;
  link.Receives({Ok("A", "0002,0000", 20), Ok("A", "0002,0000", 20)});
  CmdJob job;
  AddCommand(job, std::make_shared<TestCmd>(7, "A"));
  std::vector<int> resumes(2, 0);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(StartCmdJob(job));
    bool resumed = false;
    {
      Task<> task =
          AwaitJob(job, resumed, [&resumes, run] { ++resumes[static_cast<std::size_t>(run)]; });
      ASSERT_TRUE(testing::RunToEnd(task, 10000));
    }
    EXPECT_TRUE(resumed);
  }
  WaitWithMessages(50);
  EXPECT_EQ(resumes, (std::vector<int>{1, 1}));
}

}  // namespace
}  // namespace qz
