// The end of the program while warning records cannot reach their log (the disk of the data
// root is full): the user's close asks, and No keeps the program running; the end of the
// session asks nothing. The records wait in the recovery journal in the user's own data folder
// from the moment they were kept, whatever the end, and the next start puts them into the log
// and its text copy, in order, and says so in the message window. (Every end with the real
// event loop: endings_test.cpp; SIGTERM, SIGHUP, a kill and the window system gone on the real
// program: signalend_test.cpp.)

#include "app/mainframe.h"
#include "app/mainview.h"
#include "app/msgdlg.h"
#include "app/patrol.h"
#include "app/unaskedend.h"
#include "common/commbusy.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/ringlog.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "common/ui/msgbox_qt.h"
#include "monitor/alarmlog.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnrecovery.h"
#include "tests/app/app_fixture.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/journal_file.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

namespace qz::testing {
namespace {

class ClosingTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    WriteSampleSettings();
  }

  // Three records of three minutes of the sample network's ROOM1, as the warning step keeps
  // them from a full disk (with their text lines).
  static std::vector<AlarmLogRecord> KeptRecords() {
    std::vector<AlarmLogRecord> records;
    const std::uint16_t kinds[] = {kWarnBatteryLow, kWarnSensorError, kWarnRadioLost};
    for (int i = 0; i < 3; ++i)
      records.push_back(test::PlausibleRecord(kStartSeconds - 180 + 60 * i, kinds[i]));
    return records;
  }

  // The warning step's log writer meets a full data disk with the records: the running program
  // keeps them, and its journal holds them.
  // (On the patrol's thread, whose state the warnings are.)
  void KeepRecords(CQz800wMngView *view, const std::vector<AlarmLogRecord> &records) {
    WarningEventList events;
    for (const AlarmLogRecord &r : records) {
      WarningEvent e;
      static_cast<AlarmLogRecord &>(e) = r;
      events.push_back(e);
    }
    ScopedWriteFaults full(DataDiskFull());
    OnPatrol(view, [&](Patrol &patrol) {
      const PrmNetConfig &config = patrol.Host().PatrolConfig();
      WarningLogWriter writer(config, &patrol.WarningMails());
      EXPECT_FALSE(LogWarnings(config, {}, events, -21, nullptr, &writer));
      EXPECT_EQ(patrol.WarningMails().unsavedRecords, records);
    });
    // What it says reaches the windows.
    SyncWithPatrol(view);
  }
  // The warning records the running program keeps from the log.
  std::vector<AlarmLogRecord> UnsavedRecords(CQz800wMngView *view) {
    std::vector<AlarmLogRecord> unsaved;
    OnPatrol(view, [&unsaved](Patrol &patrol) { unsaved = patrol.WarningMails().unsavedRecords; });
    return unsaved;
  }

  // Writes fail as on a full disk under the data root only: the user's own data folder, where
  // the recovery journal goes, has room.
  WriteFaults DataDiskFull() const {
    WriteFaults faults;
    faults.at = [root = Root()](const char *point, const QString &path) {
      if (std::string_view(point) != "write") return;
      WriteFaults now = SetWriteFaults({});
      now.spaceLeft = path.startsWith(root) ? 0 : -1;
      SetWriteFaults(std::move(now));
    };
    return faults;
  }

  static std::vector<AlarmLogRecord> Journaled(JournalList list) {
    return test::JournalRecords(WarningJournalPath(), list);
  }
};

