// The warning mail bodies: one pass's events in two groups, written for four destinations with
// different class switches, and the resend body.

#include "monitor/warnbody.h"

#include "common/ansitext.h"
#include "common/clock.h"
#include "monitor/mailjob.h"
#include "tests/common/home_fixture.h"
#include "tests/monitor/warn_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

namespace qz {
namespace {

// ReadBody opens the body file read-only and returns "<missing>" when it cannot, so a failed write
// shows up as a plain mismatch in the comparison. Otherwise it converts the whole file from ANSI
// bytes to a QString, so the expected Japanese texts compare as wide strings.
constexpr std::int64_t kNow = 1'700'000'000;  // 2023-11-15 07:13:20 in Tokyo

QString ReadBody(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
  const QByteArray bytes = file.readAll();
  return AnsiToWideString(std::string_view(bytes.constData(), bytes.size()));
}

// The head every destination's body starts with: a blank line, the WARP BODY text, a blank line,
// kNow formatted by the pinned clock, the parent unit's UINF NAME, then the remote-unit title.
// Tests that clear BODY drop the whole first segment, leading and trailing line breaks included,
// with mid().
const QString kHead = QStringLiteral(
    "\r\n警報発生\r\n\r\n"
    "2023-11-15 07:13:20\r\n"
    "[親機:本社親機]\r\n\r\n"
    "<子機>\r\n");
// Unit 1's channel-1 warning is shown with raw 1400 as 40.0 C. Its time falls in the minute before
// kNow because the detail reading is 60 s old. Unit 2's recovery gets its own section, with the
// group header repeated.
const QString kLimitSections = QStringLiteral(
    "[上下限値警報]\r\n"
    "<GrpA>\r\n"
    "Unit1 40.0 C 11-15 07:12\r\n"
    "[復帰]\r\n"
    "<GrpA>\r\n"
    "Unit2 CH1 正常復帰\r\n");
// Title of the sensor, radio and battery events. The TO3 and FN2=0x0E cases show it is written
// even when none of those sections follows.
const QString kOtherTitle = QStringLiteral("[その他]\r\n");
// The three other-event blocks appear in the order sensor, radio, battery (units 4, 5, 3), not in
// unit order. Each has the group header, then the unit name, two spaces and the event text.
const QString kSensor = QStringLiteral("<GrpB>\r\nUnit4  センサNG\r\n");
const QString kRadio = QStringLiteral("<GrpA>\r\nUnit5  無線通信エラー\r\n");
const QString kBattery = QStringLiteral("<GrpB>\r\nUnit3  電池残量少\r\n");
const QString kEnd = QStringLiteral("\r\nEnd of mail\r\n");

// TempHome supplies Tmp(). The clock is pinned at kNow so the head's time line is fixed. paths_
// holds one body file per destination, index 0 for destination 1.
class WarnBodyTest : public qz::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // ScopedClock installs clock_ as the time source until the scope is destroyed.
    clockScope_ = std::make_unique<ScopedClock>(&clock_);
    for (int d = 0; d < 4; ++d)
      paths_[d] = Tmp() + QStringLiteral("/warn_body") + QString::number(d + 1);
  }
  void TearDown() override {
    // The clock scope is released before TempHome tears down, the reverse of SetUp's order.
    clockScope_.reset();
    TempHome::TearDown();
  }

  // Writes the bodies of the five-event pass; the new lists are returned.
  bool Write(MailJob &job, WarningEventList &limits, WarningEventList &others,
             const std::array<PendingWarnings, 4> &pending = {}) {
    // Each call builds a fresh five-event pass with fresh states, so the detectors see the same
    // changes in every case.
    test::WarnPass pass = test::FiveEventPass(kNow);
    return WriteWarningMailBodies(job, 0, paths_, pass.basic, pass.details, {}, pass.states, limits,
                                  others, pending);
  }

  TestClock clock_{kNow};
  std::unique_ptr<ScopedClock> clockScope_;
  std::array<QString, 4> paths_;
};

