// The program's commands, run by its worker over the socket link, against the simulator.
#include "platform/qvlink.h"
#include "platform/socketlink.h"
#include "protocol/cmdjob.h"
#include "protocol/commands.h"
#include "protocol/recordheader.h"
#include "sim/scenario.h"
#include "sim/simulator.h"
#include "tests/common/le_fields.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace qz::sim::worker_sim_test {
namespace {

// kBase is the sample scenario's base unit; faults are attached to it by this serial. kLink
// carries the same bits as a signed handle for the command makers.
constexpr std::uint32_t kBase = 0x009A0001;
constexpr std::int32_t kLink = static_cast<std::int32_t>(kBase);
// These id bytes match the OFFICE group's id in the sample scenario.
const Bytes kOfficeIdBytes = {1, 2, 3, 4, 5, 6, 7, 8};

// Turns a logged request item into a string so that it can be compared with a literal.
std::string S(const Bytes &b) {
  return std::string(b.begin(), b.end());
}

// Used as readingSize: kind 0 has no reading, and every other kind takes two bytes.
int TwoBytes(int kind) {
  return kind == 0 ? 0 : 2;
}

// The fixture builds a socket link in a fresh mkdtemp folder and installs it through
// SetLinkForTesting. It then starts a simulator on the sample scenario in the same folder.
class WorkerSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qzwsimXXXXXX";
    // mkdtemp rewrites the XXXXXX in place, and folder_ keeps a copy of the resulting path.
    folder_ = ::mkdtemp(name);
    link_ = std::make_unique<SocketLink>(folder_);
    SetLinkForTesting(link_.get());
    Scenario s;
    std::string error;
    ASSERT_TRUE(LoadScenario(QZ_SAMPLE_SCENARIO, s, error)) << error;
    sim_ = std::make_unique<Simulator>(s);
    ASSERT_TRUE(sim_->Start(folder_, &error)) << error;
  }
  void TearDown() override {
    // The simulator is destroyed first. The link is then unhooked before it is freed, so that no
    // command can reach a freed link, and the folder is removed last.
    sim_.reset();
    SetLinkForTesting(nullptr);
    link_.reset();
    std::filesystem::remove_all(folder_);
  }
  // Parses one fault line and attaches it to the base kBase. It affects commands run after this
  // call.
  void AddFault(const std::string &line) {
    Fault f;
    std::string error;
    ASSERT_TRUE(ParseFault(line, f, error)) << error;
    sim_->AddFault(kBase, f);
  }
  // Addresses a radio command to channel 1 and the OFFICE group id, with a relay byte of 0.
  template <typename T>
  void Address(T &cmd) {
    cmd.ch = 1;
    cmd.id = kOfficeIdBytes;
    cmd.relay = Bytes{0};
  }

  std::string folder_;
  std::unique_ptr<SocketLink> link_;
  std::unique_ptr<Simulator> sim_;
};

TEST_F(WorkerSimTest, BaseUnitCheck) {
  auto cmd = MakeRRUST(kLink, 1);
  RunCommand(cmd);
  // A progress of 18 marks a command that ran to its end. The failing cases below stop short of
  // it.
  EXPECT_EQ(cmd->progress, 18);
  EXPECT_EQ(cmd->CombinedStatus(), 20000);
  int num = -1;
  // GetItemInt returns 0 when the item was found.
  EXPECT_EQ(GetItemInt("NUM", cmd.get(), num), 0);
  EXPECT_EQ(num, 0);
}

TEST_F(WorkerSimTest, CurrentReadings) {
  auto cmd = MakeEWRSC(kLink, 1);
  Address(*cmd);
  cmd->format = 1;
  RunCommand(cmd);
  EXPECT_EQ(cmd->progress, 18);
  EXPECT_EQ(cmd->CombinedStatus(), kStatusRadioDone);
  Bytes data;
  ASSERT_EQ(LookupItem("DATA", cmd.get(), data), 0);
  EXPECT_EQ(U16(data, 0), 90u);
  const auto log = sim_->RequestLog();
  // The simulator logged three requests: the first carries ACT 0 and the requested format, and the
  // third carries ACT 1.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(S(log[0].items.at("ACT")), "0");
  EXPECT_EQ(S(log[0].items.at("FORMAT")), "1");
  EXPECT_EQ(S(log[2].items.at("ACT")), "1");
}

