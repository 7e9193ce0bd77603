// What the main view says in the message window about the files it reads and removes: texts
// that name a path give the path as it is, and each failure is said as what it is.
#include "app/mainview.h"
#include "common/folders.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "tests/app/app_fixture.h"
#include "tests/common/scoped_tz.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>

namespace qz::testing {
namespace {

using MainViewNotices = AppFixture;

// A settings file under a folder whose name holds "%1" and "%2", with registration data that
// does not decode: the notice names the file with its name unchanged and then the code.
TEST_F(MainViewNotices, ASettingsPathHoldingPlaceholdersIsNamedAsItIs) {
  WriteSampleSettings();
  QFile f(SettingsFilePath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray xml = f.readAll();
  f.close();
  const qsizetype from = xml.indexOf("<DATA>");
  const qsizetype to = xml.indexOf("</DATA>");
  ASSERT_GT(from, 0);
  ASSERT_GT(to, from);
  xml.replace(from + 6, to - from - 6, QByteArray(48, '/'));  // valid base64, not registrations
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(xml);
  f.close();
  // The user's documents folder moves under a home folder of that name.
  const QString home = Tmp() + QStringLiteral("/home %1 %2");
  ASSERT_TRUE(QDir().mkpath(home));
  ASSERT_TRUE(QDir().rename(Documents(), home + QStringLiteral("/Documents")));
  qputenv("HOME", home.toLocal8Bit());
  const QString settings = GetBaseUnitDatPath();
  ASSERT_TRUE(settings.startsWith(home + QLatin1Char('/'))) << settings.toStdString();
  ASSERT_TRUE(QFile::exists(settings));

  CQz800wMngView *view = StartApp().MainView();
  const QString expected =
      LoadResString(StrId::kRegistrationsUnreadable).replace(QStringLiteral("%s"), settings);
  const QString text = view->MessageWindow()->Text();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(expected) +
                                 QStringLiteral("  \\(code=-?[0-9]+\\)(\\r\\n|$)"))
                  .match(text)
                  .hasMatch())
      << text.toStdString();
}

// A SendFail.txt that cannot be removed while automatic download is off (here a folder of that
// name) is reported as a file that could not be deleted, not as one that could not be saved, and
// the base-unit list is shown all the same.
TEST_F(MainViewNotices, ASendFailListThatCannotBeDeletedIsReportedAsSuch) {
  WriteSampleSettings();
  CQz800wMngView *view = StartApp().MainView();
  ASSERT_FALSE(view->AutoDownloadOn());
  const QString sendFail = JoinPath(GetLogFolder(), QStringLiteral("SendFail.txt"));
  ASSERT_TRUE(QDir().mkpath(sendFail + QStringLiteral("/kept")));
  const QString before = view->MessageWindow()->Text();
  view->ReloadUnitTree();
  ASSERT_EQ(view->VisibleList(), CQz800wMngView::kBaseList);
  EXPECT_EQ(view->List(CQz800wMngView::kBaseList)->topLevelItem(0)->text(1),
            QStringLiteral("009A0001"));
  QString added = view->MessageWindow()->Text().mid(before.size());
  while (added.startsWith(QLatin1String("\r\n"))) added.remove(0, 2);
  EXPECT_EQ(added,
            LoadResString(StrId::kSendFailNotDeleted).replace(QStringLiteral("%s"), sendFail));
  EXPECT_FALSE(view->MessageWindow()->Text().contains(LoadResString(StrId::kFileSaveFailed)));
}

// The start says what makes values or times other than the user meant: a section header without
// its closing bracket (the values after it count in another section from now on) and a time zone
// that cannot be read (the files get the offset instead). Each is said once.
TEST_F(MainViewNotices, TheStartNamesAnUnclosedProfileHeaderAndAZoneItCannotRead) {
  WriteSampleSettings();
  ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("frameX"), 77);
  QFile profile(OpenProfile()->fileName());
  ASSERT_TRUE(profile.open(QIODevice::Append));
  profile.write("\n[Monitoring_Settings\ncsv_folder=/data/mine\n");
  profile.close();
  const ScopedTimeZone zone("CET-1CEST,M13.5.0,M10.5.0/3");

  CQz800wMngView *view = StartApp().MainView();
  const QString text = view->MessageWindow()->Text();
  const QString unclosed = QStringLiteral(
      "見出しの行「[Monitoring_Settings」に閉じ括弧がないため、その後の値 (csv_folder) は見出し"
      "「Monitoring_Settings」の値として読んでいます。");
  const QString offset = QStringLiteral(
      "タイムゾーン (TZ=CET-1CEST,M13.5.0,M10.5.0/3) を読み取れないため、データファイルなどには"
      "現在の時差 (UTC+01:00) をタイムゾーンとして記録します。");
  EXPECT_EQ(text.count(unclosed), 1) << text.toStdString();
  EXPECT_EQ(text.count(offset), 1) << text.toStdString();
}

}  // namespace
}  // namespace qz::testing
