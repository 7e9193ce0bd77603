// A link planted under the name of a file of the download side (in a data, text, CSV or log
// folder that the user shares with others): the data file, its text export, the
// integrated-value CSV row, the auto-download log and its text copy, and the SendFail list. None
// writes through it; the file the link points to stays as it was and the link is named.

#include "common/clock.h"
#include "common/folders.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/ringlog.h"
#include "common/textconv.h"
#include "download/autodllog.h"
#include "download/integcsv.h"
#include "download/savedata.h"
#include "download/sendfail.h"
#include "tests/common/home_fixture.h"
#include "tests/common/planted_link.h"
#include "tests/download/save_fixture.h"
#include "tests/download/writers_fixture.h"
#include "tests/model/netfixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace qz::plantedlink_test {
namespace {

using test::ExpectPlantedLinkRefused;

class DownloadPlantedLinkTest : public test::DownloadSaveTest {};

struct Writer {
  const char *name;
  std::function<QString()> prepare;  // the writer's file, made by the writer; its path
  std::function<void()> write;       // the write that meets the link
  std::function<QString(const QString &path)> report;  // empty: the link refused
};

TEST_F(DownloadPlantedLinkTest, NoWriterFollowsALinkInItsFilesPlace) {
  const QString dataPath = root_ + "/data/OFFICE/ROOM1/ROOM1_x.kdm";
  AutoDlLogRecord record;
  record.time = NowSeconds();
  record.unitName = "ROOM1";

  const Writer writers[] = {
      {"data file",
       [&] {
         EXPECT_TRUE(Save(dataPath));
         return dataPath;
       },
       [&] { EXPECT_FALSE(Save(dataPath)); },
       [](const QString &path) {
         return QStringLiteral("ファイル [%1] を作成できませんでした。").arg(path);
       }},
      {"text export",
       [&] {
         config_.GetQZ800Prm()->paramMap["SaveDownloadText"] = TextToItemBytes("1");
         EXPECT_TRUE(Save(dataPath));
         return root_ + "/texts/OFFICE/ROOM1/ROOM1_x.txt";
       },
       [&] { EXPECT_FALSE(Save(dataPath)); },
       {}},
      {"integrated-value CSV row",
       [&] {
         config_.GetQZ800Prm()->paramMap["SaveDownloadText"] = TextToItemBytes("0");
         EXPECT_TRUE(AppendIntegCsvLine("ROOM1", config_, test::kRoom, 100, 200));
         return IntegCsvPath(QStringLiteral("ROOM1"), QStringLiteral("OFFICE"), test::kRoom);
       },
       [&] { EXPECT_FALSE(AppendIntegCsvLine("ROOM1", config_, test::kRoom, 300, 400)); },
       {}},
      {"auto-download log",
       [&] {
         AutoDlLog log;
         log.Add(record);
         EXPECT_TRUE(log.Save());
         return AutoDlLog::DefaultPath();
       },
       [&] {
         AutoDlLog log;
         log.Add(record);
         EXPECT_FALSE(log.Save());
       },
       {}},
      {"auto-download log text copy",
       [&] {
         AutoDlLog log;
         log.Add(record);
         return MonthlyLogFileName(false);
       },
       [&] {
         AutoDlLog log;
         log.Add(record);
       },
       {}},
      {"SendFail list",
       [&] {
         EXPECT_TRUE(WriteSendFailList(
             SendFailFilePath(), {{dataPath, QStringLiteral("x.kdm"), QStringLiteral("ROOM1")}}));
         return SendFailFilePath();
       },
       [&] {
         EXPECT_FALSE(WriteSendFailList(
             SendFailFilePath(), {{dataPath, QStringLiteral("x.kdm"), QStringLiteral("ROOM1")},
                                  {dataPath, QStringLiteral("y.kdm"), QStringLiteral("ROOM1")}}));
       },
       {}},
  };

  for (const Writer &w : writers) {
    SCOPED_TRACE(w.name);
    const QString path = w.prepare();
    ExpectPlantedLinkRefused(path, w.write, Tmp() + QStringLiteral("/victim"),
                             w.report ? w.report(path) : QString());
  }
}

}  // namespace
}  // namespace qz::plantedlink_test