TEST_F(ClosingTest, ACloseLeavesKeptRecordsInTheJournalAndTheNextStartPutsThemIntoTheLog) {
  enum class How { kUserNo, kUserYes, kSessionEnd, kSessionEndDuringAPass };
  struct Case {
    const char *name;
    How how;
  };
  const Case cases[] = {{"user's close, No", How::kUserNo},
                        {"user's close, Yes", How::kUserYes},
                        {"end of the session", How::kSessionEnd},
                        {"end of the session during a pass", How::kSessionEndDuringAPass}};
  const std::vector<AlarmLogRecord> kept = KeptRecords();
  const QString question = FillResText(StrId::kUnsavedAlarmRecordsKept, {QStringLiteral("3")});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ProfileRemoveSection(QLatin1String(kProfileMainPosition));
    QFile::remove(AlarmLog::DefaultPath());
    QFile::remove(MonthlyLogFileName(true));
    messageBoxes_.shown.clear();
    CQz800wMngApp &app = StartApp(true);
    CMainFrame *frame = app.MainFrame();
    KeepRecords(frame->View(), kept);
    messageBoxes_.shown.clear();

    {
      ScopedWriteFaults full(DataDiskFull());
      if (c.how == How::kUserNo || c.how == How::kUserYes) {
        std::optional<QtMessageBoxService> real;
        std::optional<ScopedMessageBoxService> realScope;
        if (c.how == How::kUserYes) {
          // The question as the user sees it, answered Yes.
          real.emplace(frame);
          realScope.emplace(&*real);
          QTimer::singleShot(0, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            SaveScreenshot(box, QStringLiteral("close_question_records_kept"));
            messageBoxes_.shown.push_back({box->windowTitle(), box->text(), MsgButtons::kYesNo,
                                           MsgIcon::kQuestion, MsgResult::kYes});
            box->button(QMessageBox::Yes)->click();
          });
        } else {
          messageBoxes_.answers = {MsgResult::kNo};
        }
        EXPECT_EQ(frame->close(), c.how == How::kUserYes);
        ASSERT_EQ(messageBoxes_.shown.size(), 1u);
        // The box breaks lines too wide for it: the same words, maybe more line breaks.
        EXPECT_EQ(QString(messageBoxes_.shown[0].text).remove(QLatin1Char('\n')),
                  QString(question).remove(QLatin1Char('\n')));
      } else {
        UnaskedEnd unasked(app);
        SetCommBusy(c.how == How::kSessionEndDuringAPass);
        // The session manager asks the program to save, then to quit.
        unasked.OnSessionEnding();
        QTimer::singleShot(0, [] {
          QEvent quit(QEvent::Quit);
          QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
        });
        // The pass ends a moment later; the end waits for it.
        QTimer passEnds;
        passEnds.setSingleShot(true);
        QObject::connect(&passEnds, &QTimer::timeout, [] { SetCommBusy(false); });
        passEnds.start(300);
        // A program that never ends fails here rather than hanging.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        limit.start(10000);
        EXPECT_EQ(QCoreApplication::exec(), 0);
        // What the closed window left for a running program (Qt's quit after the last window).
        QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
        EXPECT_FALSE(CommBusy());
        EXPECT_TRUE(messageBoxes_.shown.empty());
      }
    }
    EXPECT_EQ(Journaled(JournalList::kLog), kept);
    EXPECT_EQ(Journaled(JournalList::kText), kept);
    EXPECT_EQ(AlarmLog().Size(), 0u);

    if (c.how == How::kUserNo) {
      // The program runs on with the records; once the log takes them, the journal lets them go.
      EXPECT_TRUE(frame->isVisible());
      EXPECT_FALSE(frame->Ended());
      EXPECT_EQ(ProfileGetInt(QLatin1String(kProfileMainPosition), QStringLiteral("frameX"), -1),
                -1);
      OnPatrol(frame->View(), [](Patrol &patrol) {
        EXPECT_TRUE(SaveUnsavedWarningRecords(patrol.WarningMails(), patrol.Host().PatrolConfig()));
      });
      EXPECT_EQ(AlarmLog().Records(), kept);
      EXPECT_TRUE(Journaled(JournalList::kLog).empty());
      EXPECT_TRUE(Journaled(JournalList::kText).empty());
      StopApp();
      continue;
    }
    // The close steps after the question were all taken.
    EXPECT_FALSE(frame->isVisible());
    EXPECT_TRUE(frame->Ended());
    EXPECT_NE(ProfileGetInt(QLatin1String(kProfileMainPosition), QStringLiteral("frameX"), -1), -1);
    EXPECT_NE(ProfileGetInt(QLatin1String(kProfileMainPosition), QStringLiteral("tree_width"), -1),
              -1);
    StopApp();

    // The next start, with room again.
    CQz800wMngView *view = StartApp().MainView();
    EXPECT_EQ(AlarmLog().Records(), kept);
    QFile text(MonthlyLogFileName(true));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = text.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4);
    AlarmLog log;
    log.SetConfig(view->Config());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(NarrowToCString(lines[static_cast<qsizetype>(i)].toStdString()) + QLatin1Char('\n'),
                log.FormatRecord(kept[i], 1, 0));
    }
    EXPECT_TRUE(Journaled(JournalList::kLog).empty());
    EXPECT_TRUE(Journaled(JournalList::kText).empty());
    const QString merged = FillResText(StrId::kAlarmRecoveryMerged, {QStringLiteral("3")});
    EXPECT_TRUE(view->MessageWindow()->Text().contains(merged))
        << view->MessageWindow()->Text().toStdString();
    if (c.how == How::kUserYes) {
      view->MessageWindow()->show();
      SaveScreenshot(view->MessageWindow(), QStringLiteral("message_window_records_merged"));
    }
    StopApp();
  }
}

