// The log viewer and the log text export: filling, clearing, the Escape rule, the separator
// setting and the export file.

#include "download/ui/logdlg.h"
#include "download/ui/logtotext.h"

#include "common/clock.h"
#include "common/folders.h"
#include "common/msgbox.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "common/ui/choosers.h"
#include "download/autodllog.h"
#include "monitor/alarmlog.h"
#include "tests/common/frozen_folder.h"
#include "tests/common/home_fixture.h"
#include "tests/common/wait_until.h"
#include "tests/download/screenshot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QStringListModel>
#include <QTabBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace qz {
namespace {

// Record times count from here: auto-download records every 60 s and warning records every 600 s.
constexpr std::int64_t kT0 = 1775001600;  // 2026-04-01 09:00:00 in Japan

using test::IsDrawn;
using test::Screenshot;

// Returns empty bytes when the file is missing, which the export refusal checks depend on.
QByteArray ReadAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// `SetUp` points the profile's root path at a folder inside the temporary home and creates it
// before the data folders. The clock is held at `kT0`. The message box and chooser are replaced by
// recorders: the message box replies from `answers` and records what it showed in `shown`, and the
// chooser hands out `paths`.
class LogDialogTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath), Root());
    ASSERT_TRUE(QDir().mkpath(Root()));
    CreateDataFolders();
  }
  QString Root() const { return Tmp() + QStringLiteral("/root"); }

  // An auto-download log of `count` records, written straight into the file.
  void WriteAutoDlLog(int count) {
    // Records are added in memory and the ring is saved once at the end.
    RingLog ring(AutoDlLog::DefaultPath());
    for (int i = 0; i < count; ++i) {
      AutoDlLogRecord r;
      r.time = kT0 + i * 60;
      // Every third record (i % 3 == 0) succeeds with mail sent. The others carry result 0xFFF8
      // with a retry count of i % 3, so record 2999 shows "リトライを設定 2".
      r.result = i % 3 == 0 ? 0 : 0xFFF8;
      r.retryCount = static_cast<std::uint8_t>(i % 3);
      r.baseName = "HQ";
      r.groupName = "OFFICE";
      r.unitName = "U" + std::to_string(i);
      r.remoteNumber = 1;
      r.mailResult = i % 3 == 0 ? 1 : 0;
      ring.Add(EncodeAutoDlLogRecord(r));
    }
    ASSERT_TRUE(ring.Save());
  }
  void WriteWarningLog(int count) {
    RingLog ring(AlarmLog::DefaultPath());
    for (int i = 0; i < count; ++i) {
      AlarmLogRecord r;
      r.time = kT0 + i * 600;
      // Even records are low-battery warnings and odd ones are radio-lost warnings. So ROOM1
      // exports as 電池警報 and ROOM2 as 無線通信エラー.
      r.kind = i % 2 ? kWarnRadioLost : kWarnBatteryLow;
      r.baseName = WideToAnsi(QStringLiteral("本社"));
      r.groupName = "OFFICE";
      r.unitName = "ROOM" + std::to_string(i + 1);
      r.serial = 0x00B80001;
      r.chKind = 13;
      ring.Add(EncodeAlarmLogRecord(r));
    }
    ASSERT_TRUE(ring.Save());
  }

  // `clock_` must be declared before `clockScope_`, and `boxes_` before `boxScope_`: each scope
  // takes its partner's address while members are initialized in declaration order.
  TestClock clock_{kT0};
  ScopedClock clockScope_{&clock_};
  RecordingMessageBox boxes_;
  ScopedMessageBoxService boxScope_{&boxes_};
  RecordingChooser chooser_;
  ScopedChooserService chooserScope_{&chooser_};
  PrmNetConfig config_;
};

