/*
 * Tests how the program finds base units on USB and picks one, both through the blocking
 * SelectBaseUnit and through the task returned by SelectBaseUnitAsync. A simulator is reached
 * through a socket link in a private temporary folder. The fixture installs a counting link as the
 * process link and replaces the discovery wait with a recorder, so each test checks the waits
 * requested and the RRUST requests logged, without sleeping. Faults added to the simulator make a
 * base drop the link or answer with a chosen status. Each outcome is read back from serial_,
 * status_, relay_ and the SER item that selection writes into config_'s UINF record.
 */
#include "model/session.h"

#include "platform/qvlink.h"
#include "platform/socketlink.h"
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "tests/common/run_task.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qz {
namespace {

// kFirst and kSecond share the upper half 0x009A and differ only in the lower half. kOther's upper
// half 0x009C is one the listing drops, as ListingKeepsOnlyBaseUnitsInOrder shows.
constexpr std::uint32_t kFirst = 0x009A0001;   // model code 77
constexpr std::uint32_t kSecond = 0x009A0002;  // model code 77
constexpr std::uint32_t kOther = 0x009C0001;   // model code 78

// The socket link on a private device folder, counting the listings.
class CountingLink : public QvLink {
 public:
  explicit CountingLink(const std::string &folder) : link_(folder) {}
  // Every call passes straight through to the socket link; only GetSerial is counted and checked.
  int QvQZ800_OpenUSBComm(std::int32_t serial) override {
    return link_.QvQZ800_OpenUSBComm(serial);
  }
  int QvQZ800_OpenLANComm(const char *address, std::int32_t port, const char *text, void *window,
                          std::int32_t *handle) override {
    return link_.QvQZ800_OpenLANComm(address, port, text, window, handle);
  }
  int QvQZ800_ClearCommBuf(std::int32_t handle, int which) override {
    return link_.QvQZ800_ClearCommBuf(handle, which);
  }
  int QvQZ800_SendComm(std::int32_t handle, const std::uint8_t *data, int length) override {
    return link_.QvQZ800_SendComm(handle, data, length);
  }
  int QvQZ800_RecvComm(std::int32_t handle, std::uint8_t *buffer, int capacity,
                       int timeoutSeconds) override {
    return link_.QvQZ800_RecvComm(handle, buffer, capacity, timeoutSeconds);
  }
  int QvQZ800_CloseComm(std::int32_t handle) override { return link_.QvQZ800_CloseComm(handle); }
  int QvQZ800_GetSerial(std::uint32_t *serials, int capacity, int arg1280, int arg1) override {
    ++listings;
    // These pin the arguments discovery passes: a capacity of 256 and the fixed values 1280 and 1.
    EXPECT_EQ(capacity, 256);
    EXPECT_EQ(arg1280, 1280);
    EXPECT_EQ(arg1, 1);
    // When overrideCount is set, its value is returned without filling serials.
    // ImpossibleCountsFindNothing uses -1 and 257, which is one more than the capacity of 256.
    return overrideCount ? *overrideCount : link_.QvQZ800_GetSerial(serials, capacity, 1280, 1);
  }

  std::atomic<int> listings{0};
  // This points at an int the test owns, which must outlive the listing calls made while it is
  // set.
  const int *overrideCount = nullptr;

