// The USB remote-unit library against simulated units: discovery, buffer capacities, faults
// and cancelling a running transfer.

#include "sim/usbunits.h"
#include "platform/usbunit.h"
#include "sim/scenario.h"
#include "tests/common/wait_until.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace qz {
namespace {

// kLight and kCo2 are the serials written as C00011 and C40021 in the scenarios below. The library
// calls use them to name the unit that the server was given.
constexpr std::uint32_t kLight = 0x00C00011;
constexpr std::uint32_t kCo2 = 0x00C40021;

// Each test gets a fresh temporary directory, published through QZ800_COM_DIR before any library
// call runs. When a test calls Serve, the simulated server is started on that same directory, so
// the library and the server meet there.
class UsbUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The overwrite flag of 1 replaces any value already in the environment, so the library never
    // reaches a directory left by an earlier run.
    setenv("QZ800_COM_DIR", dir_.path().toLocal8Bit().constData(), 1);
  }
  void TearDown() override {
    // The server is stopped before the variable is removed. Tests that never call Serve leave
    // server_ null, and this check skips them.
    if (server_) server_->Stop();
    unsetenv("QZ800_COM_DIR");
  }
  // Parses the scenario text and starts a server on its usbunit sections only. Both the parser's
  // error and the server's error go into the failure message.
  void Serve(const std::string &scenarioText) {
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(scenarioText, s, error)) << error;
    server_ = std::make_unique<sim::UsbUnitServer>(s.usbUnits);
    ASSERT_TRUE(server_->Start(dir_.path().toStdString(), &error)) << error;
  }
  QTemporaryDir dir_;
  std::unique_ptr<sim::UsbUnitServer> server_;
};

// One section that uses every key must parse. After that, each of three one-key sections must
// fail.
TEST_F(UsbUnits, ScenarioSectionsAndBadKeys) {
  sim::Scenario s;
  std::string error;
  EXPECT_TRUE(
      sim::ParseScenario("[usbunit]\nport = 3\nserial = C00011\nrecords = 5\n"
                         "start = 1,2,3,4\nfault = stall\nfault_after = 10\n",
                         s, error))
      << error;
  ASSERT_EQ(s.usbUnits.size(), 1u);
  EXPECT_EQ(s.usbUnits[0].port, 3);
  EXPECT_EQ(s.usbUnits[0].fault, sim::UsbFault::kStall);
  // The second failure is a serial that the parser refuses as not a USB model; the third and
  // fourth are port 256 and an unknown fault name.
  EXPECT_FALSE(sim::ParseScenario("[usbunit]\nserial = B80001\n", s, error));  // not USB
  EXPECT_FALSE(sim::ParseScenario("[usbunit]\nport = 256\n", s, error));
  EXPECT_FALSE(sim::ParseScenario("[usbunit]\nfault = melt\n", s, error));
}

TEST_F(UsbUnits, FindsEachModelOnItsPortsOnly) {
  Serve(
      "[usbunit]\nport = 2\nserial = C00011\nrecords = 3\n"
      "[usbunit]\nport = 5\nserial = C40021\nrecords = 3\n");
  // The buffer is pre-filled with 0xAA so that slots the call never touched can be told apart from
  // slots it wrote as 0.
  std::vector<std::uint8_t> ports(300, 0xAA);
  // Ports are 1-based in the scenario and 0-based in the array, so the unit on port 2 shows at
  // ports[1]. The other model's unit on port 5 reads 0 for this query. A count of 300 still leaves
  // slot 255 at 0xAA, so writing stops after 255 entries.
  EXPECT_EQ(QvQZ852Com_IsConnect(ports.data(), 300), 1);
  EXPECT_EQ(ports[1], 1);
  EXPECT_EQ(ports[4], 0);
  EXPECT_EQ(ports[255], 0xAA);  // never beyond 255 ports
  // A count of 10 is enough to reach index 4, where this model's query marks port 5 as connected.
  EXPECT_EQ(QvQZ857Com_IsConnect(ports.data(), 10), 1);
  EXPECT_EQ(ports[4], 1);
  std::uint32_t serial = 0, a = 0, b = 0;
  std::uint16_t product = 0;
  EXPECT_EQ(QvQZ857Com_GetConctMachInfo(5, &serial, &product, &a, &b), 0);
  EXPECT_EQ(serial, kCo2);
  EXPECT_EQ(product, kQz857ProductCode);
  // GetConctMachInfo takes a 1-based port. Asking the 852 call about the port that holds the other
  // model fails, while port 0 is reported as a bad argument rather than as not found.
  EXPECT_NE(QvQZ852Com_GetConctMachInfo(5, &serial, &product, &a, &b), 0);
  EXPECT_EQ(QvQZ852Com_GetConctMachInfo(0, &serial, &product, &a, &b), kUsbBadArgument);
}