// An end that no user asked for while the user's question is up (SIGTERM at a close the user
// began) ends the program without waiting for the answer, with the records kept.
TEST_F(ClosingTest, AnEndWhileTheQuestionIsUpDoesNotWaitForTheAnswer) {
  CQz800wMngApp &app = StartApp(true);
  CMainFrame *frame = app.MainFrame();
  KeepRecords(frame->View(), KeptRecords());
  UnaskedEnd unasked(app);
  // The question is up when the end comes; the box goes with the event loops that end.
  class EndWhileAsking : public MessageBoxService {
   public:
    explicit EndWhileAsking(UnaskedEnd &end) : end_(end) {}
    MsgResult Show(const MessageBoxRequest &) override {
      ++shown;
      end_.End();
      return MsgResult::kNo;
    }
    UnaskedEnd &end_;
    int shown = 0;
  } asking(unasked);
  ScopedMessageBoxService scope(&asking);
  ScopedWriteFaults full(DataDiskFull());
  QTimer::singleShot(0, [frame] { frame->close(); });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  limit.start(10000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
  EXPECT_EQ(asking.shown, 1);
  EXPECT_TRUE(frame->Ended());
  EXPECT_FALSE(frame->isVisible());
  EXPECT_EQ(Journaled(JournalList::kLog), KeptRecords());
}

// A close refused, every time (No to the close question, or OK to the message that the base
// unit is busy): the main window has the keyboard again after it, also when the patrol's windows
// came up while the box was open (a pass's report in the message window), so the next close the
// user makes from the keyboard reaches it, and is answered again.
TEST_F(ClosingTest, TheCloseWorksAgainAfterEveryRefusal) {
  struct Case {
    const char *name;
    bool busy;
    QString said;
    QMessageBox::StandardButton answer;
  };
  const Case cases[] = {
      {"No to the question", false,
       FillResText(StrId::kUnsavedAlarmRecordsKept, {QStringLiteral("3")}), QMessageBox::No},
      {"the base unit busy", true, LoadResString(StrId::kCloseWhileBusy), QMessageBox::Ok}};
  CQz800wMngApp &app = StartApp(true);
  CMainFrame *frame = app.MainFrame();
  KeepRecords(frame->View(), KeptRecords());
  ScopedWriteFaults full(DataDiskFull());
  QtMessageBoxService real(frame);
  ScopedMessageBoxService realScope(&real);
  CMsgAndErrDlg *messages = frame->View()->MessageWindow();
  ASSERT_NE(messages, nullptr);
  struct NotBusyAfter {
    ~NotBusyAfter() { SetCommBusy(false); }
  } notBusyAfter;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetCommBusy(c.busy);
    int asked = 0;
    QString text;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      ++asked;
      text = box->text();
      // A pass reports meanwhile: the message window comes up over the box.
      messages->AddMessage(LoadResString(StrId::kMonitoringFailed));
      box->button(c.answer)->click();
    });
    answer.start(10);
    for (int attempt = 1; attempt <= 6; ++attempt) {
      SCOPED_TRACE(attempt);
      frame->activateWindow();
      ASSERT_TRUE(test::WaitUntil([&] { return QApplication::activeWindow() == frame; },
                                  std::chrono::seconds(10), test::kTestClockStands));
      EXPECT_FALSE(frame->close());
      EXPECT_EQ(asked, attempt);
      // (The box may break a line where the text has none.)
      EXPECT_EQ(QString(text).remove(QLatin1Char('\n')), QString(c.said).remove(QLatin1Char('\n')));
      EXPECT_TRUE(frame->isVisible());
      EXPECT_FALSE(frame->Ended());
      EXPECT_TRUE(test::WaitUntil([&] { return QApplication::activeWindow() == frame; },
                                  std::chrono::seconds(10), test::kTestClockStands));
      messages->OnOk();
    }
  }
}