 private:
  SocketLink link_;
};

// Each case runs the discovery as the blocking call (false) and as the task the patrol awaits
// (true).
class SelectBaseUnitTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the array must be writable; it holds the real
    // folder name afterwards.
    char folder[] = "/tmp/qzselXXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    link_ = std::make_unique<CountingLink>(folder_);
    // The hooks are installed before any test body runs. TearDown clears them before the fixture
    // members, and so the link, are destroyed.
    SetLinkForTesting(link_.get());
    // Each requested wait is recorded in milliseconds instead of slept. WaitsKeepTheirLength
    // removes this hook to measure real time.
    SetDiscoveryWaitForTesting([this](std::uint32_t ms) { waits_.push_back(ms); });
  }
  void TearDown() override {
    // The simulator is stopped and destroyed before its folder is removed below.
    if (sim_) sim_->Stop();
    sim_.reset();
    SetDiscoveryWaitForTesting(nullptr);
    SetLinkForTesting(nullptr);
    std::filesystem::remove_all(folder_);
  }

  // Starts the simulator with these base units (a relay answers NUM 3).
  void Start(const std::vector<std::pair<std::uint32_t, bool>> &bases) {
    sim::Scenario scenario;
    for (const auto &[serial, relay] : bases) {
      sim::BaseUnit b;
      b.serial = serial;
      b.relay = relay;
      // Every base gets relay number 3; the relay flag alone decides whether it answers as a
      // relay.
      b.relayNumber = 3;
      scenario.bases.push_back(b);
    }
    sim_ = std::make_unique<sim::Simulator>(scenario);
    std::string error;
    // A failed start is fatal only inside Start: the test goes on with sim_ set but not running.
    ASSERT_TRUE(sim_->Start(folder_, &error)) << error;
  }
  void Fail(std::uint32_t base, const char *status = nullptr) {
    sim::Fault f;
    f.command = "RRUST";
    // Without a status, the fault drops the request and breaks the link. With one, the base
    // answers RRUST with that status text.
    f.action = status ? sim::FaultAction::kStatus : sim::FaultAction::kDrop;
    if (status) f.status = status;
    sim_->AddFault(base, f);
  }
  // The bases asked with RRUST, in order.
  std::vector<std::uint32_t> Asked() const {
    std::vector<std::uint32_t> out;
    if (!sim_) return out;
    // Any request other than RRUST fails an expectation. The log order is the order in which the
    // bases were asked.
    for (const sim::LogEntry &e : sim_->RequestLog()) {
      EXPECT_EQ(e.command, "RRUST");
      out.push_back(e.base);
    }
    return out;
  }
  std::string Ser() const {
    Bytes v;
    // A nonzero LookupItem result means SER was never written; "(absent)" tells that apart from an
    // empty SER.
    if (LookupItem("SER", config_.GetUINF().get(), v) != 0) return "(absent)";
    return std::string(v.begin(), v.end());
  }
  bool Select() {
    // The outputs are preset to values no test expects, so each check proves that selection wrote
    // them. NoBaseUnit, for example, expects 0, 0 and false.
    serial_ = 0xFFFFFFFF;
    status_ = -1;
    relay_ = true;
    if (!GetParam()) return SelectBaseUnit(session_, config_, serial_, status_, relay_);
    // RunTask drives the task to completion, and its fields are copied into the same members, so
    // every assertion serves both modes.
    const BaseUnitSelection found = testing::RunTask(SelectBaseUnitAsync(session_, config_));
    serial_ = found.serial;
    status_ = found.status;
    relay_ = found.relay;
    return found.found;
  }

  std::string folder_;
  std::unique_ptr<CountingLink> link_;
  std::unique_ptr<sim::Simulator> sim_;
  std::vector<std::uint32_t> waits_;
  CmdSession session_;
  PrmNetConfig config_;
  std::uint32_t serial_ = 0;
  int status_ = 0;
  bool relay_ = false;
};

using Waits = std::vector<std::uint32_t>;
using Serials = std::vector<std::uint32_t>;

TEST_P(SelectBaseUnitTest, NewSessionState) {
  // A fresh session allows one retry; TheStatusOfTheLastAnswerIsReported changes this per case.
  EXPECT_EQ(session_.retries, 1);
  EXPECT_TRUE(session_.opticalJob.commands.empty());
  EXPECT_TRUE(session_.radioJob.commands.empty());
  EXPECT_EQ(session_.radioJob.running, 0);
  EXPECT_EQ(session_.opticalJob.cancel, 0);
  EXPECT_FALSE(session_.opticalCommand);
  EXPECT_FALSE(session_.radioCommand);
  EXPECT_FALSE(session_.pairFirst);
  EXPECT_FALSE(session_.pairSecond);
}