TEST_F(UsbUnits, CallsRespectTheBufferCapacity) {
  Serve("[usbunit]\nport = 1\nserial = C00011\nrecords = 20\n");
  std::vector<std::uint8_t> table(192);
  // The table call needs 192 bytes. One byte less gives kUsbTooSmall before anything is written.
  EXPECT_EQ(QvQZ852Com_GetRecTbl(kLight, table.data(), 191), kUsbTooSmall);
  EXPECT_EQ(QvQZ852Com_GetRecTbl(kLight, table.data(), 192), 0);
  // The product code is stored little-endian in bytes 62 and 63 of the table.
  EXPECT_EQ(table[62] | (table[63] << 8), kQz852ProductCode);
  std::uint8_t history[60];
  // The history call needs 60 bytes, so a capacity of 59 is refused.
  EXPECT_EQ(QvQZ852Com_GetHistoryIU(kLight, history, 59), kUsbTooSmall);
  std::vector<std::uint16_t> r[4];
  for (auto &v : r) v.assign(28, 0);
  // Each of the four record buffers holds 28 entries. A stated capacity of 19 is refused for these
  // 20 records, while 28 with a last argument of 5 returns five records.
  EXPECT_EQ(QvQZ852Com_GetRecData(kLight, r[0].data(), r[1].data(), r[2].data(), r[3].data(), 19,
                                  table.data(), 192, 0),
            kUsbTooSmall);
  EXPECT_EQ(QvQZ852Com_GetRecData(kLight, r[0].data(), r[1].data(), r[2].data(), r[3].data(), 28,
                                  table.data(), 192, 5),
            5);
  // The expected value 100 + 15 places the first returned entry at record index 15. Out of twenty
  // records, the newest five are indices 15 to 19.
  EXPECT_EQ(r[0][0], 100 + 15);  // the newest five of twenty
  // Slots past the returned count keep their zero fill.
  EXPECT_EQ(r[0][5], 0);
}

TEST_F(UsbUnits, FaultsGiveTheirCodes) {
  // With the scenario fault refuse, even the record-count call fails with kUsbRefused.
  Serve("[usbunit]\nport = 1\nserial = C00011\nrecords = 20\nfault = refuse\n");
  std::int32_t count = 0;
  EXPECT_EQ(QvQZ852Com_GetRecNum(kLight, &count), kUsbRefused);
  std::vector<std::uint8_t> table(192);
  std::vector<std::uint16_t> r[4];
  for (auto &v : r) v.assign(28, 0);
  auto data = [&] {
    return QvQZ852Com_GetRecData(kLight, r[0].data(), r[1].data(), r[2].data(), r[3].data(), 28,
                                 table.data(), 192, 0);
  };
  // SetFault swaps port 1's fault while the server runs, without a restart. Each data() call
  // reuses the same buffers.
  server_->SetFault(1, sim::UsbFault::kDisconnect, 30);
  EXPECT_EQ(data(), kUsbLinkLost);
  server_->SetFault(1, sim::UsbFault::kNoRecords);
  EXPECT_EQ(data(), kUsbNoRecords);
  // Under kNoRecords the count call still succeeds and reports 0, while the data call reports
  // kUsbNoRecords.
  EXPECT_EQ(QvQZ852Com_GetRecNum(kLight, &count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(UsbUnits, CancelEndsAStalledTransfer) {
  // The stall fault with fault_after = 12 halts the transfer once 12 units have been received, as
  // the check on received confirms.
  Serve("[usbunit]\nport = 1\nserial = C40021\nrecords = 20\nfault = stall\nfault_after = 12\n");
  std::vector<std::uint8_t> table(192);
  std::vector<std::uint16_t> r[3];
  for (auto &v : r) v.assign(28, 0);
  int result = 0;
  // The transfer runs on its own thread because the stalled call blocks until it is cancelled.
  // result is read only after join.
  std::thread worker([&] {
    result = QvQZ857Com_GetRecData(kCo2, r[0].data(), r[1].data(), r[2].data(), 28, table.data(),
                                   192, 0);
  });
  std::int32_t total = 0, received = 0;
  // Polls the receive status from the main thread while the worker is blocked. GetRcvStatus fills
  // both total and received.
  const auto twelveIn = [&] {
    QvQZ857Com_GetRcvStatus(kCo2, &total, &received);
    return received >= 12;
  };
  EXPECT_TRUE(test::WaitUntil(twelveIn, std::chrono::seconds(2)));
  // The total is 20 records × 3 channels × 2 bytes = 120, and received stays at 12 once the stall
  // begins.
  EXPECT_EQ(total, 20 * 3 * 2);
  EXPECT_EQ(received, 12);
  // Cancelling from the main thread ends the blocked call. join must come before reading result,
  // or the read would race with the worker.
  QvQZ857Com_CancelDownload(kCo2);
  worker.join();
  EXPECT_EQ(result, kUsbCancelled);
}

}  // namespace
}  // namespace qz