TEST_F(WorkerSimTest, RadioDownload) {
  auto cmd = MakeEWSUC(kLink, 1);
  Address(*cmd);
  cmd->num = 1;
  cmd->mode = 2;
  cmd->range = 0;
  cmd->readingSize = TwoBytes;
  RunCommand(cmd);
  EXPECT_EQ(cmd->progress, 18);
  EXPECT_EQ(cmd->CombinedStatus(), kStatusRadioDone);
  ASSERT_EQ(cmd->header.size(), 64u);
  // 120 records × 2 bytes gives 240. At a 60-second interval the first record lies 119 × 60 = 7140
  // s before the last one.
  EXPECT_EQ(cmd->expectedDataBytes, 240);  // 120 records of one temperature reading
  EXPECT_EQ(cmd->data.size(), 240u);
  EXPECT_NE(cmd->lastRecordTime, 0);
  // The newest record lies 119 intervals after the oldest.
  EXPECT_EQ(cmd->GetRadioFirstRecordTime(), cmd->lastRecordTime - 119 * 60);
}

TEST_F(WorkerSimTest, OpticalDownload) {
  auto cmd = MakeEISUC(kLink, 1);
  cmd->mode = 2;
  cmd->readingSize = TwoBytes;
  RunCommand(cmd);
  EXPECT_EQ(cmd->progress, 18);
  EXPECT_EQ(cmd->CombinedStatus(), 50000);
  EXPECT_EQ(cmd->header.size(), 64u);
  // The optical path yields 80 data bytes, which is 40 two-byte readings.
  EXPECT_EQ(cmd->data.size(), 80u);
}

TEST_F(WorkerSimTest, ChannelBusyEndsTheCommandWithItsStatus) {
  // The fault makes the base answer with these status values. The command stops before progress
  // 18, and that status becomes its combined status.
  AddFault("EWRSC status=0004,0021");
  auto cmd = MakeEWRSC(kLink, 1);
  Address(*cmd);
  cmd->format = 1;
  RunCommand(cmd);
  EXPECT_NE(cmd->progress, 18);
  EXPECT_EQ(cmd->CombinedStatus(), 40021);
}

TEST_F(WorkerSimTest, BaseUnitUnpluggedMidDownload) {
  // The unplug fault triggers after the second exchange. Progress therefore halts at 8, and the
  // link error shows up in statusB.
  AddFault("EWSUC unplug after=2");
  auto cmd = MakeEWSUC(kLink, 1);
  Address(*cmd);
  cmd->num = 1;
  cmd->mode = 2;
  cmd->readingSize = TwoBytes;
  RunCommand(cmd);
  EXPECT_EQ(cmd->progress, 8);
  EXPECT_EQ(cmd->statusB, 1020);  // 1000 minus the link's -20
}

// A base unit that answers in short frames (kind '1') still sends replies whose payload does not
// fit one length byte whole, and the program's check takes them clean.
TEST_F(WorkerSimTest, ShortFrameKindCarriesLongRepliesWhole) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(LoadScenario(QZ_SAMPLE_SCENARIO, s, error)) << error;
  // replyKind is changed on the parsed scenario before a second simulator is built. Assigning to
  // sim_ destroys the fixture's first simulator, and only then is the new one started.
  s.bases[0].replyKind = '1';
  sim_ = std::make_unique<Simulator>(s);
  ASSERT_TRUE(sim_->Start(folder_, &error)) << error;
  auto rrust = MakeRRUST(kLink, 0);
  RunCommand(rrust);
  EXPECT_EQ(rrust->progress, 18);
  // Byte 1 of the reply holds the frame kind.
  EXPECT_EQ(rrust->reply.at(1), '1');  // short replies keep the short kind
  auto cmd = MakeEWSUC(kLink, 0);
  Address(*cmd);
  cmd->num = 1;
  cmd->mode = 2;
  cmd->range = 0;
  cmd->readingSize = TwoBytes;
  RunCommand(cmd);
  EXPECT_EQ(cmd->progress, 18);
  EXPECT_EQ(cmd->CombinedStatus(), kStatusRadioDone);
  EXPECT_EQ(cmd->data.size(), 240u);
}

}  // namespace
}  // namespace qz::sim::worker_sim_test