TEST_P(SelectBaseUnitTest, NoBaseUnit) {
  EXPECT_FALSE(Select());
  EXPECT_EQ(serial_, 0u);
  EXPECT_EQ(status_, 0);
  EXPECT_FALSE(relay_);
  // With no simulator running, every listing finds nothing: three listings, each followed by a 500
  // ms wait.
  EXPECT_EQ(link_->listings, 3);
  EXPECT_EQ(waits_, (Waits{500, 500, 500}));
  EXPECT_EQ(Ser(), "(absent)");
}

TEST_P(SelectBaseUnitTest, UnitsOfOtherModelsAreNotBaseUnits) {
  Start({{kOther, false}});
  std::vector<std::uint32_t> found{1, 2};
  // found is preloaded to show that the call empties it. The three 500 ms waits are recorded by
  // FindUsbBaseUnits alone, before any selection.
  EXPECT_EQ(FindUsbBaseUnits(found), 0);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(waits_, (Waits{500, 500, 500}));
  waits_.clear();
  EXPECT_FALSE(Select());
  EXPECT_EQ(status_, 0);
  EXPECT_FALSE(relay_);
  EXPECT_EQ(waits_, (Waits{500, 500, 500}));
  EXPECT_TRUE(Asked().empty());
}

TEST_P(SelectBaseUnitTest, ListingKeepsOnlyBaseUnitsInOrder) {
  Start({{kSecond, false}, {kOther, false}, {kFirst, true}});
  std::vector<std::uint32_t> found;
  // The result order {kFirst, kSecond} differs from the simulator's order kSecond, kOther, kFirst.
  // A listing that finds units on the first try causes no wait.
  EXPECT_EQ(FindUsbBaseUnits(found), 2);
  EXPECT_EQ(found, (Serials{kFirst, kSecond}));
  EXPECT_EQ(link_->listings, 1);
  EXPECT_TRUE(waits_.empty());
}

TEST_P(SelectBaseUnitTest, ImpossibleCountsFindNothing) {
  for (const int count : {-1, 257}) {
    link_->overrideCount = &count;
    std::vector<std::uint32_t> found;
    EXPECT_EQ(FindUsbBaseUnits(found), 0) << count;
  }
}

TEST_P(SelectBaseUnitTest, OneBaseUnit) {
  Start({{kFirst, false}});
  EXPECT_TRUE(Select());
  EXPECT_EQ(serial_, kFirst);
  // 20000 is on the same scale as the case table further down, where "0002,0001" yields 20001.
  EXPECT_EQ(status_, 20000);
  EXPECT_FALSE(relay_);
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(Ser(), "009A0001");
  EXPECT_EQ(Asked(), Serials{kFirst});
}

TEST_P(SelectBaseUnitTest, RelayOnly) {
  Start({{kFirst, true}});
  // A relay's answer makes selection return false, yet relay_ is true and SER holds the relay's
  // serial.
  EXPECT_FALSE(Select());
  EXPECT_EQ(serial_, 0u);
  EXPECT_EQ(status_, 20000);
  EXPECT_TRUE(relay_);
  EXPECT_TRUE(waits_.empty());  // no unit failed: no further cycle
  EXPECT_EQ(Ser(), "009A0001");
  EXPECT_EQ(Asked(), Serials{kFirst});
}

TEST_P(SelectBaseUnitTest, TwoUnitsTheFirstFailing) {
  Start({{kFirst, false}, {kSecond, false}});
  // The drop fault makes kFirst fail, and selection moves on to kSecond. How often kFirst is asked
  // is not pinned, so only the last request is checked.
  Fail(kFirst);
  EXPECT_TRUE(Select());
  EXPECT_EQ(serial_, kSecond);
  EXPECT_EQ(status_, 20000);
  EXPECT_FALSE(relay_);
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(Ser(), "009A0002");
  const Serials asked = Asked();
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked.back(), kSecond);
}

TEST_P(SelectBaseUnitTest, TwoUnitsTheBaseUnitListedFirst) {
  Start({{kFirst, false}, {kSecond, true}});
  EXPECT_TRUE(Select());
  EXPECT_EQ(serial_, kFirst);
  EXPECT_FALSE(relay_);
  EXPECT_EQ(Asked(), Serials{kFirst});
}

