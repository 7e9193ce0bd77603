// A full disk under every writer of the download side: the data file, its text export, the
// integrated-value CSV row, the auto-download log and its text copy, and the SendFail list. Each
// keeps the file it had and says so in the message window; a failed save is a failed save. The
// full disk is the write layer's fault seam: writes fail with ENOSPC once a few bytes have gone.

#include "common/clock.h"
#include "common/folders.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/ringlog.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "download/autodllog.h"
#include "download/integcsv.h"
#include "download/savedata.h"
#include "download/sendfail.h"
#include "tests/common/file_helpers.h"
#include "tests/common/home_fixture.h"
#include "tests/download/save_fixture.h"
#include "tests/download/writers_fixture.h"
#include "tests/model/netfixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace qz {
namespace {

using test::ExpectFullDiskKeepsTheFile;
using test::Read;
using test::SaveFailedText;
using test::Write;

class DownloadDiskFullTest : public test::DownloadSaveTest {};

struct Writer {
  const char *name;
  std::function<QString()> prepare;  // the file with its old content; its path
  std::function<void()> write;       // the write that meets the full disk
};

TEST_F(DownloadDiskFullTest, EveryWriterKeepsItsFileAndReportsTheFailure) {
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
       [&] { EXPECT_FALSE(Save(dataPath)); }},
      {"text export",
       [&] {
         config_.GetQZ800Prm()->paramMap["SaveDownloadText"] = TextToItemBytes("1");
         EXPECT_TRUE(Save(dataPath));
         return root_ + "/texts/OFFICE/ROOM1/ROOM1_x.txt";
       },
       [&] {
         // Room enough for the data file, not for its text.
         WriteFaults faults;
         faults.at = [](const char *point, const QString &path) {
           if (std::string_view(point) == "open" && path.endsWith(QLatin1String(".txt"))) {
             WriteFaults full = SetWriteFaults({});
             full.spaceLeft = 10;
             SetWriteFaults(full);
           }
         };
         ScopedWriteFaults seam(faults);
         EXPECT_FALSE(Save(dataPath));
       }},
      {"integrated-value CSV row",
       [&] {
         EXPECT_TRUE(AppendIntegCsvLine("ROOM1", config_, test::kRoom, 100, 200));
         return IntegCsvPath(QStringLiteral("ROOM1"), QStringLiteral("OFFICE"), test::kRoom);
       },
       [&] { EXPECT_FALSE(AppendIntegCsvLine("ROOM1", config_, test::kRoom, 300, 400)); }},
      {"auto-download log",
       [&] {
         AutoDlLog log;
         log.Add(record);
         EXPECT_TRUE(log.Save());
         return AutoDlLog::DefaultPath();
       },
       [&] {
         AutoDlLog log;
         EXPECT_TRUE(log.Loaded());
         log.Add(record);
         EXPECT_FALSE(log.Save());
       }},
      {"auto-download log text copy",
       [&] {
         AutoDlLog log;
         log.Add(record);
         return MonthlyLogFileName(false);
       },
       [&] {
         AutoDlLog log;
         log.Add(record);
       }},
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
       }},
  };

  for (const Writer &w : writers) {
    SCOPED_TRACE(w.name);
    const QString path = w.prepare();
    ExpectFullDiskKeepsTheFile(path, w.write, SaveFailedText(path));
  }
}

// A new data file on a full disk is no file at all: nothing of it is left to be delivered.
TEST_F(DownloadDiskFullTest, ANewDataFileOnAFullDiskLeavesNothing) {
  const QString path = root_ + "/data/OFFICE/ROOM1/ROOM1_new.kdm";
  for (std::int64_t room : {0, 4, 60}) {
    SCOPED_TRACE(room);
    RecordingNoticeSink sink;
    ScopedNoticeSink scope(&sink);
    ScopedWriteFaults full({room, {}});
    EXPECT_FALSE(Save(path));
    EXPECT_FALSE(QFileInfo::exists(path));
    // Named in full; there is no earlier file that stays.
    EXPECT_EQ(sink.texts, std::vector<QString>{
                              QStringLiteral("ファイル [%1] を作成できませんでした。").arg(path)});
  }
  EXPECT_TRUE(Save(path));
  EXPECT_GT(QFileInfo(path).size(), 60);
}

// A save whose text export fails counts as failed and leaves no data file, so the next download
// (which brings the same records again) does not give them twice.
TEST_F(DownloadDiskFullTest, ASaveWhoseTextExportFailsLeavesNoDataFile) {
  config_.GetQZ800Prm()->paramMap["SaveDownloadText"] = TextToItemBytes("1");
  const QString path = root_ + "/data/OFFICE/ROOM1/ROOM1_text.kdm";
  const QString text = root_ + "/texts/OFFICE/ROOM1/ROOM1_text.txt";
  WriteFaults faults;
  faults.at = [](const char *point, const QString &p) {
    if (std::string_view(point) == "open" && p.endsWith(QLatin1String(".txt"))) {
      WriteFaults full = SetWriteFaults({});
      full.spaceLeft = 10;
      SetWriteFaults(full);
    }
  };
  RecordingNoticeSink sink;
  {
    ScopedNoticeSink scope(&sink);
    ScopedWriteFaults seam(faults);
    EXPECT_FALSE(Save(path));
  }
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_FALSE(QFileInfo::exists(text));
  EXPECT_EQ(sink.texts, std::vector<QString>{SaveFailedText(text)});
  // With room again: the data file and its text.
  EXPECT_TRUE(Save(path));
  EXPECT_TRUE(QFileInfo::exists(path));
  EXPECT_TRUE(QFileInfo::exists(text));

  // A save that replaced a file (the user said yes to replacing it) keeps the new data file when
  // its text fails: removing it would lose the records of both.
  ASSERT_TRUE(QFile::remove(text));
  RecordingNoticeSink again;
  {
    ScopedNoticeSink scope(&again);
    ScopedWriteFaults seam(faults);
    EXPECT_FALSE(Save(path));
  }
  EXPECT_GT(QFileInfo(path).size(), 60);
  EXPECT_FALSE(QFileInfo::exists(text));
  EXPECT_EQ(again.texts, std::vector<QString>{SaveFailedText(text)});
}

}  // namespace
}  // namespace qz