TEST_F(LogDialogTest, ThreeThousandRecordsFillOldestFirstAndClearingAsks) {
  WriteAutoDlLog(3000);
  WriteWarningLog(2);
  CLogDlg dlg;
  dlg.SetData({}, config_);
  ASSERT_EQ(dlg.RowCount(0), 3000);
  ASSERT_EQ(dlg.RowCount(1), 2);
  auto *rows = static_cast<QStringListModel *>(dlg.AutoDlList()->model());
  // Row 0 is the first record written, confirming the list shows the oldest first.
  EXPECT_EQ(rows->index(0).data().toString(),
            QStringLiteral("2026-04-01 09:00:00  [U0]  (OFFICE)  (HQ)  成功 (E-mail送信成功)"));
  // 2999 × 60 s is 49 h 59 min after 04-01 09:00, which gives 04-03 10:59.
  EXPECT_EQ(rows->index(2999).data().toString(),
            QStringLiteral(
                "2026-04-03 10:59:00  [U2999]  (OFFICE)  (HQ)  親機未接続 / リトライを設定 2"));
  EXPECT_TRUE(dlg.AutoDlList()->isVisibleTo(&dlg));
  EXPECT_FALSE(dlg.WarningList()->isVisibleTo(&dlg));
  EXPECT_TRUE(IsDrawn(Screenshot(&dlg, QStringLiteral("log_viewer_autodl"))));
  dlg.SelectTab(1);
  EXPECT_TRUE(dlg.WarningList()->isVisibleTo(&dlg));
  EXPECT_TRUE(IsDrawn(Screenshot(&dlg, QStringLiteral("log_viewer_warnings"))));

  // No: nothing changes.
  dlg.SelectTab(0);
  const QByteArray before = ReadAll(AutoDlLog::DefaultPath());
  // The recording box pops one answer per question asked.
  boxes_.answers = {MsgResult::kNo};
  dlg.OnClear();
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text,
            QStringLiteral("ログの内容を消去してよろしいですか？\n\n(自動吸い上げログ)"));
  EXPECT_EQ(boxes_.shown[0].buttons, MsgButtons::kYesNo);
  EXPECT_EQ(boxes_.shown[0].defaultButton, MsgResult::kNo);
  EXPECT_EQ(ReadAll(AutoDlLog::DefaultPath()), before);
  EXPECT_EQ(dlg.RowCount(0), 3000);

  // Yes: emptied by the data-folder writer.
  boxes_.answers = {MsgResult::kYes};
  // The row count drops at once, but the file is emptied by background work. It is checked only
  // after that work settles, and the rows must still be 0 afterwards.
  dlg.OnClear();
  EXPECT_EQ(dlg.RowCount(0), 0);
  ASSERT_TRUE(test::SettleBackgroundWork());
  EXPECT_EQ(QFileInfo(AutoDlLog::DefaultPath()).size(), 0);
  EXPECT_EQ(dlg.RowCount(0), 0);

  // On the warning tab the question ends with the warning log's title, and the alarm log file is
  // emptied.
  dlg.SelectTab(1);
  boxes_.answers = {MsgResult::kYes};
  dlg.OnClear();
  ASSERT_TRUE(test::SettleBackgroundWork());
  EXPECT_TRUE(boxes_.shown.back().text.endsWith(QStringLiteral("(警報ログ)")));
  EXPECT_EQ(QFileInfo(AlarmLog::DefaultPath()).size(), 0);
  EXPECT_EQ(dlg.RowCount(1), 0);
}

// A log that is there but cannot be read is never emptied (its records would be lost); the
// message window says that it was not saved.
TEST_F(LogDialogTest, AnUnreadableLogIsNotEmptied) {
  WriteAutoDlLog(3);
  const QByteArray before = ReadAll(AutoDlLog::DefaultPath());
  ASSERT_FALSE(before.isEmpty());
  RecordingNoticeSink notices;
  ScopedNoticeSink noticeScope(&notices);
  CLogDlg dlg;
  dlg.SetData({}, config_);
  WriteFaults faults;
  const QString path = AutoDlLog::DefaultPath();
  // Only the auto-download log's path reads as unreadable, and only while `seam` is alive.
  faults.unreadable = [path](const QString &p) { return p == path; };
  {
    ScopedWriteFaults seam(faults);
    boxes_.answers = {MsgResult::kYes};
    dlg.OnClear();
    ASSERT_TRUE(test::SettleBackgroundWork());
  }
  EXPECT_EQ(ReadAll(path), before);
  ASSERT_EQ(notices.texts.size(), 1u);
  // The one notice ends with the path in native separators.
  EXPECT_TRUE(notices.texts[0].endsWith(QDir::toNativeSeparators(path)));
}

