// Rules of the manual download dialogs that need no window: hours and minutes, result texts,
// group lookup, the path a download will be written to, job tickets and the battery seam.

#include "download/manualdl.h"
#include "common/modelcode.h"
#include "common/resstring.h"
#include "protocol/cmdjob.h"
#include "tests/model/optdl_simfixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace qz {
namespace {

// The parser trims surrounding spaces and allows leading zeros. It answers nullopt for zero,
// anything above 65535, a sign, an inner space, letters, and text that is empty or blank.
TEST(DownloadHours, OnlyWholeNumbersFromOneTo65535) {
  const struct {
    const char *text;
    std::optional<int> hours;
  } cases[] = {
      {"0", std::nullopt},   {"65536", std::nullopt},
      {"1 2", std::nullopt}, {"ab", std::nullopt},
      {"", std::nullopt},    {"  ", std::nullopt},
      {"-1", std::nullopt},  {"2x", std::nullopt},
      {" 24 ", 24},          {"1", 1},
      {"65535", 65535},      {"007", 7},
  };
  // Streaming the text names the failing case, since the table gives no index of its own.
  for (const auto &c : cases)
    EXPECT_EQ(ParseDownloadHours(QString::fromUtf8(c.text)), c.hours) << c.text;
}

// Hours are multiplied by 60 and capped. 1092 hours give 65520 minutes, while 1093 would give
// 65580 and is held at 65535. Asking for all records gives 0 whatever the hours.
TEST(OpticalRange, HoursBecomeMinutesCappedAt65535) {
  const struct {
    bool all;
    int hours;
    int minutes;
  } cases[] = {{false, 1, 60},       {false, 24, 1440},     {false, 1092, 65520},
               {false, 1093, 65535}, {false, 65535, 65535}, {true, 24, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(OpticalRangeMinutes(c.all, c.hours), c.minutes) << c.hours << " " << c.all;
}

// Radio rows append " (step=N) " to a failure, and " (status=N) " to the no-command and gap
// results. Optical messages carry a code and the status: status 50003 with a failure selects the
// no-optical-unit text with code=-9, and 50001 with no command gives the plain failure text with
// code=-2.
TEST(ResultTexts, RadioRowsAndOpticalMessages) {
  const QString failed = LoadResString(StrId::kCommFailed);
  const QString cancelled = LoadResString(StrId::kCommCancelled);
  const QString nothing = LoadResString(StrId::kNothingDownloaded);
  const QString noRecords = LoadResString(StrId::kNoRecordedData);
  // Every failure expectation below is built on this text, so an empty resource would leave those
  // checks testing only their suffixes.
  ASSERT_FALSE(failed.isEmpty());
  EXPECT_EQ(RadioRowResultText(kDownloadFailed, 40021, 8013),
            failed + QStringLiteral(" (step=8013) "));
  EXPECT_EQ(RadioRowResultText(kDownloadCancelled, 0, 0), cancelled);
  EXPECT_EQ(RadioRowResultText(kDownloadNothingSent, 40000, 0), nothing);
  EXPECT_EQ(RadioRowResultText(kDownloadNoRecords, 40000, 0), noRecords);
  EXPECT_EQ(RadioRowResultText(kDownloadNoCommand, 40005, 0),
            failed + QStringLiteral(" (status=40005) "));
  EXPECT_EQ(RadioRowResultText(kDownloadGap, 40000, 0),
            failed + QStringLiteral(" (status=40000) "));
  // A start failure puts " code=" and the given number after the generic failure text.
  EXPECT_EQ(RadioStartFailedText(-1), LoadResString(StrId::kFailure) + QStringLiteral(" code=-1"));

  EXPECT_EQ(OpticalFinishMessage(kDownloadFailed, 50003, 8113),
            LoadResString(StrId::kNoOpticalUnit) + QStringLiteral("  (code=-9, status=8113)"));
  EXPECT_EQ(OpticalFinishMessage(kDownloadCancelled, 0, 0), cancelled);
  EXPECT_EQ(OpticalFinishMessage(kDownloadNothingSent, 0, 0), nothing);
  EXPECT_EQ(OpticalFinishMessage(kDownloadNoRecords, 0, 0), noRecords);
  EXPECT_EQ(OpticalFinishMessage(kDownloadNoCommand, 50001, 0),
            failed + QStringLiteral("  (code=-2, status=50001)"));
}

UnitTreeItem Item(int level, const char *kind, const char *name) {
  UnitTreeItem item;
  item.level = static_cast<std::uint16_t>(level);
  item.kind = QLatin1String(kind);
  item.name = QLatin1String(name);
  return item;
}

// The answer is -1 for the base unit (kind 800), the relay (kind 80R), a group row itself, an
// index one past the end, and a unit with no group before it.
TEST(TreeGroups, NearestEarlierGroupOfLowerLevel) {
  const std::vector<UnitTreeItem> items = {
      Item(1, "800", "HQ"), Item(2, "grp", "A"), Item(3, "821", "U1"), Item(3, "80R", "R1"),
      Item(4, "852", "U2"), Item(2, "grp", "B"), Item(3, "821", "U3"),
  };
  EXPECT_EQ(GroupItemIndexOf(items, 2), 1);
  // Index 4 sits under the level-3 relay R1, yet the expected answer is 1: the relay row is passed
  // over and the search reaches group A.
  EXPECT_EQ(GroupItemIndexOf(items, 4), 1);
  EXPECT_EQ(GroupItemIndexOf(items, 6), 5);
  EXPECT_EQ(GroupItemIndexOf(items, 0), -1);  // the base unit
  EXPECT_EQ(GroupItemIndexOf(items, 3), -1);  // a relay
  EXPECT_EQ(GroupItemIndexOf(items, 5), -1);  // a group
  EXPECT_EQ(GroupItemIndexOf(items, 7), -1);
  EXPECT_EQ(GroupItemIndexOf({Item(3, "821", "lost")}, 0), -1);
}

// The extension follows the unit's model: .kdw for the 821 serial and .lmo for the 852 one. A
// matching extension is kept in any case, and a foreign one such as .txt stays and gets the
// model's extension after it. For the 852 unit, .kdm is kept as well.
TEST(ExpectedPath, TheModelExtensionIsAddedWhenMissing) {
  PrmNetConfig config = test::MakeConfig({});
  const std::uint32_t tempHum = test::SerialOfModel(kModelQz821, 1);
  const std::uint32_t illumUv = test::SerialOfModel(kModelQz852, 2);
  EXPECT_EQ(ExpectedDataFilePath(QStringLiteral("/d/a"), config, tempHum),
            QStringLiteral("/d/a.kdw"));
  EXPECT_EQ(ExpectedDataFilePath(QStringLiteral("/d/a.KDW"), config, tempHum),
            QStringLiteral("/d/a.KDW"));
  EXPECT_EQ(ExpectedDataFilePath(QStringLiteral("/d/a.lmo"), config, illumUv),
            QStringLiteral("/d/a.lmo"));
  EXPECT_EQ(ExpectedDataFilePath(QStringLiteral("/d/a.txt"), config, illumUv),
            QStringLiteral("/d/a.txt.lmo"));
  EXPECT_EQ(ExpectedDataFilePath(QStringLiteral("/d/a.kdm"), config, illumUv),
            QStringLiteral("/d/a.kdm"));
}

// Each ticket reports its own id, together with the event's last argument, only on a job-ended
// event. The command-ended event sent to the newer ticket is ignored, so exactly {1,1} then {2,0}
// arrive, in posting order.
TEST(JobTickets, HandOnTheirOwnIdOnce) {
  std::vector<std::pair<std::uint64_t, int>> ended;
  auto *older = new JobTicket(
      1, [&](std::uint64_t id, int f) { ended.emplace_back(id, f); }, nullptr);
  auto *newer = new JobTicket(
      2, [&](std::uint64_t id, int f) { ended.emplace_back(id, f); }, nullptr);
  CmdJob job;
  QCoreApplication::postEvent(newer, new CmdJobEvent(CmdEndedEventType(), &job, 0));
  QCoreApplication::postEvent(older, new CmdJobEvent(JobEndedEventType(), &job, 1));
  QCoreApplication::postEvent(newer, new CmdJobEvent(JobEndedEventType(), &job, 0));
  // Posted events reach the tickets only when the event loop is run here. The tickets were created
  // without a parent, so they are deleted by hand afterwards.
  QCoreApplication::processEvents();
  EXPECT_EQ(ended, (std::vector<std::pair<std::uint64_t, int>>{{1, 1}, {2, 0}}));
  delete older;
  delete newer;
}

TEST(BatterySeam, NothingWithoutAReporterAndTheUnitWithOne) {
  // A zeroed 64-byte header with two bytes set at offsets 36 and 38, and the unit name at offset
  // 52.
  Bytes header(64, 0);
  header[36] = 0x01;
  header[38] = 0xB8;
  const char name[] = "ROOM1";
  std::copy(name, name + 5, header.begin() + 52);
  // The reporter is cleared at the start and again at the end, so other tests in the same process
  // find none installed.
  SetDownloadBatteryReporter({});
  EXPECT_FALSE(HasDownloadBatteryReporter());
  ReportDownloadBattery(DownloadedUnitOf(header));  // no reporter: nothing happens

  std::vector<DownloadedUnit> reported;
  SetDownloadBatteryReporter([&](const DownloadedUnit &u) { reported.push_back(u); });
  EXPECT_TRUE(HasDownloadBatteryReporter());
  ReportDownloadBattery(DownloadedUnitOf(header));
  ASSERT_EQ(reported.size(), 1u);
  // The expected serial is read from the two bytes set at offsets 36 and 38, and the header is
  // handed on whole.
  EXPECT_EQ(reported[0].serial, 0x00B80001u);
  EXPECT_EQ(reported[0].unitName, "ROOM1");
  EXPECT_EQ(reported[0].header, header);
  SetDownloadBatteryReporter({});
}

}  // namespace
}  // namespace qz
