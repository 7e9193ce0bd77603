/*
 * Tests the optical download of a remote unit through its base unit. The first tests call helpers
 * directly: mapping a phase to an error code, choosing the models that can be downloaded, building
 * the EISUC command, decoding the 64-byte unit information, and working out record times from the
 * record header. The simulator tests start one unit on the base unit with a given header and
 * memory. They call StartOpticalDownload, wait on session_.opticalJob, then call
 * FinishOpticalDownload. They check the collected fields and the requests the simulator logged.
 * Shown results are 0 for success, -1 when no command can be built, -3 and -4 when nothing is
 * delivered, -8 for a cancel and -9 for a failed exchange.
 */
#include "model/optdl.h"
#include "common/modelcode.h"

#include "protocol/cmdjob.h"
#include "protocol/cmdworker.h"
#include "tests/common/le_fields.h"
#include "tests/model/optdl_simfixture.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <ctime>

namespace qz {
namespace {

using test::Header;
using test::kBaseSerial;
using test::SerialOfModel;

// In these cases, phases 1 to 14 add the phase to the base, so 8010 with phase 6 gives 8016.
// Phases 17 and 19 add two less than the phase, so 19 gives 8027. Phases 0, 15, 16 and 20 fall
// back to base + 89. The optical base 8110 follows the same pattern.
TEST(DownloadCodes, ErrorCodeFromThePhase) {
  const struct {
    int phase, radio, optical;
  } cases[] = {{0, 8099, 8199},  {1, 8011, 8111},  {6, 8016, 8116},  {10, 8020, 8120},
               {14, 8024, 8124}, {15, 8099, 8199}, {16, 8099, 8199}, {17, 8025, 8125},
               {19, 8027, 8127}, {20, 8099, 8199}};
  for (const auto &c : cases) {
    EXPECT_EQ(DownloadErrorCode(8010, static_cast<CmdPhase>(c.phase)), c.radio) << c.phase;
    EXPECT_EQ(DownloadErrorCode(8110, static_cast<CmdPhase>(c.phase)), c.optical) << c.phase;
  }
}

// Of models 0 to 127, only 92, 93, 94 and 96 to 99 are downloadable. Model 95 is the gap.
TEST(DownloadCodes, DownloadableModels) {
  for (int model = 0; model < 128; ++model) {
    const bool yes = model == 92 || model == 93 || model == 94 || (model >= 96 && model <= 99);
    EXPECT_EQ(IsDownloadableModel(model), yes) << model;
  }
  // Even with a valid base, a model-95 target gets no command, and neither does a target that is
  // the base serial itself.
  EXPECT_FALSE(MakeOpticalDownloadCommand(kBaseSerial, 1, SerialOfModel(95, 1), 0));
  EXPECT_FALSE(MakeOpticalDownloadCommand(kBaseSerial, 1, kBaseSerial, 0));
}

TEST(OpticalCommand, RangeModeAndLink) {
  // The command is linked to the base serial cast to a signed 32-bit value, keeps the retry count
  // passed in and uses mode 2. A negative range such as -5 is clamped to 0, while 300 is kept as
  // is.
  auto cmd = MakeOpticalDownloadCommand(kBaseSerial, 1, SerialOfModel(kModelQz821, 1), -5);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->link, static_cast<std::int32_t>(kBaseSerial));
  EXPECT_EQ(cmd->retries, 1);
  EXPECT_EQ(cmd->mode, 2);
  EXPECT_EQ(cmd->range, 0);
  EXPECT_EQ(MakeOpticalDownloadCommand(kBaseSerial, 1, SerialOfModel(kModelQz821, 1), 300)->range,
            300);
}

// The layout used here: bytes 0-1 hold the record interval, byte 18 the signed second interval,
// bytes 19-23 the judge time, lower and upper of limit block 0, and bytes 24-28 the same for block
// 1. Bytes 44-51 hold the group id, 52-59 the name, byte 60 the number, 61 the channel, and bit 0
// of byte 63 the optical flag.
TEST(OpticalUnitInfo, DecodesTheFieldsOfTheUnitInformation) {
  Bytes info(64, 0);
  Put16(info, 0, 600);
  info[18] = 0xFE;  // -2
  info[19] = 0xFF;  // -1
  Put16(info, 20, 0x1111);
  Put16(info, 22, 0x2222);
  info[24] = 30;
  Put16(info, 25, 0x3333);
  Put16(info, 27, 0x4444);
  const char name[] = "ABCDEFGH";  // eight bytes, no terminator
  std::copy(name, name + 8, info.begin() + 52);
  // 0x85 read as a signed byte is -123, which the number must show.
  info[60] = 0x85;  // sign-extended
  info[61] = 7;
  info[63] = 0x10;  // high bits only: no optical flag
  for (int i = 0; i < 8; ++i)
    info[44 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);

  // Fields that the information does not carry, such as groupName and limit block 2, are set
  // beforehand to prove the decode leaves them alone.
  RegRemoteUnit u;
  u.groupName = "kept";
  u.limits[2].upper = 99;
  ASSERT_TRUE(DecodeOpticalUnitFields(info, 0x00B80001, u));
  EXPECT_EQ(u.serial, 0x00B80001u);
  EXPECT_EQ(u.number, -123);
  EXPECT_EQ(u.name, "ABCDEFGH");
  EXPECT_EQ(u.channel, 7);
  EXPECT_EQ(u.recordInterval, 600);
  EXPECT_EQ(u.interval2, -2);
  // Channel 1 in the first limit block, channel 2 in the second.
  EXPECT_EQ(u.limits[0].judgeTime, 0xFFFF);
  EXPECT_EQ(u.limits[0].lower, 0x1111);
  EXPECT_EQ(u.limits[0].upper, 0x2222);
  EXPECT_EQ(u.limits[1].judgeTime, 30);
  EXPECT_EQ(u.limits[1].lower, 0x3333);
  EXPECT_EQ(u.limits[1].upper, 0x4444);
  EXPECT_EQ(u.limits[2].upper, 99);
  EXPECT_EQ(u.opticalFlag, 0);
  EXPECT_EQ(u.groupName, "kept");
  std::uint32_t low = 0, high = 0;
  // The eight bytes from offset 44 are read as two little-endian words, so 01 02 03 04 becomes
  // 0x04030201.
  OpticalUnitGroupId(info, low, high);
  EXPECT_EQ(low, 0x04030201u);
  EXPECT_EQ(high, 0x08070605u);

  // Setting only bit 0 of byte 63 turns the flag on. The name stops at the first zero byte, so
  // "RM\0X" decodes as "RM".
  info[63] = 0x01;
  const char shortName[] = "RM\0X";
  std::copy(shortName, shortName + 4, info.begin() + 52);
  ASSERT_TRUE(DecodeOpticalUnitFields(info, 1, u));
  EXPECT_EQ(u.opticalFlag, 1);
  EXPECT_EQ(u.name, "RM");

  // Short data decodes nothing.
  RegRemoteUnit untouched;
  // 63 bytes is one short of the 64 needed. The call fails and the target keeps its defaults.
  EXPECT_FALSE(DecodeOpticalUnitFields(Bytes(63, 0xFF), 5, untouched));
  EXPECT_EQ(untouched.serial, 0u);
  EXPECT_EQ(untouched.recordInterval, 0);
}

// The newest-record time of an optical download from the record header.
TEST(OpticalTimes, NewestRecordTimeRules) {
  constexpr std::int64_t kNow = 1'800'000'000;
  constexpr std::int64_t kOldest = 1'700'000'000;
  // byte11 and byte62 are written into the header after it is built, to switch the rules under
  // test.
  struct Case {
    const char *what;
    int model;
    int memory;
    std::uint8_t byte11;
    std::uint8_t byte62;
    std::int64_t oldest;
    std::int64_t newest;
  };
  // 4 bytes per record (13 and 208), 60 s interval, bytes 12-15 = 1234.
  const Case cases[] = {
      {"full memory, time not kept", 92, 32000, 0, 0, kOldest, kNow - 1234},
      {"full memory, time kept", 92, 32000, 1, 0, kOldest, kOldest + 7999 * 60},
      {"no oldest time", 93, 400, 1, 0, 0, kNow - 1234},
      {"model 96 is never full", 96, 32000, 0, 0, kOldest, kOldest + 7999 * 60},
      {"model 98 is never full", 98, 32000, 0, 0, kOldest, kOldest + 7999 * 60},
      {"one record", 94, 4, 1, 0, kOldest, kOldest},
      {"QZ-828 flag", 97, 400, 1, 0xA5, kOldest, kOldest + 100 * 60},
      {"QZ-828 without flag", 97, 400, 1, 0x00, kOldest, kOldest + 99 * 60},
  };
  // Each case gets a fresh command, because ComputeOpticalLastRecordTime writes lastRecordTime and
  // the record size comes through readingSize.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CmdEISUC cmd(1, 0);
    cmd.readingSize = &ReadingSizeOfKind;
    cmd.header = Header(SerialOfModel(c.model, 1), 60, c.oldest, 0, c.memory);
    cmd.header[11] = c.byte11;
    cmd.header[62] = c.byte62;
    cmd.ComputeOpticalLastRecordTime(kNow);
    EXPECT_EQ(cmd.lastRecordTime, c.newest);
  }
  // Channel kinds without bytes count no records.
  CmdEISUC none(1, 0);
  none.readingSize = &ReadingSizeOfKind;
  // With both trailing header arguments zero, a record has no size. The newest time stays at the
  // oldest time, and the first time also equals the oldest time even with 400 data bytes.
  none.header = Header(SerialOfModel(kModelQz821, 1), 60, kOldest, 0, 400, 0, 0);
  none.ComputeOpticalLastRecordTime(kNow);
  EXPECT_EQ(none.lastRecordTime, kOldest);
  none.data.assign(400, 0);
  EXPECT_EQ(none.GetOpticalFirstRecordTime(), kOldest);
}