// Escape is sent once on the warning tab, where the dialog stays open, then on the auto-download
// tab, where it closes.
TEST_F(LogDialogTest, EscapeClosesOnlyOnTheAutoDownloadTab) {
  CLogDlg dlg;
  dlg.SetData({}, config_);
  dlg.show();
  dlg.SelectTab(1);
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&dlg, &esc);
  EXPECT_TRUE(dlg.isVisible());
  dlg.SelectTab(0);
  QKeyEvent esc2(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&dlg, &esc2);
  EXPECT_FALSE(dlg.isVisible());
}

TEST_F(LogDialogTest, WarningLogExportWithTabIsByteExact) {
  WriteWarningLog(2);
  const QString out = Tmp() + QStringLiteral("/warn.txt");
  // Log 1 with separator setting 1 gives tab-separated output. Every field is quoted, lines end in
  // CRLF, and the text is converted to the ANSI code page before it is written.
  EXPECT_EQ(ExportLogText(1, out, 1, config_), StrId::kLogExported);
  const QString expected = QStringLiteral(
      "\"時刻\"\t\"子機名\"\t\"グループ名\"\t\"親機名\"\t\"警報種別\"\t\"素データ\"\t\"単位\"\t\"\""
      "\r\n"
      "\"2026-04-01 09:00:00\"\t\"ROOM1\"\t\"OFFICE\"\t\"本社\"\t\"電池警報\"\t\"\"\t\"\"\t\"\"\r\n"
      "\"2026-04-01 09:10:00\"\t\"ROOM2\"\t\"OFFICE\"\t"
      "\"本社\"\t\"無線通信エラー\"\t\"\"\t\"\"\t\"\"\r\n");
  EXPECT_EQ(ReadAll(out), QByteArray::fromStdString(WideToAnsi(expected)));

  WriteAutoDlLog(1);
  const QString autoOut = Tmp() + QStringLiteral("/auto.txt");
  // Separator setting 3 gives ';', matching `LogSeparatorChar` in the dialog test. The
  // auto-download log has five columns.
  EXPECT_EQ(ExportLogText(0, autoOut, 3, config_), StrId::kLogExported);
  EXPECT_EQ(
      ReadAll(autoOut),
      QByteArray::fromStdString(WideToAnsi(QStringLiteral(
          "\"時刻\";\"子機名\";\"グループ名\";\"設置場所名\";\"結果\"\r\n"
          "\"2026-04-01 09:00:00\";\"U0\";\"OFFICE\";\"HQ\";\"成功 (E-mail送信成功)\"\r\n"))));
}

TEST_F(LogDialogTest, ExportRefusals) {
  const QString out = Tmp() + QStringLiteral("/x.txt");
  // The output name "ab" is refused before any log is read.
  EXPECT_EQ(ExportLogText(0, QStringLiteral("ab"), 0, config_), StrId::kNoOutputFileName);
  EXPECT_EQ(ExportLogText(0, out, 0, config_), StrId::kNoLogToExport);  // the empty start-up log
  EXPECT_FALSE(QFile::exists(out));
  // Once the warning file exists but holds no records, the same call changes from a read error to
  // "nothing to export". Neither refusal creates the output file.
  EXPECT_EQ(ExportLogText(1, out, 0, config_), StrId::kFileReadError);  // no warning log yet
  WriteWarningLog(0);
  EXPECT_EQ(ExportLogText(1, out, 0, config_), StrId::kNoLogToExport);
  EXPECT_FALSE(QFile::exists(out));
  WriteWarningLog(1);
  EXPECT_EQ(ExportLogText(1, Tmp() + QStringLiteral("/no/such/dir/x.txt"), 0, config_),
            StrId::kFileSaveFailed);
}

