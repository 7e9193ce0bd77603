/*
 * Tests the radio download. MakeRadioDownloadCommand builds a CmdEWSUC for one remote unit, and
 * MakePairSecondCommand derives the command for the second number of a two-number unit.
 * ComputeRadioLastRecordTime gets the newest record time from the reply header.
 * FinishRadioDownloadJob maps a finished command to a result code and DownloadFields, and
 * PairDownloadProgress adds up progress over both commands. The second half runs
 * StartRadioDownload and StartRadioDownloadPair against the simulator, waits on the session's
 * radioJob, reads the outcome with FinishRadioDownload or FinishRadioDownloadPair, and checks the
 * logged EWSUC requests.
 */
#include "model/radiodl.h"
#include "common/modelcode.h"

#include "protocol/cmdjob.h"
#include "protocol/cmdworker.h"
#include "tests/common/le_fields.h"
#include "tests/model/optdl_simfixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace qz::radiodl_test {
namespace {

using test::Header;
using test::kBaseSerial;
using test::SerialOfModel;

// Raw bytes with no terminator, as stored into a paramMap item.
Bytes Text(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

TEST(RadioCommand, ModeRangeAndModel) {
  const std::uint32_t unit = SerialOfModel(kModelQz822, 4);
  // The arguments are the base serial, which becomes link, then the retry count, the unit serial,
  // the mode and the range.
  auto cmd = MakeRadioDownloadCommand(kBaseSerial, 1, unit, 1, 100);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->link, static_cast<std::int32_t>(kBaseSerial));
  EXPECT_EQ(cmd->retries, 1);
  EXPECT_EQ(cmd->firstAct, 0);
  EXPECT_EQ(cmd->mode, 1);
  EXPECT_EQ(cmd->range, 100);
  // Mode 3 falls back to 0 and a negative range to 0. Models 95 and kModelQz800C, taken from the
  // serial, get no command at all.
  cmd = MakeRadioDownloadCommand(kBaseSerial, 1, unit, 3, -1);
  EXPECT_EQ(cmd->mode, 0);
  EXPECT_EQ(cmd->range, 0);
  EXPECT_FALSE(MakeRadioDownloadCommand(kBaseSerial, 1, SerialOfModel(95, 4), 2, 0));
  EXPECT_FALSE(MakeRadioDownloadCommand(kBaseSerial, 1, SerialOfModel(kModelQz800C, 4), 2, 0));
}

TEST(RadioCommand, PairSecondAsksForTheNextNumber) {
  auto first = MakeRadioDownloadCommand(kBaseSerial, 1, SerialOfModel(kModelQz852, 1), 2, 10);
  first->num = 7;
  first->ch = 3;
  // The second command is a new object with the next number, the same channel and the same range.
  // A first number of 255 is not raised further.
  auto second = MakePairSecondCommand(first);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->num, 8);
  EXPECT_EQ(second->ch, 3);
  EXPECT_EQ(second->range, 10);
  first->num = 255;
  EXPECT_EQ(MakePairSecondCommand(first)->num, 255);
}

TEST(RadioTimes, NewestRecordTimeRules) {
  constexpr std::int64_t kFirstReply = 1'800'000'000;
  constexpr std::int64_t kOldest = 1'700'000'000;
  struct Case {
    const char *what;
    int model;
    int kind1;
    int memory;
    std::uint8_t byte11;
    std::int64_t oldest;
    std::int64_t newest;
  };
  // TIME item 30, bytes 12-15 = 1234, 60 s interval; 4 bytes per record for 13/208, 66/0 2.
  const std::int64_t fromReply = kFirstReply + 30 - 1234;
  // A full memory takes the newest time from the reply: firstReplyTime + TIME - header bytes
  // 12-15. Otherwise it is oldest + (records - 1) x interval. With 4-byte records, 32000 bytes are
  // 8000 records and count as full, while 31996 bytes give 7999 records and oldest + 7998 x 60.
  // Kind 66 has 2-byte records, so 16000 bytes are full. Header byte 11 set to 1 keeps the
  // oldest-based time even when full, and model 95 never counts as full. An oldest time of 0
  // forces the reply-based time.
  const Case cases[] = {
      {"full memory", 92, 13, 32000, 0, kOldest, fromReply},
      {"full memory of model 96", 96, 13, 32000, 0, kOldest, fromReply},
      {"full memory, time kept", 99, 13, 32000, 1, kOldest, kOldest + 7999 * 60},
      {"not full", 92, 13, 31996, 0, kOldest, kOldest + 7998 * 60},
      {"CO2 unit full at 16000", 98, 66, 16000, 0, kOldest, fromReply},
      {"CO2 model, other kind, 16000 is not full", 98, 13, 16000, 0, kOldest, kOldest + 3999 * 60},
      {"CO2 model, other kind full at 32000", 98, 13, 32000, 0, kOldest, fromReply},
      {"model 95 is never full", 95, 13, 32000, 0, kOldest, kOldest + 7999 * 60},
      {"no oldest time", 93, 13, 400, 1, 0, fromReply},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CmdEWSUC cmd(1, 0);
    cmd.readingSize = &ReadingSizeOfKind;
    cmd.firstReplyTime = kFirstReply;
    cmd.paramMap["TIME"] = Text("30");
    cmd.header = Header(SerialOfModel(c.model, 1), 60, c.oldest, 0, c.memory, c.kind1,
                        c.kind1 == 66 ? 0 : 208);
    cmd.header[11] = c.byte11;
    cmd.ComputeRadioLastRecordTime();
    EXPECT_EQ(cmd.lastRecordTime, c.newest);
  }
}