// The first record time counts back from lastRecordTime over the received records: 400 bytes is
// 100 records, giving 100000 - 99*60 = 100000 - 5940. A single 4-byte record gives lastRecordTime
// itself.
TEST(OpticalTimes, FirstRecordTimeOfTheReceivedRecords) {
  CmdEISUC cmd(1, 0);
  cmd.readingSize = &ReadingSizeOfKind;
  cmd.header = Header(SerialOfModel(kModelQz821, 1), 60, 1000, 400, 400);
  cmd.lastRecordTime = 100000;
  cmd.data.assign(400, 0);  // 100 records
  EXPECT_EQ(cmd.GetOpticalFirstRecordTime(), 100000 - 5940);
  cmd.data.assign(4, 0);
  EXPECT_EQ(cmd.GetOpticalFirstRecordTime(), 100000);
}

// ---------------------------------------------------------------------------------------------
// Against the simulator.

constexpr std::uint32_t kOpticalUnit = 0x00BC0010;  // model 94 (QZ-826: temperature, humidity)
// The header's oldest time is kNewest - 749*60, so 750 records at 60 s end exactly at kNewest.
constexpr std::int64_t kNewest = 1'700'000'040;
constexpr int kRecords = 750;  // 3000 bytes of 4-byte records

// Each test restarts the simulator with the unit below on base 0 as its optical unit. A test that
// calls StartWith again replaces the scenario that SetUp set.
class OpticalDownloadSim : public test::SimFixture {
 protected:
  void SetUp() override { StartWith(header_, memory_); }