// The close while the patrol's thread does not answer (something holds it): the question says
// only what is sure, that records not yet saved may be lost, and reads nothing of the patrol's
// warning state meanwhile; No keeps the program running.
TEST_F(ClosingTest, ACloseWhileThePatrolDoesNotAnswerAsksWithoutItsAnswer) {
  CQz800wMngApp &app = StartApp(true);
  CMainFrame *frame = app.MainFrame();
  auto release = std::make_shared<std::atomic<bool>>(false);
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { flag->store(true); }
  } releaseAtEnd{release};
  ASSERT_TRUE(frame->View()->PostToPatrol([release](Patrol &) {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }));
  messageBoxes_.answers = {MsgResult::kNo};
  EXPECT_FALSE(frame->close());
  ASSERT_EQ(messageBoxes_.shown.size(), 1u);
  EXPECT_EQ(messageBoxes_.shown[0].text, LoadResString(StrId::kAlarmRecordsUnanswered));
  EXPECT_TRUE(frame->isVisible());
  EXPECT_FALSE(frame->Ended());
}

// A quit that is not the end of the session (Qt's own, after the last window) closes as the
// user's close does: it asks, and No keeps the program running.
TEST_F(ClosingTest, AQuitOutsideTheEndOfTheSessionAsks) {
  CQz800wMngApp &app = StartApp(true);
  CMainFrame *frame = app.MainFrame();
  KeepRecords(frame->View(), KeptRecords());
  // The user has read the message window's report of the full disk and closed it (Qt's quit
  // stops at the first window that stays open).
  frame->View()->MessageWindow()->hide();
  UnaskedEnd unasked(app);
  ScopedWriteFaults full(DataDiskFull());
  messageBoxes_.answers = {MsgResult::kNo};
  QTimer::singleShot(0, [] {
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    QCoreApplication::exit(7);
  });
  EXPECT_EQ(QCoreApplication::exec(), 7);
  ASSERT_EQ(messageBoxes_.shown.size(), 1u);
  EXPECT_EQ(messageBoxes_.shown[0].text,
            FillResText(StrId::kUnsavedAlarmRecordsKept, {QStringLiteral("3")}));
  EXPECT_TRUE(frame->isVisible());
  EXPECT_FALSE(frame->Ended());
  EXPECT_FALSE(unasked.Ending());
}

// Another start before the log can take them keeps them in memory and in the journal, and says
// so; a start with records that the log holds already (a start ended between saving the log and
// letting the journal go) adds them only once.
TEST_F(ClosingTest, RecoveredRecordsWaitForTheLogAndAreAddedOnce) {
  const std::vector<AlarmLogRecord> kept = KeptRecords();
  KeepRecords(StartApp().MainView(), kept);
  StopApp();

  {
    ScopedWriteFaults full(DataDiskFull());
    CQz800wMngView *view = StartApp().MainView();
    EXPECT_EQ(UnsavedRecords(view), kept);
    EXPECT_TRUE(view->MessageWindow()->Text().contains(
        FillResText(StrId::kAlarmRecoveryPending, {QStringLiteral("3")})))
        << view->MessageWindow()->Text().toStdString();
    StopApp();
    // Recovered records are older than any a run keeps: they go first.
    WarningMailState running;
    AlarmLogRecord newer = kept[0];
    newer.time = kStartSeconds + 600;
    running.unsavedRecords = {newer};
    MergeWarningRecovery(running, PrmNetConfig());
    std::vector<AlarmLogRecord> all = kept;
    all.push_back(newer);
    EXPECT_EQ(running.unsavedRecords, all);
  }
  EXPECT_EQ(Journaled(JournalList::kLog), kept);
  EXPECT_EQ(AlarmLog().Size(), 0u);

  // The log has the first two already.
  AlarmLog log;
  log.AddRecord(kept[0]);
  log.AddRecord(kept[1]);
  ASSERT_TRUE(log.Save());
  StartApp();
  EXPECT_EQ(AlarmLog().Records(), kept);
  EXPECT_TRUE(Journaled(JournalList::kLog).empty());
}

}  // namespace
}  // namespace qz::testing