// FN2 is destination 2's class mask, and each set bit turns one class off. Missing gives
// {1,1,1,1}; 1 clears bit 0 (limit) giving {0,1,1,1}; 14 = 0b1110 clears bits 1 to 3 giving
// {1,0,0,0}. Destination 1 has no FN1, so it always gets everything.
TEST_F(WarnBodyTest, FourDestinationsGetTheirClasses) {
  struct Case {
    const char *name;
    const char *fn2;  // null: missing
    const char *to3;
    QString body2;
    QString body3;
    std::array<std::uint8_t, 4> switches2;
  };
  const QString all = kLimitSections + kOtherTitle + kSensor + kRadio + kBattery;
  const Case cases[] = {
      {"all classes",
       nullptr,
       "d3@example.jp",
       kHead + all + kEnd,
       kHead + all + kEnd,
       {1, 1, 1, 1}},
      // Bit 0 set: no limit sections, every other class.
      {"FN2=1",
       "1",
       "d3@example.jp",
       kHead + kOtherTitle + kSensor + kRadio + kBattery + kEnd,
       kHead + all + kEnd,
       {0, 1, 1, 1}},
      // Only limit warnings; the other-events title stays.
      {"FN2=0x0E",
       "14",
       "d3@example.jp",
       kHead + kLimitSections + kOtherTitle + kEnd,
       kHead + all + kEnd,
       {1, 0, 0, 0}},
      // No destination: head lines, the other-events title and the end text.
      {"TO3 empty", nullptr, "", kHead + all + kEnd, kHead + kOtherTitle + kEnd, {1, 1, 1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PrmNetConfig config = test::WarnConfig();
    if (c.fn2 != nullptr) test::SetWarpItem(config, "FN2", QString::fromLatin1(c.fn2));
    test::SetWarpItem(config, "TO3", QString::fromLatin1(c.to3));
    MailJob job(config);
    WarningEventList limits, others;
    ASSERT_TRUE(Write(job, limits, others));
    // Two limit events (unit 1's warning, unit 2's recovery) and three others, however the
    // destinations are switched.
    ASSERT_EQ(limits.size(), 2u);
    ASSERT_EQ(others.size(), 3u);
    EXPECT_EQ(ReadBody(paths_[0]), kHead + all + kEnd);
    EXPECT_EQ(ReadBody(paths_[1]), c.body2);
    EXPECT_EQ(ReadBody(paths_[2]), c.body3);
    // sectionSwitch[1] belongs to destination 2, the one whose FN2 the case sets.
    EXPECT_EQ(job.sectionSwitch[1], c.switches2);
    // The sensor, radio and battery flags are set once for the pass, even in the cases where
    // destination 2 drops those sections.
    EXPECT_EQ(job.sensorEvent, 1);
    EXPECT_EQ(job.radioEvent, 1);
    EXPECT_EQ(job.batteryEvent, 1);
  }
}

// The pending event is put in pending[1], so only destination 2's body gets it. It follows the new
// events under a second other-events title. Its group name GrpC comes from the event itself, since
// no such group is configured.
TEST_F(WarnBodyTest, PendingWarningsFollowTheNewOnesOfTheirDestinationOnly) {
  PrmNetConfig config = test::WarnConfig();
  std::array<PendingWarnings, 4> pending;
  WarningEvent old;
  old.kind = kWarnBatteryRecovered;
  old.unitName = "Old1";
  old.groupName = "GrpC";
  pending[1].others.push_back(old);
  MailJob job(config);
  WarningEventList limits, others;
  ASSERT_TRUE(Write(job, limits, others, pending));
  const QString all = kLimitSections + kOtherTitle + kSensor + kRadio + kBattery;
  EXPECT_EQ(ReadBody(paths_[0]), kHead + all + kEnd);
  EXPECT_EQ(ReadBody(paths_[1]),
            kHead + all + kOtherTitle + QStringLiteral("<GrpC>\r\nOld1  電池残量OK\r\n") + kEnd);
}

// FormatWarningLine ends lines with a bare "\n", not CRLF. It writes a group header only when the
// group changes, so U1 and U2 share one GrpA header. pastFlag 1 prints the seven-days text instead
// of a time. Raw 0xF000 prints "Error", and kind 14 prints raw 77 unchanged.
TEST_F(WarnBodyTest, SevenDaysFlagAndGroupHeadersPerSection) {
  MailJob job(test::WarnConfig());
  WarningEvent a;
  a.kind = kWarnLimit;
  a.chKind = 13;
  a.raw = 1400;
  a.groupName = "GrpA";
  a.unitName = "U1";
  a.pastFlag = 1;
  WarningEvent b = a;
  b.unitName = "U2";
  b.raw = 0xF000;
  b.pastFlag = 0;
  b.time = kNow;
  WarningEvent c = a;
  c.groupName = "GrpB";
  c.unitName = "U3";
  c.chKind = 14;
  c.raw = 77;
  QString body;
  ASSERT_TRUE(FormatWarningLine(job, {a, b, c}, body, {}, {1, 1, 1, 1}));
  EXPECT_EQ(body, QStringLiteral("[上下限値警報]\n<GrpA>\nU1 40.0 C 7日以上前\n"
                                 "U2 Error 11-15 07:13\n<GrpB>\nU3 77 7日以上前\n"));
  // Formatting limit events alone raises none of the other-event flags.
  EXPECT_EQ(job.sensorEvent + job.radioEvent + job.batteryEvent, 0);
}

// ENABLE other than "1" makes the call fail and leaves both lists empty. Destination 4's body is
// still written, with the head only.
TEST_F(WarnBodyTest, EnableNotOneLeavesOnlyTheHeadLines) {
  PrmNetConfig config = test::WarnConfig();
  test::SetWarpItem(config, "ENABLE", QStringLiteral("0"));
  MailJob job(config);
  WarningEventList limits, others;
  EXPECT_FALSE(Write(job, limits, others));
  EXPECT_TRUE(limits.empty());
  EXPECT_TRUE(others.empty());
  EXPECT_EQ(ReadBody(paths_[3]), kHead);
}

// A single normal reading yields no events, so the body is the head without its BODY segment,
// followed directly by the end text, with no other-events title.
TEST_F(WarnBodyTest, NoEventsGiveHeadAndEnd) {
  PrmNetConfig config = test::WarnConfig();
  test::SetWarpItem(config, "BODY", QString());
  MailJob job(config);
  WarningEventList limits, others;
  std::vector<UnitWarningState> states{test::WarnState(1)};
  ASSERT_TRUE(WriteWarningMailBodies(job, 0, paths_, {test::WarnReading(1, kNow)}, {}, {}, states,
                                     limits, others, {}));
  EXPECT_EQ(ReadBody(paths_[0]), kHead.mid(QStringLiteral("\r\n警報発生\r\n\r\n").size()) + kEnd);
}

// The "missing" directory is never created under Tmp(), so destination 3's file cannot be opened
// and the whole call reports failure.
TEST_F(WarnBodyTest, ABodyThatCannotBeWrittenFails) {
  PrmNetConfig config = test::WarnConfig();
  paths_[2] = Tmp() + QStringLiteral("/missing/warn_body3");
  MailJob job(config);
  WarningEventList limits, others;
  EXPECT_FALSE(Write(job, limits, others));
}

// FN1 = 12 = 0b1100 clears bits 2 and 3, leaving destination 1 with switches {1,1,0,0}: limit and
// sensor. Without the last argument, the resend body follows FN1 and starts with three extra line
// breaks.
TEST_F(WarnBodyTest, ResendBodyTakesTheSectionsOfItsDestination) {
  PrmNetConfig config = test::WarnConfig();
  test::SetWarpItem(config, "BODY", QString());
  test::SetWarpItem(config, "FN1", QStringLiteral("12"));  // limit and sensor only
  MailJob job(config);
  WarningEventList limits, others;
  ASSERT_TRUE(Write(job, limits, others));
  MailJob resend(config);
  const QString path = Tmp() + QStringLiteral("/warn_body_r");
  ASSERT_TRUE(WriteWarningResendMailBody(resend, path, limits, others));
  EXPECT_EQ(ReadBody(path), QStringLiteral("\r\n\r\n\r\n") +
                                kHead.mid(QStringLiteral("\r\n警報発生\r\n\r\n").size()) +
                                kLimitSections + kOtherTitle + kSensor + kEnd);
  // The resend job's flags reflect only the sections it wrote, so radio stays 0.
  EXPECT_EQ(resend.sensorEvent, 1);
  EXPECT_EQ(resend.radioEvent, 0);
  // Destination 4 takes every class.
  ASSERT_TRUE(WriteWarningResendMailBody(resend, path, limits, others, 4));
  // Destination 4 has no FN4, so the resend body ends with all three other-event blocks.
  EXPECT_TRUE(ReadBody(path).endsWith(kSensor + kRadio + kBattery + kEnd));
}

// Each warning kind maps to exactly one section class. Kinds 0 and 10 are outside the table and
// give -1.
TEST(WarningClassTest, OneClassPerKind) {
  const std::pair<int, int> table[] = {{kWarnLimit, kSectionLimit},
                                       {kWarnLimitRecovered, kSectionLimit},
                                       {kWarnIntegLimit, kSectionLimit},
                                       {kWarnSensorError, kSectionSensor},
                                       {kWarnSensorRecovered, kSectionSensor},
                                       {kWarnRadioLost, kSectionRadio},
                                       {kWarnRadioRecovered, kSectionRadio},
                                       {kWarnBatteryLow, kSectionBattery},
                                       {kWarnBatteryRecovered, kSectionBattery},
                                       {0, -1},
                                       {10, -1}};
  for (const auto &[kind, cls] : table) EXPECT_EQ(WarningClassOfKind(kind), cls) << kind;
}

}  // namespace
}  // namespace qz