// A finished command as the worker leaves it after a download.
std::shared_ptr<CmdEWSUC> Finished(int mode, int range, std::int64_t oldest, int records) {
  // Header and data describe records four-byte records, and the newest record time is fixed at
  // 1'700'100'000, so the first record time is that minus (records - 1) x 60.
  auto cmd = MakeRadioDownloadCommand(kBaseSerial, 0, SerialOfModel(kModelQz821, 1), mode, range);
  cmd->statusA = 4;
  cmd->progress = 18;
  cmd->header = Header(SerialOfModel(kModelQz821, 1), 60, oldest, records * 4, 4000);
  cmd->data.assign(static_cast<std::size_t>(records) * 4, 0);
  cmd->lastRecordTime = 1'700'100'000;
  return cmd;
}

TEST(RadioFinish, GapCheck) {
  constexpr std::int64_t kReference = 1'700'000'000;
  const std::int64_t first = 1'700'100'000 - 99 * 60;  // 100 records received
  struct Case {
    const char *what;
    int mode, range;
    std::int64_t oldest;
    bool check;
    int result;
  };
  // Only the first row returns -5. Each other row drops one of its conditions: the check flag,
  // mode 1, a nonzero range, or an oldest time that is nonzero, later than the reference and not
  // the first record received.
  const Case cases[] = {
      {"gap after the reference time", 1, 100, kReference + 3600, true, -5},
      {"check not asked", 1, 100, kReference + 3600, false, 0},
      {"mode 2", 2, 100, kReference + 3600, true, 0},
      {"range 0", 1, 0, kReference + 3600, true, 0},
      {"oldest is the first record", 1, 100, first, true, 0},
      {"oldest before the reference", 1, 100, kReference - 60, true, 0},
      {"no oldest time", 1, 100, 0, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CmdJob job;
    auto cmd = Finished(c.mode, c.range, c.oldest, 100);
    DownloadFields out;
    EXPECT_EQ(FinishRadioDownloadJob(job, cmd, out, kReference, c.check), c.result);
    const std::int64_t firstTime = out.firstTime, newest = out.newestTime;
    const int status = out.status;
    // The fields are filled and the status is done whether or not the gap is reported.
    EXPECT_EQ(firstTime, first);
    EXPECT_EQ(newest, 1'700'100'000);
    EXPECT_EQ(status, kStatusRadioDone);
  }
}

TEST(RadioFinish, ResultCodes) {
  CmdJob job;
  test::FinishedDownload got;
  auto finish = [&](const std::shared_ptr<CmdEWSUC> &cmd) {
    DownloadFields out;
    const int result = FinishRadioDownloadJob(job, cmd, out, 0, false);
    got.Take(out);
    return result;
  };
  // Without a command the result is -2 and the fields are not set.
  EXPECT_EQ(finish(nullptr), -2);
  auto cmd = Finished(2, 0, 1000, 10);
  EXPECT_EQ(finish(cmd), 0);
  EXPECT_EQ(got.header, cmd->header);
  EXPECT_EQ(got.data.size(), 40u);
  // The next two headers no longer match the 40 data bytes and give -3 and -4.
  cmd->header = Header(SerialOfModel(kModelQz821, 1), 60, 1000, 0, 0);
  EXPECT_EQ(finish(cmd), -3);
  cmd->header = Header(SerialOfModel(kModelQz821, 1), 60, 1000, 0, 40);
  EXPECT_EQ(finish(cmd), -4);
  // With statusB 10, the progress phase reached decides the error code, while the result stays -9
  // and the status stays 40010.
  const struct { int progress, code; } failures[] = {{10, 8020}, {15, 8099}, {6, 8016}, {19, 8027}};
  for (const auto &f : failures) {
    cmd->statusB = 10;
    cmd->progress = static_cast<std::uint16_t>(f.progress);
    EXPECT_EQ(finish(cmd), -9);
    EXPECT_EQ(got.status, 40010);
    EXPECT_EQ(got.error, f.code);
  }
  // A cancelled job gives -8 with error 0, even though the failure status from the last case is
  // still set.
  job.cancel = 1;
  EXPECT_EQ(finish(cmd), -8);
  EXPECT_EQ(got.error, 0);
}

TEST(RadioProgress, PairProgressBeforeAndAfterTheSecondHeader) {
  auto first = MakeRadioDownloadCommand(kBaseSerial, 0, SerialOfModel(kModelQz852, 1), 2, 0);
  int received = -1, total = -1;
  // With no second command the progress is 0 of 0.
  PairDownloadProgress(first, nullptr, received, total);
  EXPECT_EQ(received, 0);
  EXPECT_EQ(total, 0);
  auto second = MakePairSecondCommand(first);
  // Before the second header arrives, its size is assumed equal to the first's, so 1000 expected
  // bytes make a total of 2000. Once the second expects 400, the total is 1000 + 400 and received
  // is 1000 + 100.
  first->expectedDataBytes = 1000;
  first->receivedBytes = 600;
  PairDownloadProgress(first, second, received, total);
  EXPECT_EQ(received, 600);
  EXPECT_EQ(total, 2000);
  first->receivedBytes = 1000;
  second->expectedDataBytes = 400;
  second->receivedBytes = 100;
  PairDownloadProgress(first, second, received, total);
  EXPECT_EQ(received, 1100);
  EXPECT_EQ(total, 1400);
}

// ---------------------------------------------------------------------------------------------
// Against the simulator.

constexpr std::uint32_t kSingle = 0x00BC0021;  // model 94 (QZ-826: temperature, humidity), number 1
constexpr std::uint32_t kPair = 0x00C00022;    // model 96, numbers 7 and 8
constexpr std::int64_t kNewest = 1'700'000'040;

// Members such as singleMemory_ are initialized at construction, before gtest calls SetUp, so the
// scenario can copy them.
class RadioDownloadSim : public test::SimFixture {
 protected:
  void SetUp() override {
    sim::Scenario s = test::BaseScenario();
    sim::RemoteUnit single;
    single.group = "G1";
    single.serial = kSingle;
    single.number = 1;
    // The single unit holds 500 four-byte records, the patterned singleMemory_, under a header
    // whose oldest time is kNewest - 499 minutes.
    single.kinds = {13, 208};
    single.interval = 60;
    single.memory = singleMemory_;
    single.header = singleHeader_;
    s.bases[0].units.push_back(single);
    // The pair unit answers its first number with the 300 records of pairMemory_, and its second
    // number with 100 generated records that start at kNewest and step by start and step.
    sim::RemoteUnit pair;
    pair.group = "G1";
    pair.serial = kPair;
    pair.number = 7;
    pair.kinds = {73, 85};
    pair.kinds2 = {13, 208};  // kinds whose size the simulator knows
    pair.interval = 600;
    pair.records = 100;
    pair.newest = kNewest;
    pair.start = {100, 5000};
    pair.step = {3, 7};
    pair.memory = pairMemory_;
    s.bases[0].units.push_back(pair);
    StartSim(s);
  }

  using Outcome = test::FinishedDownload;
  Outcome Finish() {
    Outcome o;
    DownloadFields out;
    o.result = FinishRadioDownload(session_, out, 0, false);
    o.Take(out);
    return o;
  }
  Outcome FinishPair(PairPart which) {
    Outcome o;
    DownloadFields out;
    o.result = FinishRadioDownloadPair(session_, which, out, 0, false);
    o.Take(out);
    return o;
  }
  // Starts a single download and waits for its end.
  void RunSingle(std::uint32_t unit, int number) {
    // Mode 2 with range 0. A number of 0 keeps the unit's registered number, and any other number
    // replaces it.
    ASSERT_EQ(StartRadioDownload(session_, config_, unit, 2, 0, nullptr, number), 0);
    ASSERT_TRUE(WaitForCmdJob(session_.radioJob, 30000));
  }

  // 7 + 256 * 8 = 2055 carries both pair numbers in one value, 7 in the low byte and 8 in the
  // next.
  PrmNetConfig config_ = test::MakeConfig(
      {test::RegisteredUnit(kSingle, 1), test::RegisteredUnit(kPair, 7 + 256 * 8)});
  CmdSession session_;
  const Bytes singleMemory_ = test::PatternBytes(500 * 4, 2);
  const Bytes singleHeader_ = Header(kSingle, 60, kNewest - 499 * 60, 500 * 4, 500 * 4);
  const Bytes pairMemory_ = test::PatternBytes(300 * 4, 3);
};

TEST_F(RadioDownloadSim, SingleUnitByteForByte) {
  RunSingle(kSingle, 0);
  const Outcome o = Finish();
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.status, kStatusRadioDone);
  EXPECT_EQ(o.header, singleHeader_);
  EXPECT_EQ(o.data, singleMemory_);
  EXPECT_EQ(o.newest, kNewest);
  EXPECT_EQ(o.first, kNewest - 499 * 60);
  const auto requests = Requests("EWSUC");
  ASSERT_GE(requests.size(), 3u);
  // The first request opens with ACT 0 and the full addressing. RELAY is a single zero byte
  // because the unit hangs on the base unit. Later requests continue with ACT 1, and no MAX item
  // is sent.
  EXPECT_EQ(Item(requests[0], "ACT"), "0");
  EXPECT_EQ(Item(requests[0], "MODE"), "2");
  EXPECT_EQ(Item(requests[0], "NUM"), "1");
  EXPECT_EQ(Item(requests[0], "CH"), "1");
  EXPECT_EQ(Item(requests[0], "ID"),
            std::string(test::kGroupIdBytes.begin(), test::kGroupIdBytes.end()));
  EXPECT_EQ(Item(requests[0], "RELAY"), std::string(1, '\0'));
  EXPECT_EQ(Item(requests[0], "MAX"), "<absent>");
  EXPECT_EQ(Item(requests[1], "ACT"), "1");
  // Finishing takes the command out of the job, so the job's command list is left empty.
  EXPECT_TRUE(session_.radioJob.commands.empty());
}

TEST_F(RadioDownloadSim, IncrementalRequestAndTheGapCheck) {
  // The unit keeps data numbers 1 to 500, the oldest at kNewest - 499 minutes; ask from 300 on.
  const std::int64_t oldest = kNewest - 499 * 60;
  // Mode 1 with range 300 asks for records 300 to 500. That gives 201 records, with data from byte
  // 299 x 4 and a first time of kNewest - 200 x 60.
  ASSERT_EQ(StartRadioDownload(session_, config_, kSingle, 1, 300, nullptr, 0), 0);
  ASSERT_TRUE(WaitForCmdJob(session_.radioJob, 30000));
  EXPECT_EQ(Item(Requests("EWSUC").at(0), "MODE"), "1");
  EXPECT_EQ(Item(Requests("EWSUC").at(0), "RANGE"), "300");
  // The previous download ended before the unit's oldest record: the records between are lost.
  DownloadFields out;
  // The reference lies one interval before the unit's oldest record, so the gap is reported while
  // the data is still delivered.
  EXPECT_EQ(FinishRadioDownload(session_, out, oldest - 60, true), kDownloadGap);
  EXPECT_EQ(out.data, Bytes(singleMemory_.begin() + 299 * 4, singleMemory_.end()));
  EXPECT_EQ(out.firstTime, kNewest - 200 * 60);
  EXPECT_EQ(out.newestTime, kNewest);

  // The previous download reached into the memory: the request joins it.
  sim_->ClearRequestLog();
  ASSERT_EQ(StartRadioDownload(session_, config_, kSingle, 1, 300, nullptr, 0), 0);
  ASSERT_TRUE(WaitForCmdJob(session_.radioJob, 30000));
  // The reference kNewest - 201 x 60 falls inside the unit's memory, so no gap is reported, and
  // the same 201 x 4 bytes come back.
  EXPECT_EQ(FinishRadioDownload(session_, out, kNewest - 201 * 60, true), kDownloadOk);
  EXPECT_EQ(out.headerRecord.TransferBytes(), 201 * 4);
}

TEST_F(RadioDownloadSim, OwnerHearsOfEachCommandAndTheEnd) {
  test::JobEventLog owner;
  config_ = test::MakeConfig({test::RegisteredUnit(kPair, 7 + 256 * 8)});
  ASSERT_EQ(StartRadioDownloadPair(session_, config_, kPair, 2, 0, &owner), 0);
  ASSERT_TRUE(WaitForCmdJob(session_.radioJob, 30000));
  // Three events arrive, in this order: two for the first command and one for the second.
  EXPECT_EQ(owner.events, (std::vector<std::string>{"+11 0", "+11 1", "+12 0"}));
  EXPECT_EQ(FinishPair(PairPart::kFirst).result, 0);
  EXPECT_EQ(FinishPair(PairPart::kSecond).result, 0);
}

TEST_F(RadioDownloadSim, TwoNumberUnitByteForByteWithPairProgress) {
  std::mutex m;
  std::vector<std::pair<int, int>> seen;  // progress when the second command starts
  // The observer runs on the simulator's thread when the first request for number 8 arrives, hence
  // the mutex. At that point the first block is done, 300 x 4 = 1200 bytes, and the second's size
  // is still assumed equal, so the total is 2400.
  sim_->SetRequestObserver([&](const sim::LogEntry &e) {
    if (e.command == "EWSUC" && Item(e, "NUM") == "8" && Item(e, "ACT") == "0") {
      int received = 0, total = 0;
      GetPairDownloadProgress(session_, received, total);
      std::lock_guard<std::mutex> lock(m);
      seen.emplace_back(received, total);
    }
  });
  ASSERT_EQ(StartRadioDownloadPair(session_, config_, kPair, 2, 0, nullptr), 0);
  ASSERT_TRUE(WaitForCmdJob(session_.radioJob, 30000));
  sim_->SetRequestObserver(nullptr);

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(1200, 2400));
  int received = 0, total = 0;
  GetPairDownloadProgress(session_, received, total);
  EXPECT_EQ(received, 1200 + 400);
  EXPECT_EQ(total, 1200 + 400);

  const Outcome a = FinishPair(PairPart::kFirst);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.data, pairMemory_);
  EXPECT_EQ(a.record.Serial(), kPair);
  EXPECT_EQ(a.record.Kind1(), 73);
  EXPECT_EQ(a.record.Interval(), 600);
  EXPECT_EQ(a.newest, kNewest);
  EXPECT_EQ(a.first, kNewest - 299 * 600);

  const Outcome b = FinishPair(PairPart::kSecond);
  EXPECT_EQ(b.result, 0);
  EXPECT_EQ(b.record.Kind1(), 13);
  EXPECT_EQ(b.record.Kind2(), 208);
  EXPECT_EQ(b.record.TransferBytes(), 400);
  // The second block is the simulator's generated series: 100 + 3 i and 5000 + 7 i.
  Bytes expected;
  // Each record holds two 16-bit values stored low byte first, 4 bytes per record, so 100 records
  // give the 400 transfer bytes.
  for (int i = 0; i < 100; ++i) {
    for (int v : {100 + 3 * i, 5000 + 7 * i}) {
      expected.push_back(static_cast<std::uint8_t>(v));
      expected.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  EXPECT_EQ(b.data, expected);
  EXPECT_EQ(b.newest, kNewest);
  EXPECT_EQ(b.first, kNewest - 99 * 600);

  std::vector<std::string> nums;
  for (const auto &r : Requests("EWSUC")) {
    if (Item(r, "ACT") == "0") nums.push_back(Item(r, "NUM"));
  }
  // Exactly one ACT 0 request goes out for each number, 7 first and then 8.
  EXPECT_EQ(nums, (std::vector<std::string>{"7", "8"}));
}

TEST_F(RadioDownloadSim, CancelSendsTheFinishRequest) {
  sim_->ClearFaults();
  sim::Fault busy;
  std::string error;
  // The unit answers "busy" to the repeated requests, so the download is cancelled mid-way.
  ASSERT_TRUE(sim::ParseFault("EWSUC status=0004,0001 after=1", busy, error)) << error;
  sim_->AddFault(kBaseSerial, busy);
  // The cancel flag is set as soon as the first continuation request is seen. The job then sends
  // one closing request with ACT 2 and the unit's number, three requests in all.
  sim_->SetRequestObserver([this](const sim::LogEntry &e) {
    if (e.command == "EWSUC" && Item(e, "ACT") == "1") session_.radioJob.cancel = 1;
  });
  RunSingle(kSingle, 0);
  sim_->SetRequestObserver(nullptr);
  const Outcome o = Finish();
  // Cancelling gives -8 with error 0, as in ResultCodes.
  EXPECT_EQ(o.result, -8);
  EXPECT_EQ(o.error, 0);
  const auto requests = Requests("EWSUC");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Item(requests[1], "ACT"), "1");
  EXPECT_EQ(Item(requests[2], "ACT"), "2");
  EXPECT_EQ(Item(requests[2], "NUM"), "1");
}