TEST_F(LogDialogTest, ExportDialogWritesTheSettingsAndStaysOpen) {
  WriteAutoDlLog(2);
  // The dialog opens on log 1, and its folder label shows the stored monthly-copy folder.
  CLogToText dlg(nullptr, 1, config_, QStringLiteral("自動吸い上げログ"),
                 QStringLiteral("警報ログ"));
  EXPECT_EQ(dlg.LogChoice()->currentIndex(), 1);
  EXPECT_EQ(dlg.FolderLabel()->text(), GetAutoLogTextFolder());
  dlg.show();
  // Clicking separator button 3 and closing stores 3 under `CsvSepLogAuto`.
  dlg.Separators()->button(3)->click();
  dlg.close();
  EXPECT_EQ(ProfileGetInt(QStringLiteral("TSave_Settings"), QStringLiteral("CsvSepLogAuto"), 0), 3);
  EXPECT_EQ(LogSeparatorChar(ReadLogSeparatorSetting()), ';');

  // The chooser answers in order: "/out" for the file, which gets ".txt" appended, then "/texts"
  // for the folder, which is stored under `AutoLogText`.
  chooser_.paths = {Tmp() + QStringLiteral("/out"), Tmp() + QStringLiteral("/texts")};
  ASSERT_TRUE(QDir().mkpath(Tmp() + QStringLiteral("/texts")));
  dlg.OnChooseFile();
  EXPECT_EQ(dlg.OutputPath(), Tmp() + QStringLiteral("/out.txt"));
  dlg.OnChooseFolder();
  EXPECT_EQ(
      ProfileGetString(QStringLiteral("TSave_Settings"), QStringLiteral("AutoLogText"), QString()),
      Tmp() + QStringLiteral("/texts"));
  dlg.LogChoice()->setCurrentIndex(0);
  // The export runs in the background, so success is checked only after `Saving()` turns false.
  // Exactly one message box reports it.
  dlg.OnExport();
  ASSERT_TRUE(test::WaitUntil([&] { return !dlg.Saving(); }, std::chrono::seconds(30),
                              test::kTestClockStands));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, QStringLiteral("ログをテキストファイルに出力しました。"));
  EXPECT_TRUE(ReadAll(Tmp() + QStringLiteral("/out.txt")).startsWith("\""));
  EXPECT_TRUE(IsDrawn(Screenshot(&dlg, QStringLiteral("log_text_export"))));
}

// The export file is written by the data-folder writer: with its folder frozen (a network share
// that stalls) the dialog says that it is being saved, its events go on and nothing is shown; once
// the disk takes writes again the file is there, whole, and the outcome is shown. A file that
// cannot be written is said in a message box and named in the message window.
TEST_F(LogDialogTest, TheExportWaitsForAFrozenFolderWithoutHoldingTheEvents) {
  using namespace std::chrono_literals;
  test::FreezableFolder folder;
  QString why;
  // The test is skipped where a freezable folder cannot be mounted.
  if (!folder.Mount(why)) GTEST_SKIP() << why.toStdString();
  RecordingNoticeSink notices;
  ScopedNoticeSink scopedNotices(&notices);
  WriteWarningLog(3);
  CLogToText dlg(nullptr, 1, config_, QStringLiteral("自動吸い上げログ"),
                 QStringLiteral("警報ログ"));
  dlg.show();
  const QString out = folder.Path() + QStringLiteral("/warn.txt");
  chooser_.paths = {out};
  dlg.OnChooseFile();
  auto *status = dlg.findChild<QLabel *>(QStringLiteral("status"));
  ASSERT_NE(status, nullptr);
  // A 1 ms timer counts event-loop ticks. Reaching 20 ticks while the folder is frozen shows that
  // events keep running during the stalled write.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(1);
  ASSERT_TRUE(folder.Freeze()) << folder.Error().toStdString();
  dlg.OnExport();
  EXPECT_TRUE(dlg.Saving());
  EXPECT_EQ(status->text(), LoadResString(StrId::kDataFileSaving));
  EXPECT_TRUE(test::WaitUntil([&] { return ticks >= 20; }, 10s, test::kTestClockStands));
  EXPECT_TRUE(dlg.Saving());
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_FALSE(QFileInfo::exists(out));
  ASSERT_TRUE(folder.Thaw()) << folder.Error().toStdString();
  ASSERT_TRUE(test::WaitUntil([&] { return !dlg.Saving(); }, 30s, test::kTestClockStands));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, LoadResString(StrId::kLogExported));
  EXPECT_TRUE(status->text().isEmpty());
  std::string text;
  // `MakeLogText` builds the same export in memory, so the whole file can be compared after the
  // thaw.
  ASSERT_EQ(MakeLogText(1, out, 0, config_, text), StrId::kLogExported);
  EXPECT_EQ(ReadAll(out), QByteArray::fromStdString(text));

  // A folder that is not there.
  boxes_.shown.clear();
  // A path under folders that do not exist must fail with one exclamation box and a notice naming
  // the path.
  const QString missing = Tmp() + QStringLiteral("/no/such/dir/x.txt");
  chooser_.paths = {missing};
  dlg.OnChooseFile();
  dlg.OnExport();
  ASSERT_TRUE(test::WaitUntil([&] { return !dlg.Saving(); }, 30s, test::kTestClockStands));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, LoadResString(StrId::kFileSaveFailed));
  EXPECT_EQ(boxes_.shown[0].icon, MsgIcon::kExclamation);
  EXPECT_TRUE(std::any_of(notices.texts.begin(), notices.texts.end(), [&](const QString &t) {
    return t.contains(QDir::toNativeSeparators(missing));
  })) << QStringList(notices.texts.begin(), notices.texts.end()).join(" | ").toStdString();
}