  // Starts the simulator with the optical unit answering with this record header and memory.
  void StartWith(const Bytes &header, const Bytes &memory) {
    sim::Scenario s = test::BaseScenario();
    sim::RemoteUnit u;
    u.group = "G1";
    u.serial = kOpticalUnit;
    u.number = 3;
    u.name = "OPT";
    u.kinds = {13, 208};
    u.interval = 60;
    u.interval2 = 7;
    u.limits = {0x100, 0x200, 0x300, 0x400};
    u.judge = {5, -3};
    u.opticalFlag = 1;
    u.memory = memory;
    u.header = header;
    s.bases[0].units.push_back(u);
    s.bases[0].optical = kOpticalUnit;
    StartSim(s);
  }

  // Runs the optical download of the unit on the base unit through the session.
  int Download(int range = 0) {
    EXPECT_EQ(StartOpticalDownload(session_, config_, kOpticalUnit, range, nullptr), 0);
    EXPECT_TRUE(WaitForCmdJob(session_.opticalJob, 30000));
    DownloadFields out;
    const int result = FinishOpticalDownload(session_, out);
    Take(out);
    return result;
  }

  // memory_ is 3000 pattern bytes. header_ gives 3000 as both size arguments, so the whole memory
  // is due.
  const Bytes memory_ = test::PatternBytes(kRecords * 4, 1);
  const Bytes header_ =
      Header(kOpticalUnit, 60, kNewest - (kRecords - 1) * 60, kRecords * 4, kRecords * 4);
  // Upper switches are on for all six limit blocks, and lower switches alternate 0, 1.
  // UnitInformationOfTheUnitOnTheBaseUnit shows that only the first four blocks are copied.
  static RegRemoteUnit Registered() {
    RegRemoteUnit u = test::RegisteredUnit(kOpticalUnit, 3, 2);
    u.warningsOn = 1;
    u.autoDownloadOn = 1;
    for (std::size_t i = 0; i < 6; ++i) {
      u.limits[i].upperOn = 1;
      u.limits[i].lowerOn = i % 2;
    }
    return u;
  }