TEST_F(RadioDownloadSim, UnreachableUnitFailsWithThePhase) {
  // Registered on a relay that the simulated unit does not hang on.
  config_ = test::MakeConfig({test::RegisteredUnit(kSingle, 1, 4)});
  // With retries at 0, a single unanswered attempt ends the download with the same status and
  // error that a failure at progress 10 gives in ResultCodes.
  session_.retries = 0;
  RunSingle(kSingle, 0);
  const Outcome o = Finish();
  EXPECT_EQ(o.result, -9);
  EXPECT_EQ(o.status, 40010);
  EXPECT_EQ(o.error, 8020);
  // RELAY carries the registered relay 4 as a single byte.
  EXPECT_EQ(Item(Requests("EWSUC").at(0), "RELAY"), std::string(1, '\4'));
}

TEST_F(RadioDownloadSim, GivenNumberReplacesTheUnitsOwn) {
  session_.retries = 0;
  RunSingle(kSingle, 9);
  EXPECT_EQ(Item(Requests("EWSUC").at(0), "NUM"), "9");
  EXPECT_EQ(Finish().result, -9);  // nobody answers to number 9
}

TEST_F(RadioDownloadSim, ModelsThatCannotBeDownloadedSendNothing) {
  const std::uint32_t refused = SerialOfModel(95, 5);
  config_ = test::MakeConfig({test::RegisteredUnit(refused, 5)});
  // Model 95 is refused by both starts before anything is sent. No command is stored, so finishing
  // gives -2.
  EXPECT_EQ(StartRadioDownload(session_, config_, refused, 2, 0, nullptr, 0), -1);
  EXPECT_EQ(StartRadioDownloadPair(session_, config_, refused, 2, 0, nullptr), -1);
  EXPECT_FALSE(session_.radioCommand);
  EXPECT_FALSE(session_.pairFirst);
  EXPECT_TRUE(sim_->RequestLog().empty());
  EXPECT_EQ(Finish().result, -2);
}