TEST_P(SelectBaseUnitTest, TwoUnitsTheRelayListedFirst) {
  Start({{kFirst, true}, {kSecond, false}});
  EXPECT_FALSE(Select());
  EXPECT_EQ(serial_, 0u);
  EXPECT_EQ(status_, 20000);
  EXPECT_TRUE(relay_);
  EXPECT_TRUE(waits_.empty());
  // Selection stops at the first unit that answers, whether it is a relay or not.
  EXPECT_EQ(Asked(), Serials{kFirst});  // the second is not asked
  EXPECT_EQ(Ser(), "009A0001");
}

TEST_P(SelectBaseUnitTest, AFailedUnitBeforeARelayRepeatsTheCycles) {
  Start({{kFirst, false}, {kSecond, true}});
  // A failed unit before the relay makes the whole cycle run three times, each with a 700 ms wait
  // and both bases asked: 3 x 2 = 6 requests. SER ends with kSecond.
  Fail(kFirst, "0001,0000");
  EXPECT_FALSE(Select());
  EXPECT_EQ(serial_, 0u);
  EXPECT_EQ(status_, 20000);
  EXPECT_TRUE(relay_);
  EXPECT_EQ(waits_, (Waits{700, 700, 700}));
  EXPECT_EQ(Asked(), (Serials{kFirst, kSecond, kFirst, kSecond, kFirst, kSecond}));
  EXPECT_EQ(Ser(), "009A0002");
}

TEST_P(SelectBaseUnitTest, AUnitThatNeverAnswers) {
  Start({{kFirst, false}});
  Fail(kFirst);  // the link breaks on every request
  EXPECT_FALSE(Select());
  EXPECT_EQ(serial_, 0u);
  EXPECT_EQ(status_, 0);
  EXPECT_FALSE(relay_);
  EXPECT_EQ(waits_, (Waits{700, 700, 700}));
  // Although the answer cycle runs three times, the listing is made only once.
  EXPECT_EQ(link_->listings, 1);  // the list is made once
  EXPECT_EQ(Asked(), Serials(3, kFirst));
  EXPECT_EQ(Ser(), "009A0001");
}

TEST_P(SelectBaseUnitTest, TheStatusOfTheLastAnswerIsReported) {
  struct Case {
    const char *status;
    int retries;
    int expected;
    std::size_t requests;
  };
  // A rejected answer is tried again as often as the session says; an accepted one is not.
  const Case cases[] = {{"0001,0000", 1, 10000, 3},
                        {"0001,0007", 1, 10007, 6},
                        {"0002,0001", 0, 20001, 3},
                        {"0004,0000", 2, 40000, 3}};
  // Worked from the table: with "0001,0007" and one retry, each of the 3 cycles asks twice, giving
  // 6 requests. The other statuses are asked once per cycle, giving 3, whatever the retries.
  Start({{kFirst, false}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    // The simulator outlives the cases, so faults, the request log and recorded waits are reset
    // for each case.
    sim_->ClearFaults();
    sim_->ClearRequestLog();
    waits_.clear();
    Fail(kFirst, c.status);
    session_.retries = c.retries;
    EXPECT_FALSE(Select());
    EXPECT_EQ(status_, c.expected);
    EXPECT_FALSE(relay_);
    EXPECT_EQ(waits_, (Waits{700, 700, 700}));
    EXPECT_EQ(Asked().size(), c.requests);
  }
}

TEST_P(SelectBaseUnitTest, WaitsKeepTheirLength) {
  // With the real wait and no base unit, the three 500 ms waits must take at least 1500 ms in all.
  SetDiscoveryWaitForTesting(nullptr);
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(Select());
  EXPECT_GE(timer.elapsed(), 1500);
}

INSTANTIATE_TEST_SUITE_P(BlockingAndTask, SelectBaseUnitTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           // The parameter appears in test names as "Blocking" or "Task".
                           return info.param ? std::string("Task") : std::string("Blocking");
                         });

}  // namespace
}  // namespace qz
