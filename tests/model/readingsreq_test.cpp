#include "model/readingsreq.h"

#include "model/readings.h"

#include "protocol/cmdjob.h"
#include "protocol/commands.h"
#include "tests/common/run_task.h"
#include "tests/model/optdl_simfixture.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

using test::kBaseSerial;

constexpr std::uint32_t kRoom = 0x00BC0031;  // model 94 (QZ-826: temperature, humidity), number 2

// Each case asks as the blocking call (false) and as the task the scans await (true).
class ReadingsRequestSim : public test::SimFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void Start(int busyReplies, bool channelBusy) {
    sim::Scenario s = test::BaseScenario();
    s.bases[0].busyReplies = busyReplies;
    s.bases[0].groups[0].channelBusy = channelBusy;
    sim::RemoteUnit u;
    u.group = "G1";
    u.serial = kRoom;
    u.number = 2;
    u.kinds = {13, 208};
    u.current = {1253, 1555};
    s.bases[0].units.push_back(u);
    StartSim(s);
  }

  int Request(int max, int format, int retries = 1) {
    if (!GetParam())
      return RequestCurrentReadings(config_, kRoom, max, format, time_, data_, last_, status_,
                                    retries);
    const ReadingsReply reply =
        testing::RunTask(RequestCurrentReadingsAsync(config_, kRoom, max, format, retries));
    time_ = reply.time;
    data_ = reply.data;
    if (reply.result != -1) status_ = reply.status;
    if (reply.result == 0) last_ = reply.last;
    return reply.result;
  }

  PrmNetConfig config_ = test::MakeConfig({test::RegisteredUnit(kRoom, 2)});

  int time_ = -1, last_ = -1, status_ = -1;
  Bytes data_{1, 2, 3};
};

TEST_P(ReadingsRequestSim, BusyThreeTimesThenData) {
  Start(3, false);
  ASSERT_EQ(Request(5, 1), 0);
  EXPECT_EQ(status_, kStatusRadioDone);
  EXPECT_GT(time_, 0);
  EXPECT_GE(last_, 1500);  // three "busy" rounds and the answer, 500 ms apart
  std::vector<Format1Record> records;
  ASSERT_TRUE(ParseFormat1Records(data_, records));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].number, 2);
  EXPECT_EQ(records[0].words[4], 1253);
  EXPECT_EQ(records[0].words[9], 1555);

  const auto requests = Requests("EWRSC");
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(Item(requests[0], "ACT"), "0");
  EXPECT_EQ(Item(requests[0], "FORMAT"), "1");
  EXPECT_EQ(Item(requests[0], "MAX"), "5");
  EXPECT_EQ(Item(requests[0], "NUM"), "<absent>");
  EXPECT_EQ(Item(requests[0], "CH"), "1");
  EXPECT_EQ(Item(requests[0], "ID"),
            std::string(test::kGroupIdBytes.begin(), test::kGroupIdBytes.end()));
  EXPECT_EQ(Item(requests[0], "RELAY"), std::string(1, '\0'));
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(Item(requests[i], "ACT"), "1");
    EXPECT_EQ(Item(requests[i], "FORMAT"), "<absent>");
  }
}

TEST_P(ReadingsRequestSim, ChannelBusyStatusFails) {
  Start(1, true);
  ASSERT_EQ(Request(-1, 2), -9);
  EXPECT_EQ(status_, 40021);
  EXPECT_EQ(time_, 0);
  EXPECT_TRUE(data_.empty());
  const auto requests = Requests("EWRSC");
  ASSERT_EQ(requests.size(), 2u);  // one retry
  EXPECT_EQ(Item(requests[0], "MAX"), "<absent>");
}

TEST_P(ReadingsRequestSim, FormatOutsideTheRangeSendsNothing) {
  Start(1, false);
  for (int format : {6, -1, 100}) {
    EXPECT_EQ(Request(5, format), -1) << format;
  }
  EXPECT_TRUE(sim_->RequestLog().empty());
  // Format 0 is sent; a max of 256 leaves MAX out, 0 sends it.
  EXPECT_EQ(Request(256, 0), 0);
  EXPECT_EQ(Request(0, 3), 0);
  std::vector<sim::LogEntry> firsts;
  for (const auto &r : Requests("EWRSC")) {
    if (Item(r, "ACT") == "0") firsts.push_back(r);
  }
  ASSERT_EQ(firsts.size(), 2u);
  EXPECT_EQ(Item(firsts[0], "FORMAT"), "0");
  EXPECT_EQ(Item(firsts[0], "MAX"), "<absent>");
  EXPECT_EQ(Item(firsts[1], "FORMAT"), "3");
  EXPECT_EQ(Item(firsts[1], "MAX"), "0");
  EXPECT_EQ(data_, (Bytes{0, 0}));  // MAX 0: no unit
}

// A request whose base unit keeps answering "busy" runs into the repeat deadline: that is a
// failure with the status of the last reply, never a success.
TEST_P(ReadingsRequestSim, TimeOutAfterBusyRepliesIsNoSuccess) {
  Start(1000, false);
  SetDefaultRepeatDeadlineMsForTesting(1200);
  const int result = Request(5, 1, 0);
  SetDefaultRepeatDeadlineMsForTesting(0);
  EXPECT_EQ(result, -9);
  EXPECT_EQ(time_, 0);
  EXPECT_TRUE(data_.empty());
  EXPECT_GE(Requests("EWRSC").size(), 3u);
}

// A link failure before any reply was accepted reports the status 0, not the link's code.
TEST_P(ReadingsRequestSim, LinkFailureWithoutAReplyReportsStatusZero) {
  Start(1, false);
  sim::Fault drop;
  std::string error;
  ASSERT_TRUE(sim::ParseFault("EWRSC drop", drop, error)) << error;
  sim_->AddFault(kBaseSerial, drop);
  EXPECT_EQ(Request(5, 1, 2), -9);
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(Requests("EWRSC").size(), 1u);  // a lost link ends the job at once
}

TEST_P(ReadingsRequestSim, RetryCountIsTheCallers) {
  Start(1, true);
  EXPECT_EQ(Request(5, 1, 0), -9);
  EXPECT_EQ(status_, 40021);
  EXPECT_EQ(Requests("EWRSC").size(), 1u);
  sim_->ClearRequestLog();
  EXPECT_EQ(Request(5, 1, 2), -9);
  EXPECT_EQ(Requests("EWRSC").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(BlockingAndTask, ReadingsRequestSim, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? std::string("Task") : std::string("Blocking");
                         });

}  // namespace
}  // namespace qz