  PrmNetConfig config_ = test::MakeConfig({Registered()});
  CmdSession session_;
  void Take(const DownloadFields &out) { got_.Take(out); }

  test::FinishedDownload got_;
};

// Status 50000 means accepted. The received record starts with the header bytes, and the first
// time equals the header's oldest time.
TEST_F(OpticalDownloadSim, RecordsComeBackByteForByte) {
  EXPECT_EQ(Download(), 0);
  EXPECT_EQ(got_.status, 50000);
  EXPECT_EQ(got_.error, 0);
  EXPECT_EQ(got_.header, header_);
  EXPECT_TRUE(std::equal(header_.begin(), header_.end(), got_.record.bytes.begin()));
  EXPECT_EQ(got_.data, memory_);
  EXPECT_EQ(got_.newest, kNewest);
  EXPECT_EQ(got_.first, kNewest - (kRecords - 1) * 60);
  EXPECT_TRUE(session_.opticalJob.commands.empty());
  // One first request, then one MODE 9 request per 512-byte piece.
  const auto requests = Requests("EISUC");
  // 3000 bytes in 512-byte pieces need six requests (5*512 = 2560, with 440 left), after the
  // single MODE 2 request.
  ASSERT_EQ(requests.size(), 1u + 6u);
  EXPECT_EQ(Item(requests[0], "MODE"), "2");
  EXPECT_EQ(Item(requests[0], "RANGE"), "0");
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(Item(requests[i], "MODE"), "9");
    EXPECT_EQ(requests[i].items.size(), 1u);
  }
}

// A 5 ms delay on every EISUC keeps the job running while a 1 ms Qt timer samples the command's
// counters. receivedBytes must never go down and never pass a nonzero expectedDataBytes.
TEST_F(OpticalDownloadSim, ProgressCountersCanBeReadWhileTheJobRuns) {
  sim::Fault slow;
  slow.command = "EISUC";
  slow.action = sim::FaultAction::kDelay;
  slow.delayMs = 5;
  sim_->AddFault(kBaseSerial, slow);
  int reads = 0;
  bool ordered = true;
  int lastSeen = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const auto &cmd = session_.opticalCommand;
    if (!cmd) return;
    const int received = cmd->receivedBytes;
    const int expected = cmd->expectedDataBytes;
    ++reads;
    if (received < lastSeen || (expected != 0 && received > expected)) ordered = false;
    lastSeen = received;
  });
  timer.start(1);
  EXPECT_EQ(Download(), 0);
  timer.stop();
  const auto &cmd = session_.opticalCommand;
  EXPECT_GT(reads, 0);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(cmd->receivedBytes, kRecords * 4);
  EXPECT_EQ(cmd->expectedDataBytes, kRecords * 4);
}

// The cancel flag is raised when the first MODE 9 request arrives. The result is -8, nothing is
// delivered, and only two EISUC requests are logged.
TEST_F(OpticalDownloadSim, CancelDuringTheTransfer) {
  sim_->SetRequestObserver([this](const sim::LogEntry &e) {
    if (e.command == "EISUC" && Item(e, "MODE") == "9") session_.opticalJob.cancel = 1;
  });
  EXPECT_EQ(Download(), -8);
  EXPECT_EQ(got_.error, 0);
  EXPECT_EQ(got_.status, 0);
  EXPECT_TRUE(got_.data.empty());
  // Nothing more is asked after the cancel; the optical command has no finish request.
  EXPECT_EQ(Requests("EISUC").size(), 2u);
}

// A refused status 0005,0003 is reported as 50003, with the optical error code for phase 6 (8116).
// Two requests mean the first attempt plus one retry.
TEST_F(OpticalDownloadSim, RejectedStatusFailsWithThePhase) {
  sim::Fault f;
  std::string error;
  ASSERT_TRUE(sim::ParseFault("EISUC status=0005,0003", f, error)) << error;
  sim_->AddFault(kBaseSerial, f);
  EXPECT_EQ(Download(), -9);
  EXPECT_EQ(got_.status, 50003);
  EXPECT_EQ(got_.error, 8116);
  EXPECT_EQ(Requests("EISUC").size(), 2u);  // one retry
}