TEST_F(RadioDownloadSim, DownloadThatRunsOutOfTimeFails) {
  sim::Fault busy;
  std::string error;
  ASSERT_TRUE(sim::ParseFault("EWSUC status=0004,0001 after=1", busy, error)) << error;
  sim_->AddFault(kBaseSerial, busy);
  // Busy replies from the second request on keep the job repeating until the 1200 ms repeat
  // deadline ends it with error 8017.
  session_.radioJob.repeatDeadlineMs = 1200;
  RunSingle(kSingle, 0);
  const Outcome o = Finish();
  EXPECT_EQ(o.result, -9);
  EXPECT_EQ(o.error, 8017);
}

// Accepted replies that bring no data once kept the download alive without end (thousands of
// requests a second); they do not renew the repeat deadline, so the round times out.
TEST_F(RadioDownloadSim, AcceptedRepliesWithoutDataRunIntoTheDeadline) {
  sim::Fault empty;
  std::string error;
  // First request, one busy reply, the header with the first piece; then empty answers.
  ASSERT_TRUE(sim::ParseFault("EWSUC status=0004,0000 after=3", empty, error)) << error;
  sim_->AddFault(kBaseSerial, empty);
  session_.radioJob.repeatDeadlineMs = 1200;
  session_.retries = 0;
  ASSERT_EQ(StartRadioDownload(session_, config_, kSingle, 2, 0, nullptr, 0), 0);
  // The 3000-request bound and the shorter wait show that the deadline ends the round instead of
  // an endless run of empty replies.
  ASSERT_TRUE(WaitForCmdJob(session_.radioJob, 20000));
  const Outcome o = Finish();
  EXPECT_EQ(o.result, -9);
  EXPECT_EQ(o.error, 8017);
  EXPECT_LT(Requests("EWSUC").size(), 3000u);
}

}  // namespace
}  // namespace qz::radiodl_test
