// A link planted under the name of a file of the monitoring side (in a CSV or log folder that
// the user shares with others): the monitoring CSV row, the warning log and its text copy, the
// warning-mail bodies. None writes through it; the file the link points to stays as it was and
// the link is named.

#include "common/folders.h"
#include "common/notice.h"
#include "common/ringlog.h"
#include "common/textconv.h"
#include "monitor/alarmlog.h"
#include "monitor/mailjob.h"
#include "monitor/monmodel.h"
#include "monitor/warnanalysis.h"
#include "tests/common/planted_link.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/mail_fixture.h"
#include "tests/monitor/monfixture.h"
#include "tests/monitor/warn_fixture.h"
#include "tests/monitor/writers_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace qz {
namespace {

using test::ExpectPlantedLinkRefused;
using test::kDescTemp;
using test::kJan15_0930;
using test::MonNet;

class MonitorPlantedLinkTest : public test::MonitorWritersTest {};

struct Writer {
  const char *name;
  std::function<QString()> prepare;  // the writer's file, made by the writer; its path
  std::function<void()> write;       // the write that meets the link
  QString report;                    // empty: the link refused
  bool reportedEachTime = true;      // false: a run of failures is said once
};

TEST_F(MonitorPlantedLinkTest, NoWriterFollowsALinkInItsFilesPlace) {
  MonNet net;
  const int group = net.AddGroup("GroupA", 1, 2);
  const int room = net.AddUnit("821", "ROOM1", 1);
  std::unique_ptr<MonitorModel> model;
  const test::WarnPass pass = test::FiveEventPass(NowSeconds());
  WarningEventList events;
  events.push_back(WarningEvent{});
  events[0].kind = kWarnBatteryLow;
  events[0].time = NowSeconds();
  std::int64_t next = kJan15_0930 + 600;

  const Writer writers[] = {
      {"monitoring CSV row",
       [&] {
         model = Model(net, group);
         model->SetCurrentRecords({net.Reading(room, 1250, 0xEEEE, kJan15_0930, kDescTemp)});
         model->RefreshMonitor(next, true);
         // The row is written beside the pass.
         EXPECT_TRUE(test::SettleBackgroundWork());
         return JoinPath(CsvFolder(), model->CsvFileName());
       },
       [&] {
         Clock().Advance(600);
         next += 600;
         model->SetCurrentRecords({net.Reading(room, 1250, 0xEEEE, next - 600, kDescTemp)});
         model->RefreshMonitor(next, true);
         EXPECT_TRUE(test::SettleBackgroundWork());
       },
       {},
       false},
      {"warning log",
       [&] {
         EXPECT_TRUE(LogWarnings(MailConfig(), events, {}, 1, nullptr));
         return AlarmLog::DefaultPath();
       },
       [&] { EXPECT_FALSE(LogWarnings(MailConfig(), events, {}, 1, nullptr)); },
       {}},
      {"warning log text copy",
       [&] {
         EXPECT_TRUE(LogWarnings(MailConfig(), events, {}, 1, nullptr));
         return MonthlyLogFileName(true);
       },
       [&] { LogWarnings(MailConfig(), events, {}, 1, nullptr); },
       {}},
      {"warning mail body",
       [&] {
         const QString path = MailTempFolder() + "warn_body1";
         test::Write(path, "old body\r\n");
         return path;
       },
       [&] {
         WarningMailState state;
         state.unitStates = pass.states;
         WarningEventList limits, others;
         int mailed = 1;
         EXPECT_EQ(AnalyseAndMailWarnings(state, MailConfig(), 0, true, pass.basic, pass.details,
                                          {}, limits, others, nullptr, nullptr,
                                          [&mailed](int code) { mailed = code; }),
                   kWarningMailsUnderWay);
         // The send writes its body beside the patrol and meets the link there.
         EXPECT_TRUE(test::SettleBackgroundWork());
         EXPECT_EQ(mailed, -21);
       },
       QStringLiteral("警報メール本文用のファイルが作成できませんでした。")},
  };

  for (const Writer &w : writers) {
    SCOPED_TRACE(w.name);
    const QString path = w.prepare();
    ExpectPlantedLinkRefused(path, w.write, Tmp() + QStringLiteral("/victim"), w.report,
                             w.reportedEachTime);
  }
}

}  // namespace
}  // namespace qz