// A 40-byte header is too short to use. With retries set to 0 there is exactly one request, and
// the error code is again 8116.
TEST_F(OpticalDownloadSim, ShortHeaderFailsTheCommand) {
  StartWith(Bytes(header_.begin(), header_.begin() + 40), memory_);
  session_.retries = 0;
  EXPECT_EQ(Download(), -9);
  EXPECT_EQ(got_.error, 8116);
  EXPECT_EQ(Requests("EISUC").size(), 1u);
}

// A header with no received bytes but 400 in memory gives -4, after one MODE 9 request. With both
// sizes 0 the result is -3.
TEST_F(OpticalDownloadSim, NothingToDeliverStillAsksOnce) {
  StartWith(Header(kOpticalUnit, 60, kNewest, 0, 400), Bytes{});
  EXPECT_EQ(Download(), -4);
  EXPECT_TRUE(got_.data.empty());
  const auto requests = Requests("EISUC");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Item(requests[1], "MODE"), "9");
  StartWith(Header(kOpticalUnit, 60, kNewest, 0, 0), Bytes{});
  EXPECT_EQ(Download(), -3);
}

// Model 95 and the base serial itself are refused with -1 before anything is sent, and no command
// is stored in the session.
TEST_F(OpticalDownloadSim, ModelsThatCannotBeReadOpticallySendNothing) {
  for (std::uint32_t unit : {SerialOfModel(95, 3), kBaseSerial}) {
    EXPECT_EQ(StartOpticalDownload(session_, config_, unit, 0, nullptr), -1);
  }
  EXPECT_FALSE(session_.opticalCommand);
  EXPECT_TRUE(sim_->RequestLog().empty());
}

// A negative range is sent as RANGE 0 and returns all 3000 bytes. Range 100 returns the last 400
// bytes, so the first time is kNewest - 99*60. The log is cleared so at(0) is the second run's
// first request.
TEST_F(OpticalDownloadSim, NegativeRangeAsksForEverything) {
  EXPECT_EQ(Download(-3), 0);
  EXPECT_EQ(Item(Requests("EISUC").at(0), "RANGE"), "0");
  EXPECT_EQ(got_.data.size(), memory_.size());
  sim_->ClearRequestLog();
  EXPECT_EQ(Download(100), 0);
  EXPECT_EQ(Item(Requests("EISUC").at(0), "RANGE"), "100");
  EXPECT_EQ(got_.data, Bytes(memory_.end() - 400, memory_.end()));
  EXPECT_EQ(got_.first, kNewest - 99 * 60);
}

// finish() seeds every output with 7 so the test can see which fields the finish resets.
TEST(OpticalFinish, NoCommandAndEmptyMemory) {
  CmdJob job;
  test::FinishedDownload got;
  got.first = got.newest = 7;
  got.status = got.error = 7;
  auto finish = [&](const std::shared_ptr<CmdEISUC> &cmd) {
    DownloadFields out;
    out.firstTime = got.first;
    out.newestTime = got.newest;
    out.status = got.status;
    out.errorCode = got.error;
    const int result = FinishOpticalDownloadJob(job, cmd, out);
    got.Take(out);
    return result;
  };
  // Without a command the result is -2 and status, error and first time are cleared to 0.
  EXPECT_EQ(finish(nullptr), -2);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(got.first, 0);

  // A header with both sizes 0 gives -3 and removes the command from the job. A memory size of 400
  // with no received bytes gives -4.
  auto cmd = MakeOpticalDownloadCommand(kBaseSerial, 0, SerialOfModel(kModelQz821, 1), 0);
  cmd->statusA = 5;
  cmd->progress = 18;
  cmd->header = Header(SerialOfModel(kModelQz821, 1), 60, 1000, 0, 0);
  AddCommand(job, cmd);
  EXPECT_EQ(finish(cmd), -3);
  EXPECT_TRUE(job.commands.empty());
  cmd->header = Header(SerialOfModel(kModelQz821, 1), 60, 1000, 0, 400);
  EXPECT_EQ(finish(cmd), -4);
}