// The folder of the monthly copies is written without the user: one where no file can be
// created is refused when it is chosen (also for root, whom permission bits do not stop), and
// the dialog stays open with the folder it had; a folder that can be written is taken.
TEST_F(LogDialogTest, AFolderWhereNoFileCanBeCreatedIsRefusedWhenChosen) {
  // An ordinary file, so that a path beneath it cannot be a folder.
  const QString plainFile = Tmp() + QStringLiteral("/plain.txt");
  QFile f(plainFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  CLogToText dlg(nullptr, 0, config_, QStringLiteral("自動吸い上げログ"),
                 QStringLiteral("警報ログ"));
  dlg.show();
  const QString before = dlg.FolderLabel()->text();
  // The refused folders are `/proc`, where no file can be created even by root; a path under a
  // plain file; and a folder that does not exist.
  const QString refused[] = {QStringLiteral("/proc"), plainFile + QStringLiteral("/sub"),
                             Tmp() + QStringLiteral("/gone")};
  for (const QString &folder : refused) {
    SCOPED_TRACE(folder.toStdString());
    boxes_.shown.clear();
    chooser_.paths = {folder};
    dlg.OnChooseFolder();
    ASSERT_EQ(boxes_.shown.size(), 1u);
    // Each refusal shows one message naming the folder. The label and the stored setting keep
    // their earlier value, and the dialog stays open.
    EXPECT_EQ(boxes_.shown[0].text, QStringLiteral("フォルダ ") + folder +
                                        QStringLiteral(" にはファイルを作成できません。ファイルを"
                                                       "作成できるフォルダを選択して下さい。"));
    EXPECT_EQ(boxes_.shown[0].icon, MsgIcon::kExclamation);
    EXPECT_EQ(dlg.FolderLabel()->text(), before);
    EXPECT_EQ(GetAutoLogTextFolder(), before);
    EXPECT_TRUE(dlg.isVisible());
  }
  // Nothing is left behind in a folder that was checked and taken.
  const QString good = Tmp() + QStringLiteral("/copies");
  ASSERT_TRUE(QDir().mkpath(good));
  boxes_.shown.clear();
  chooser_.paths = {good};
  dlg.OnChooseFolder();
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ(dlg.FolderLabel()->text(), good);
  EXPECT_EQ(GetAutoLogTextFolder(), good);
  // The writability check leaves no probe file or folder in the accepted folder.
  EXPECT_TRUE(
      QDir(good).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
}  // namespace qz