// With a target, the read sends EISER without items, then EISET with ACT=1. The judge value -3
// from the unit is stored as 0xFFFD. Group name, route and the warning, auto-download and
// first-four-block switches come from the registration of the unit with that serial.
TEST_F(OpticalDownloadSim, UnitInformationOfTheUnitOnTheBaseUnit) {
  RegRemoteUnit target;
  Bytes info;
  std::uint32_t serial = 1;
  int status = 0;
  ASSERT_EQ(ReadOpticalUnitInfo(&target, info, 1, config_, serial, status), 0);
  EXPECT_EQ(serial, kOpticalUnit);
  EXPECT_EQ(status, 50000);
  EXPECT_EQ(info.size(), 64u);
  EXPECT_EQ(target.serial, kOpticalUnit);
  EXPECT_EQ(target.name, "OPT");
  EXPECT_EQ(target.number, 3);
  EXPECT_EQ(target.channel, test::kGroupCh);
  EXPECT_EQ(target.recordInterval, 60);
  EXPECT_EQ(target.interval2, 7);
  EXPECT_EQ(target.limits[0].lower, 0x100);
  EXPECT_EQ(target.limits[0].upper, 0x200);
  EXPECT_EQ(target.limits[0].judgeTime, 5);
  EXPECT_EQ(target.limits[1].lower, 0x300);
  EXPECT_EQ(target.limits[1].upper, 0x400);
  EXPECT_EQ(target.limits[1].judgeTime, 0xFFFD);
  EXPECT_EQ(target.opticalFlag, 1);
  // From the registration: group name, route and switches of the first four limit blocks.
  EXPECT_EQ(target.groupName, "G1");
  EXPECT_EQ(target.route, 2);
  EXPECT_EQ(target.warningsOn, 1);
  EXPECT_EQ(target.autoDownloadOn, 1);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(target.limits[i].upperOn, i < 4 ? 1 : 0) << i;
    EXPECT_EQ(target.limits[i].lowerOn, i < 4 ? i % 2 : 0) << i;
  }
  const auto log = sim_->RequestLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].command, "EISER");
  EXPECT_TRUE(log[0].items.empty());
  EXPECT_EQ(log[1].command, "EISET");
  EXPECT_EQ(Item(log[1], "ACT"), "1");

  // Without a target only the serial is asked for.
  sim_->ClearRequestLog();
  // With a null target, only the serial is read, so one request is logged.
  ASSERT_EQ(ReadOpticalUnitInfo(nullptr, info, 1, config_, serial, status), 0);
  EXPECT_EQ(serial, kOpticalUnit);
  EXPECT_EQ(sim_->RequestLog().size(), 1u);
}

// When the configuration has no groups, only the unit's own information is filled in, and the
// target's group name and route stay as they were.
TEST_F(OpticalDownloadSim, UnitOfAnUnknownGroupGetsTheInformationOnly) {
  PrmNetConfig other = test::MakeConfig({});
  other.groups.clear();
  RegRemoteUnit target;
  target.groupName = "old";
  target.route = 9;
  Bytes info;
  std::uint32_t serial = 0;
  int status = 0;
  ASSERT_EQ(ReadOpticalUnitInfo(&target, info, 1, other, serial, status), 0);
  EXPECT_EQ(target.name, "OPT");
  EXPECT_EQ(target.groupName, "old");
  EXPECT_EQ(target.route, 9);
}

// A refused EISET returns -9 with status 50002, leaving the target's name unchanged and info
// empty.
TEST_F(OpticalDownloadSim, UnitInformationFailures) {
  RegRemoteUnit target;
  target.name = "kept";
  Bytes info;
  std::uint32_t serial = 0;
  int status = 0;
  sim::Fault f;
  std::string error;
  ASSERT_TRUE(sim::ParseFault("EISET status=0005,0002", f, error)) << error;
  sim_->AddFault(kBaseSerial, f);
  EXPECT_EQ(ReadOpticalUnitInfo(&target, info, 0, config_, serial, status), -9);
  EXPECT_EQ(status, 50002);
  EXPECT_EQ(target.name, "kept");
  EXPECT_TRUE(info.empty());
  sim_->ClearFaults();

  // Nothing on the base unit: EISER is refused and EISET is not sent.
  sim_->SetOpticalUnit(kBaseSerial, 0);
  sim_->ClearRequestLog();
  EXPECT_EQ(ReadOpticalUnitInfo(&target, info, 0, config_, serial, status), -9);
  EXPECT_EQ(status, 50001);
  EXPECT_EQ(serial, 0u);
  ASSERT_EQ(sim_->RequestLog().size(), 1u);
  EXPECT_EQ(sim_->RequestLog()[0].command, "EISER");
}

}  // namespace
}  // namespace qz
