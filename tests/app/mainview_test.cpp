#include "app/mainview.h"
#include "app/laterwindows_program.h"
#include "app/mainframe.h"
#include "common/commbusy.h"
#include "common/folders.h"
#include "common/intervaltext.h"
#include "common/modelcode.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "model/netquery.h"
#include "model/prmbase.h"
#include "model/settingsfile.h"
#include "monitor/ui/monhost.h"
#include "monitor/ui/monitorwin.h"
#include "protocol/cmdbase.h"
#include "protocol/commands.h"
#include "sim/scenario.h"
#include "sim/scenario_prm.h"
#include "tests/app/app_fixture.h"

#include <QDir>
#include <QStyle>

#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

namespace qz::testing {
namespace {

using MainViewTest = AppFixture;

// The tree file of the sample network when no base unit answered at start-up (serial 0).
const QByteArray kSampleTreeFile =
    "1\\800\\009A0001\\0\\0\\qz0\r\n"
    "2\\grp\\LAB\\0\\14131211_18171615\\grp14131211_18171615\r\n"
    "3\\828\\PULSE\\1\\C20004\\\r\n"
    "2\\grp\\OFFICE\\0\\04030201_08070605\\grp04030201_08070605\r\n"
    "3\\80R\\1\\1\\9A1001\\\r\n"
    "4\\821\\STORE\\5\\B80003\\\r\n"
    "3\\821\\ROOM1\\1\\B80001\\\r\n"
    "3\\852\\LIGHT\\2\\C00002\\\r\n";

QByteArray ReadAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString TreeFile() {
  return GetTreeInfoPath();
}

TEST_F(MainViewTest, FirstStartWritesTheTreeFileAndShowsTheTree) {
  WriteSampleSettings();
  CQz800wMngView *view = StartApp().MainView();
  EXPECT_EQ(TreeFile(), Root() + QStringLiteral("/reginf/treeinfo"));
  EXPECT_EQ(ReadAll(TreeFile()), kSampleTreeFile);
  EXPECT_FALSE(QFile::exists(TreeFile() + QStringLiteral(".back")));
  ASSERT_EQ(view->TreeItems().size(), 8u);
  EXPECT_EQ(view->Tree()->topLevelItemCount(), 1);
  QTreeWidgetItem *base = view->Tree()->topLevelItem(0);
  EXPECT_EQ(base->text(0), QStringLiteral("009A0001"));
  ASSERT_EQ(base->childCount(), 2);
  EXPECT_EQ(base->child(1)->text(0), QStringLiteral("OFFICE"));
  EXPECT_EQ(base->child(1)->child(0)->child(0)->text(0), QStringLiteral("STORE"));
  EXPECT_TRUE(base->child(1)->isExpanded());
  // The base unit is selected and its list shown; the selection holds its handle.
  EXPECT_EQ(view->SelectedIndexes(), std::vector<int>{0});
  EXPECT_EQ(view->VisibleList(), CQz800wMngView::kBaseList);
  // One monitor window per group, keyed by the group item's index.
  ASSERT_EQ(view->MonitorWindows().size(), 2u);
  EXPECT_EQ(view->MonitorWindows().begin()->first, 1);
  EXPECT_EQ(view->MonitorWindows().rbegin()->first, 3);
  // Unit folders.
  EXPECT_TRUE(QFileInfo(Root() + QStringLiteral("/data/OFFICE/ROOM1")).isDir());
  EXPECT_TRUE(messageBoxes_.shown.empty());
  EXPECT_TRUE(view->MessageWindow()->Text().isEmpty());

  // A reload rewrites the file and keeps the one before as ".back".
  QFile::remove(TreeFile());
  WriteSampleSettings();
  ASSERT_TRUE(QFile::copy(SettingsFilePath(), SettingsFilePath() + QStringLiteral(".x")));
  QFile f(TreeFile());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("1\\800\\OLD\\0\\0\\qz0\r\n");
  f.close();
  view->ReloadUnitTree();
  EXPECT_EQ(ReadAll(TreeFile() + QStringLiteral(".back")),
            QByteArray("1\\800\\OLD\\0\\0\\qz0\r\n"));
  EXPECT_EQ(ReadAll(TreeFile()), kSampleTreeFile);
  EXPECT_EQ(view->TreeItems().size(), 8u);
}

// The sample network with `units` more QZ-826 units, 50 to a group on their own channels.
std::string SampleScenarioWith(int units) {
  QFile file(SampleScenarioPath());
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string sample = file.readAll().toStdString();
  // The units join the first base unit: what follows a later [base] section is that unit's.
  const std::size_t second = sample.find("[base]", sample.find("[base]") + 1);
  std::string text = sample.substr(0, second);
  char buffer[200];
  for (int g = 0; g * 50 < units; ++g) {
    std::snprintf(buffer, sizeof buffer, "\n[group]\nname = G%d\nch = %d\nid = %016X\n", g,
                  g % 14 + 1, 0x7000 + g);
    text += buffer;
  }
  for (int u = 0; u < units; ++u) {
    std::snprintf(buffer, sizeof buffer,
                  "\n[unit]\ngroup = G%d\nserial = %08X\nnumber = %d\nroute = 0\n"
                  "name = U%d\nkinds = 13, 208\n",
                  u / 50, (0x5Eu << 17) | (0x1000u + static_cast<unsigned>(u)), u % 50 + 1, u);
    text += buffer;
  }
  return second == std::string::npos ? text : text + "\n" + sample.substr(second);
}

// The monitor windows and their rows share one copy of the network: a start-up with 500 more
// units (ten more windows of 32 rows) copies the network model no more often than one with the
// sample network alone.
TEST_F(MainViewTest, MonitorWindowsShareOneCopyOfTheNetwork) {
  ProgramWindowFactory windows;
  LaterWindowFactory *previous = SetLaterWindowFactory(&windows);
  struct Start {
    int units;
    std::uint64_t copies = 0;
    int rows = 0;
  };
  Start starts[] = {{0}, {500}};
  for (Start &start : starts) {
    SCOPED_TRACE(start.units);
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(SampleScenarioWith(start.units), scenario, error)) << error;
    PrmBase prm;
    ASSERT_TRUE(sim::ScenarioToPrm(scenario, 0, prm, error)) << error;
    ASSERT_TRUE(QDir().mkpath(ProductFolder() + QStringLiteral("/Settings")));
    ASSERT_EQ(kSettingsWriteOk, WriteSettingsFile(SettingsFilePath(), prm, SettingsFileKeys{},
                                                  /*encipher=*/false));
    const std::uint64_t before = PrmNetConfig::CopiesMade();
    CQz800wMngView *view = StartApp().MainView();
    start.copies = PrmNetConfig::CopiesMade() - before;
    for (const auto &[index, window] : view->MonitorWindows()) {
      if (auto *monitor = dynamic_cast<CMonitorWin *>(window->Window()))
        start.rows += monitor->Host()->SlotCount();
    }
    StopApp();
  }
  SetLaterWindowFactory(previous);
  EXPECT_EQ(starts[1].rows, starts[0].rows + 10 * 32);
  EXPECT_EQ(starts[1].copies, starts[0].copies);
  EXPECT_LE(starts[1].copies, 8u);
}

// A first start without a usable settings file has no tree file yet either: the message window
// names the settings file and what is wrong with it, and says nothing of the tree file, which
// needs nothing done. A tree file that is there and cannot be read is named, as is a link in its
// place to a file that is not there.
TEST_F(MainViewTest, UnreadableSettingsWithoutATreeFileReportInTheMessageWindow) {
  const QString settingsLine =
      LoadResString(StrId::kSettingsFileUnreadable) + QLatin1Char('\n') +
      FillResText(StrId::kSettingsFileDamaged, {QDir::toNativeSeparators(SettingsFilePath())});
  const QString treeLine = LoadResString(StrId::kTreeFileUnreadable);
  QDir().mkpath(ProductFolder() + QStringLiteral("/Settings"));
  QFile f(SettingsFilePath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a settings file");
  f.close();
  // The owner's alone, as the settings utility leaves it: one that others may read is named too.
  ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  enum class Tree { kNone, kUnreadable, kBrokenLink };
  for (const Tree tree : {Tree::kNone, Tree::kUnreadable, Tree::kBrokenLink}) {
    SCOPED_TRACE(tree == Tree::kNone         ? "no tree file"
                 : tree == Tree::kUnreadable ? "a tree file that cannot be read"
                                             : "a link to a file that is not there");
    QFile::remove(TreeFile());
    if (tree != Tree::kNone) QDir().mkpath(QFileInfo(TreeFile()).absolutePath());
    WriteFaults faults;
    if (tree == Tree::kUnreadable) {
      QFile file(TreeFile());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(kSampleTreeFile);
      file.close();
      faults.unreadable = [](const QString &path) { return path == TreeFile(); };
    } else if (tree == Tree::kBrokenLink) {
      ASSERT_TRUE(QFile::link(TreeFile() + QStringLiteral(".gone"), TreeFile()));
    }
    ScopedWriteFaults seam(faults);
    CQz800wMngView *view = StartApp().MainView();
    EXPECT_TRUE(view->TreeItems().empty());
    EXPECT_EQ(view->Tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(view->MonitorWindows().empty());
    EXPECT_EQ(
        view->MessageWindow()->Text(),
        tree != Tree::kNone ? settingsLine + QStringLiteral("\r\n\r\n") + treeLine : settingsLine);
    EXPECT_TRUE(messageBoxes_.shown.empty());
    StopApp();
  }
}

TEST_F(MainViewTest, ASettingsFileThatFailsToLoadLeavesConfigurationAndTree) {
  WriteSampleSettings();
  CQz800wMngView *view = StartApp().MainView();
  ASSERT_EQ(view->Config().Groups().size(), 2u);
  // Half-written while the settings utility rewrites it.
  QFile f(SettingsFilePath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write("<?xml version=\"1.0\"?><broken");
  f.close();
  view->ReloadUnitTree();
  EXPECT_EQ(view->Config().Groups().size(), 2u);
  EXPECT_EQ(view->TreeItems().size(), 8u);
  EXPECT_EQ(view->Tree()->topLevelItem(0)->childCount(), 2);
  EXPECT_EQ(ReadAll(TreeFile()), kSampleTreeFile);
  EXPECT_EQ(
      view->MessageWindow()->Text(),
      LoadResString(StrId::kSettingsFileUnreadable) + QLatin1Char('\n') +
          FillResText(StrId::kSettingsFileDamaged, {QDir::toNativeSeparators(SettingsFilePath())}));
}

// Said once: the notice names the file and says that the tree comes from the settings file.
TEST_F(MainViewTest, TreeFileWriteFailureIsReportedAsSuchAndTheTreeStays) {
  WriteSampleSettings();
  CQz800wMngView *view = StartApp().MainView();
  // A folder where the file's temporary copy would go makes the write fail.
  QFile::remove(TreeFile());
  ASSERT_TRUE(QDir().mkpath(TreeFile()));
  view->ReloadUnitTree();
  EXPECT_EQ(
      view->MessageWindow()->Text(),
      LoadResString(StrId::kTreeUnsavedFromSettings).replace(QStringLiteral("%s"), TreeFile()));
  EXPECT_EQ(view->TreeItems().size(), 8u);
  EXPECT_EQ(view->Tree()->topLevelItem(0)->childCount(), 2);
  EXPECT_EQ(view->SelectedIndexes(), std::vector<int>{0});
}

// A unit's folder that cannot be made (a file of its name is there) is reported; the tree and
// the other folders are made all the same.
TEST_F(MainViewTest, AUnitFolderThatCannotBeMadeIsReported) {
  WriteSampleSettings();
  CQz800wMngView *view = StartApp().MainView();
  const GroupInfo &group = view->Config().Groups().at(0);
  ASSERT_FALSE(group.units.empty());
  const FolderItems folders = ResolvedFolderItems(FolderItemsOf(view->Config()));
  const QString blocked = GetDataSubFolder(folders, group.NameText(), group.units[0].NameText());
  const GroupInfo &otherGroup = view->Config().Groups().at(1);
  ASSERT_FALSE(otherGroup.units.empty());
  const QString other =
      GetDataSubFolder(folders, otherGroup.NameText(), otherGroup.units[0].NameText());
  ASSERT_TRUE(QDir(blocked).removeRecursively());
  ASSERT_TRUE(QDir(other).removeRecursively());
  QFile file(blocked);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  view->ReloadUnitTree();
  EXPECT_EQ(view->MessageWindow()->Text(), LoadResString(StrId::kUnitFoldersFailed));
  EXPECT_TRUE(QFileInfo(other).isDir());
  EXPECT_EQ(view->TreeItems().size(), 8u);
}

// A full disk when the settings file is read again: the tree file and its backup keep what they
// had (nothing is emptied), the failure is reported and the tree in use stays whole.
TEST_F(MainViewTest, AFullDiskOnReloadKeepsTheTreeFile) {
  WriteSampleSettings();
  CQz800wMngView *view = StartApp().MainView();
  QFile back(TreeFile() + QStringLiteral(".back"));
  ASSERT_TRUE(back.open(QIODevice::WriteOnly));
  back.write("1\\800\\OLD\\0\\0\\qz0\r\n");
  back.close();
  {
    ScopedWriteFaults full({4, {}});
    view->ReloadUnitTree();
  }
  EXPECT_EQ(ReadAll(TreeFile()), kSampleTreeFile);
  EXPECT_EQ(ReadAll(TreeFile() + QStringLiteral(".back")),
            QByteArray("1\\800\\OLD\\0\\0\\qz0\r\n"));
  EXPECT_TRUE(view->MessageWindow()->Text().startsWith(
      LoadResString(StrId::kTreeUnsavedFromSettings).replace(QStringLiteral("%s"), TreeFile())))
      << view->MessageWindow()->Text().toStdString();
  EXPECT_EQ(view->TreeItems().size(), 8u);
  EXPECT_EQ(view->MonitorWindows().size(), 2u);
}

// A tree file that cannot be written (here a folder of that name) at the very start: the tree
// is built in memory from the settings file, so the units are monitored all the same, and the
// backup copy is not lost.
TEST_F(MainViewTest, UnwritableTreeFileAtStartGivesTheTreeFromTheSettingsFile) {
  WriteSampleSettings();
  ASSERT_TRUE(QDir().mkpath(TreeFile()));
  QFile back(TreeFile() + QStringLiteral(".back"));
  ASSERT_TRUE(back.open(QIODevice::WriteOnly));
  back.write("1\\800\\OLD\\0\\0\\qz0\r\n");
  back.close();
  CQz800wMngView *view = StartApp().MainView();
  ASSERT_EQ(view->TreeItems().size(), 8u);
  EXPECT_EQ(view->TreeItems()[5].name, QStringLiteral("STORE"));
  EXPECT_EQ(view->TreeItems()[5].level, 4);
  EXPECT_EQ(view->Tree()->topLevelItem(0)->childCount(), 2);
  EXPECT_EQ(view->MonitorWindows().size(), 2u);
  EXPECT_TRUE(view->MessageWindow()->Text().contains(
      LoadResString(StrId::kTreeUnsavedFromSettings).replace(QStringLiteral("%s"), TreeFile())));
  EXPECT_FALSE(view->MessageWindow()->Text().contains(LoadResString(StrId::kTreeFileUnreadable)));
  EXPECT_EQ(ReadAll(TreeFile() + QStringLiteral(".back")),
            QByteArray("1\\800\\OLD\\0\\0\\qz0\r\n"));
}

// A tree file the program cannot read back: one of mode 000 before the start is rewritten
// readable and writable by its user; one that cannot be read after it was written (the read fault
// of the file layer, as mode 000 is for a user other than root) gives the tree built from the
// settings file, so the units are monitored all the same, and the user is told.
TEST_F(MainViewTest, UnreadableTreeFileAtStartGivesTheTreeFromTheSettingsFile) {
  const QString inMemory =
      LoadResString(StrId::kTreeUnreadableFromSettings).replace(QStringLiteral("%s"), TreeFile());
  for (const bool readFault : {false, true}) {
    SCOPED_TRACE(readFault ? "cannot be read back" : "mode 000 before the start");
    WriteSampleSettings();
    QDir().mkpath(QFileInfo(TreeFile()).absolutePath());
    QFile::remove(TreeFile());
    QFile old(TreeFile());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("1\\800\\OLD\\0\\0\\qz0\r\n");
    old.close();
    ASSERT_TRUE(QFile::setPermissions(TreeFile(), {}));
    WriteFaults faults;
    if (readFault) faults.unreadable = [](const QString &path) { return path == TreeFile(); };
    ScopedWriteFaults seam(faults);
    CQz800wMngView *view = StartApp().MainView();
    const auto permissions = QFileInfo(TreeFile()).permissions();
    EXPECT_TRUE(permissions & QFileDevice::ReadOwner);
    EXPECT_TRUE(permissions & QFileDevice::WriteOwner);
    EXPECT_EQ(ReadAll(TreeFile()), kSampleTreeFile);
    ASSERT_EQ(view->TreeItems().size(), 8u);
    EXPECT_EQ(view->TreeItems()[5].name, QStringLiteral("STORE"));
    EXPECT_EQ(view->Tree()->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(view->MonitorWindows().size(), 2u);
    if (readFault) {
      EXPECT_TRUE(
          view->MessageWindow()->Text().contains(LoadResString(StrId::kTreeFileUnreadable)));
      EXPECT_TRUE(view->MessageWindow()->Text().contains(inMemory))
          << view->MessageWindow()->Text().toStdString();
    } else {
      EXPECT_TRUE(view->MessageWindow()->Text().isEmpty())
          << view->MessageWindow()->Text().toStdString();
    }
    StopApp();
  }
}

// A well-formed settings file whose registration data no longer decodes would give a network
// without units: it is reported and the configuration and tree in use stay.
TEST_F(MainViewTest, RegistrationDataThatNoLongerDecodesKeepsTheLastTree) {
  WriteSampleSettings();
  CQz800wMngView *view = StartApp().MainView();
  ASSERT_EQ(view->Config().Groups().size(), 2u);
  QByteArray xml = ReadAll(SettingsFilePath());
  const qsizetype from = xml.indexOf("<DATA>");
  const qsizetype to = xml.indexOf("</DATA>");
  ASSERT_GT(from, 0);
  ASSERT_GT(to, from);
  xml.replace(from + 6, to - from - 6, QByteArray(48, '/'));  // valid base64, not registrations
  QFile f(SettingsFilePath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(xml);
  f.close();
  view->ReloadUnitTree();
  EXPECT_EQ(view->Config().Groups().size(), 2u);
  EXPECT_EQ(view->TreeItems().size(), 8u);
  EXPECT_EQ(ReadAll(TreeFile()), kSampleTreeFile);
  EXPECT_EQ(view->MonitorWindows().size(), 2u);
  const QString text = view->MessageWindow()->Text();
  EXPECT_TRUE(text.startsWith(LoadResString(StrId::kRegistrationsUnreadable)
                                  .replace(QStringLiteral("%s"), SettingsFilePath())))
      << text.toStdString();
  EXPECT_TRUE(text.contains(LoadResString(StrId::kKeepingLastTree))) << text.toStdString();
}

// The tree file gone while the program runs (removed with its folder) and a settings file whose
// registrations no longer decode: the tree cannot be kept, and the message window says that the
// tree file cannot be read, as it needs the user's action (the settings utility writes the file
// again).
TEST_F(MainViewTest, ATreeFileGoneWhileRunningIsNamedAtTheNextLoad) {
  WriteSampleSettings();
  CQz800wMngView *view = StartApp().MainView();
  ASSERT_EQ(view->TreeItems().size(), 8u);
  ASSERT_TRUE(QFile::remove(TreeFile()));
  QByteArray xml = ReadAll(SettingsFilePath());
  const qsizetype from = xml.indexOf("<DATA>");
  const qsizetype to = xml.indexOf("</DATA>");
  ASSERT_GT(from, 0);
  ASSERT_GT(to, from);
  xml.replace(from + 6, to - from - 6, QByteArray(48, '/'));  // valid base64, not registrations
  QFile f(SettingsFilePath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(xml);
  f.close();
  view->ReloadUnitTree();
  const QString text = view->MessageWindow()->Text();
  EXPECT_TRUE(text.contains(LoadResString(StrId::kTreeFileUnreadable))) << text.toStdString();
}

// A settings text that the ANSI code page cannot hold is said once per load, naming the file,
// the item and the characters; the program keeps the text whole where it can (the mail
// subject).
TEST_F(MainViewTest, SettingsTextsTheAnsiCodePageCannotHoldAreReportedOnceALoad) {
  WriteSampleSettings();
  // The settings utility writes Shift_JIS; a file in UTF-8 can hold any text.
  QByteArray xml = ReadAll(SettingsFilePath());
  ASSERT_TRUE(xml.contains("encoding=\"Shift_JIS\""));
  xml.replace("encoding=\"Shift_JIS\"", "encoding=\"UTF-8\"");
  const qsizetype at = xml.indexOf("</WARP>");
  ASSERT_GT(at, 0);
  xml.insert(at, QStringLiteral("<SBJ>Warnung Ä😀€ Größe</SBJ>").toUtf8());
  QFile f(SettingsFilePath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(xml);
  f.close();
  CQz800wMngView *view = StartApp().MainView();
  const QString expected =
      QStringLiteral(
          "設定ファイル %1 の WARP SBJ は ANSI コード ページ (CP932) にない文字 "
          "(Ä 😀 € ö ß) を含みます。ANSI で保存するファイルやメール本文では、"
          "その文字は「?」になります。")
          .arg(SettingsFilePath());
  const QString text = view->MessageWindow()->Text();
  EXPECT_EQ(text.count(expected), 1) << text.toStdString();
  EXPECT_EQ(GetSBJ(view->Config().GetWARP().get()), QStringLiteral("Warnung Ä😀€ Größe"));
}

// What a crash left goes at start: a mail parameter file (it may hold passwords) and the
// temporary files of unfinished writes.
TEST_F(MainViewTest, StartRemovesWhatACrashLeft) {
  WriteSampleSettings();
  CreateDataFolders();
  const QString mail = ProductFolder() + QStringLiteral("/mltmp");
  ASSERT_TRUE(QDir().mkpath(mail));
  const QStringList left = {mail + QStringLiteral("/em_warn.xml"),
                            mail + QStringLiteral("/warn_body1.aB3dE6"),
                            mail + QStringLiteral("/.warn_body1.aB3dE6.tmp"),
                            Root() + QStringLiteral("/reginf/treeinfo.Xy7Zw1"),
                            Root() + QStringLiteral("/mon/.009A0001.xml.77.0.4711.tmp")};
  for (const QString &path : left) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("left");
  }
  StartApp();
  for (const QString &path : left) EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
  EXPECT_EQ(ReadAll(TreeFile()), kSampleTreeFile);
}

TEST_F(MainViewTest, WidthRules) {
  struct Release {
    int x;
    int width;
    int stored;
  };
  const Release releases[] = {{20, 500, 32},  {480, 500, 468}, {2, 500, -1},   {1, 500, -1},
                              {502, 500, -1}, {501, 500, 468}, {250, 500, 248}};
  for (const Release &r : releases) {
    EXPECT_EQ(CQz800wMngView::SplitterReleaseWidth(r.x, r.width), r.stored) << r.x;
  }
  const std::pair<int, int> columns[] = {{32, 128}, {33, 33}, {1000, 1000}, {1001, 128}, {0, 128}};
  for (const auto &[stored, used] : columns) {
    EXPECT_EQ(CQz800wMngView::CheckedColumnWidth(stored, 128), used) << stored;
  }

  const QString section = QLatin1String(kProfileMainPosition);
  ProfileWriteInt(section, QStringLiteral("tree_width"), 10);
  ProfileWriteInt(section, QStringLiteral("base1_w"), 32);
  ProfileWriteInt(section, QStringLiteral("grp1_w"), 33);
  ProfileWriteInt(section, QStringLiteral("rly1_w"), 1000);
  ProfileWriteInt(section, QStringLiteral("koki1_w"), 1001);
  ProfileWriteInt(section, QStringLiteral("koki2_w"), 32);
  WriteSampleSettings();
  CQz800wMngView *view = StartApp().MainView();
  view->resize(500, 300);
  view->LayoutPanes();
  EXPECT_EQ(view->Tree()->geometry(), QRect(4, 5, 200, 292));
  EXPECT_EQ(view->List(0)->geometry(), QRect(207, 5, 291, 292));
  // The label column takes more when its longest label needs it.
  const auto labels = [view](int list) {
    return static_cast<const QAbstractItemView *>(view->List(list))->sizeHintForColumn(0);
  };
  EXPECT_EQ(view->List(0)->columnWidth(0), std::max(128, labels(0)));
  EXPECT_EQ(view->List(1)->columnWidth(0), std::max(33, labels(1)));
  EXPECT_EQ(view->List(2)->columnWidth(0), 1000);
  EXPECT_EQ(view->List(3)->columnWidth(0), std::max(128, labels(3)));
  EXPECT_EQ(view->List(3)->columnWidth(1), 300);

  ProfileWriteInt(section, QStringLiteral("tree_width"), 11);
  view->LayoutPanes();
  EXPECT_EQ(view->Tree()->width(), 11);
  // A stored width beyond any screen (a damaged profile) counts as the default too.
  for (const int damaged : {32768, 2147483647}) {
    ProfileWriteInt(section, QStringLiteral("tree_width"), damaged);
    view->LayoutPanes();
    EXPECT_EQ(view->Tree()->geometry(), QRect(4, 5, 200, 292)) << damaged;
    EXPECT_EQ(view->List(0)->geometry(), QRect(207, 5, 291, 292)) << damaged;
  }
  ProfileWriteInt(section, QStringLiteral("tree_width"), 32767);
  view->LayoutPanes();
  EXPECT_EQ(view->Tree()->width(), 32767);

  // A drag on the splitter bar, released at 480: 468 stored and laid out.
  ProfileWriteInt(section, QStringLiteral("tree_width"), 200);
  view->LayoutPanes();
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(205, 100));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(480, 100));
  EXPECT_EQ(ProfileGetInt(section, QStringLiteral("tree_width"), 0), 468);
  EXPECT_EQ(view->Tree()->width(), 468);

  // Closing saves the tree width and the column widths.
  view->List(1)->setColumnWidth(1, 222);
  StopApp();
  EXPECT_EQ(ProfileGetInt(section, QStringLiteral("grp2_w"), 0),
            0);  // not closed through the frame
}

// No label of a detail list is cut: its column is at least as wide as the text and the margins
// an item view gives it, with the stored width too narrow and with the default width.
TEST_F(MainViewTest, LabelColumnsFitTheirLongestLabels) {
  const QString section = QLatin1String(kProfileMainPosition);
  for (const int stored : {0, 40}) {
    SCOPED_TRACE(stored);
    ProfileRemoveSection(section);
    if (stored > 0) {
      for (const char *key : {"base1_w", "grp1_w", "rly1_w", "koki1_w"}) {
        ProfileWriteInt(section, QLatin1String(key), stored);
      }
    }
    WriteSampleSettings();
    CQz800wMngApp &app = StartApp(/*show=*/true);
    CQz800wMngView *view = app.MainView();
    // LIGHT: its limit rows carry the channels' names as well.
    view->Tree()->setCurrentItem(view->TreeWidgetItem(view->TreeItems()[7].treeHandle));
    ASSERT_EQ(view->VisibleList(), 3);
    for (int i = 0; i < 4; ++i) {
      QTreeWidget *list = view->List(i);
      const int margins =
          2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
      int longest = 0;
      for (int row = 0; row < list->topLevelItemCount(); ++row) {
        const QString label = list->topLevelItem(row)->text(0);
        longest = std::max(longest, list->fontMetrics().horizontalAdvance(label));
      }
      EXPECT_GE(list->columnWidth(0), longest + margins) << i;
      EXPECT_GE(list->columnWidth(0), stored > 0 ? stored : 128) << i;
    }
    SaveScreenshot(app.MainFrame(),
                   QStringLiteral("app_main_window_remote_unit_labels_%1").arg(stored));
    StopApp();
  }
}

TEST_F(MainViewTest, ClosingTheFrameSavesTreeAndColumnWidths) {
  WriteSampleSettings();
  CQz800wMngApp &app = StartApp(/*show=*/true);
  CQz800wMngView *view = app.MainView();
  view->List(1)->setColumnWidth(1, 222);
  ASSERT_TRUE(app.MainFrame()->close());
  const QString section = QLatin1String(kProfileMainPosition);
  EXPECT_EQ(ProfileGetInt(section, QStringLiteral("grp2_w"), 0), 222);
  EXPECT_EQ(ProfileGetInt(section, QStringLiteral("tree_width"), 0), view->Tree()->width());
}

TEST_F(MainViewTest, ShiftAndCtrlSelectAndARightClickKeepsTheSelection) {
  WriteSampleSettings();
  CQz800wMngApp &app = StartApp(/*show=*/true);
  CQz800wMngView *view = app.MainView();
  QTreeWidget *tree = view->Tree();
  const auto itemAt = [&](int index) {
    return view->TreeWidgetItem(view->TreeItems()[index].treeHandle);
  };
  const auto click = [&](int index, Qt::KeyboardModifiers modifiers,
                         Qt::MouseButton button = Qt::LeftButton) {
    const QRect r = tree->visualItemRect(itemAt(index));
    QTest::mouseClick(tree->viewport(), button, modifiers, r.center());
  };
  click(2, Qt::NoModifier);
  EXPECT_EQ(view->SelectedIndexes(), (std::vector<int>{2}));
  EXPECT_EQ(view->VisibleList(), CQz800wMngView::kRemoteList);
  click(5, Qt::ShiftModifier);
  EXPECT_EQ(view->SelectedIndexes(), (std::vector<int>{2, 3, 4, 5}));
  click(7, Qt::ControlModifier);
  EXPECT_EQ(view->SelectedIndexes(), (std::vector<int>{2, 3, 4, 5, 7}));
  click(1, Qt::NoModifier, Qt::RightButton);
  EXPECT_EQ(view->SelectedIndexes(), (std::vector<int>{2, 3, 4, 5, 7}));
  click(3, Qt::NoModifier);
  EXPECT_EQ(view->SelectedIndexes(), (std::vector<int>{3}));
  EXPECT_EQ(view->VisibleList(), CQz800wMngView::kGroupList);
  click(4, Qt::NoModifier);
  EXPECT_EQ(view->VisibleList(), CQz800wMngView::kRelayList);
}

TEST_F(MainViewTest, HiddenTestButtonAfterFourDoubleClicksInTheCorner) {
  CQz800wMngView *view = StartApp().MainView();
  const Qt::KeyboardModifiers sequence[] = {Qt::ControlModifier, Qt::ShiftModifier,
                                            Qt::ControlModifier | Qt::ShiftModifier,
                                            Qt::NoModifier};
  for (int i = 0; i < 3; ++i) view->OnHiddenDoubleClick(QPoint(3, 3), sequence[i]);
  view->OnHiddenDoubleClick(QPoint(30, 3), sequence[3]);
  EXPECT_FALSE(view->TestButton()->isVisibleTo(view));
  for (int i = 0; i < 4; ++i) view->OnHiddenDoubleClick(QPoint(9, 9), sequence[i]);
  EXPECT_TRUE(view->TestButton()->isVisibleTo(view));
}

// Records which monitor windows live.
class CountingFactory : public LaterWindowFactory {
 public:
  class Window : public MonitorWindow {
   public:
    Window(int index, int *alive) : MonitorWindow(index), alive_(alive) { ++*alive_; }
    ~Window() override { --*alive_; }

   private:
    int *alive_;
  };
  std::unique_ptr<MonitorWindow> CreateMonitorWindow(QWidget *,
                                                     const std::shared_ptr<const MonitorNetwork> &,
                                                     int itemIndex) override {
    return std::make_unique<Window>(itemIndex, &alive);
  }
  int alive = 0;
};

TEST_F(MainViewTest, TeardownEndsEveryMonitorWindow) {
  CountingFactory factory;
  LaterWindowFactory *previous = SetLaterWindowFactory(&factory);
  WriteSampleSettings();
  StartApp();
  EXPECT_EQ(factory.alive, 2);
  StopApp();
  EXPECT_EQ(factory.alive, 0);
  SetLaterWindowFactory(previous);
}

TEST_F(MainViewTest, GroupNamesMakeNoFolderOutsideTheRoot) {
  sim::Scenario scenario;
  std::string error;
  QFile sample(SampleScenarioPath());
  ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
  const std::string text = sample.readAll().replace("OFFICE", "../x").toStdString();
  ASSERT_TRUE(sim::ParseScenario(text, scenario, error)) << error;
  PrmBase prm;
  ASSERT_TRUE(sim::ScenarioToPrm(scenario, 0, prm, error)) << error;
  ASSERT_TRUE(QDir().mkpath(ProductFolder() + QStringLiteral("/Settings")));
  ASSERT_EQ(kSettingsWriteOk,
            WriteSettingsFile(SettingsFilePath(), prm, SettingsFileKeys{}, false));
  CQz800wMngView *view = StartApp().MainView();
  EXPECT_EQ(view->TreeItems().size(), 8u);
  EXPECT_FALSE(QFileInfo::exists(Root() + QStringLiteral("/x")));
  EXPECT_FALSE(QFileInfo::exists(Root() + QStringLiteral("/data/../x")));
  EXPECT_TRUE(QFileInfo(Root() + QStringLiteral("/data/.._x/ROOM1")).isDir());
}

TEST_F(MainViewTest, ScreenshotsOfTheTreeWithEachDetailList) {
  WriteSampleSettings();
  CQz800wMngApp &app = StartApp(/*show=*/true);
  CQz800wMngView *view = app.MainView();
  const int items[] = {0, 3, 4, 6};
  const char *names[] = {"base_unit", "group", "relay", "remote_unit"};
  for (int i = 0; i < 4; ++i) {
    view->Tree()->setCurrentItem(view->TreeWidgetItem(view->TreeItems()[items[i]].treeHandle));
    EXPECT_EQ(view->VisibleList(), i);
    SaveScreenshot(app.MainFrame(), QStringLiteral("app_main_window_") + QLatin1String(names[i]));
  }
}

}  // namespace
}  // namespace qz::testing

namespace qz::testing {
namespace {

TEST_F(MainViewTest, CheckTreeSelectionTable) {
  WriteSampleSettings();
  CQz800wMngApp &app = StartApp(/*show=*/true);
  CQz800wMngView *view = app.MainView();
  QTreeWidget *tree = view->Tree();
  // Items: 0 base, 1 LAB, 2 PULSE, 3 OFFICE, 4 relay, 5 STORE, 6 ROOM1, 7 LIGHT.
  const auto select = [&](const std::vector<int> &indexes) {
    bool first = true;
    for (int i : indexes) {
      const QRect r = tree->visualItemRect(view->TreeWidgetItem(view->TreeItems()[i].treeHandle));
      QTest::mouseClick(tree->viewport(), Qt::LeftButton,
                        first ? Qt::NoModifier : Qt::ControlModifier, r.center());
      first = false;
    }
  };
  const QString oneGroup = QStringLiteral("グループを、１つだけ選択してください。");
  const QString chooseGroup = QStringLiteral("最初に、ツリー上でグループを選択してください。");
  const QString chooseUnit = QStringLiteral("最初に、ツリー上で子機を選択してください。");
  struct Case {
    int kind;
    std::vector<int> selection;
    bool busy;
    bool result;
    int index;
    QString message;
  };
  const Case cases[] = {
      {2, {6}, false, true, 3, QString()},
      {2, {3}, false, true, 3, QString()},
      {2, {1, 3}, false, false, -9, oneGroup},
      {2, {4}, false, false, -1, chooseGroup},
      {2, {0}, false, false, -1, chooseGroup},
      {2, {6}, true, false, -9, LoadResString(StrId::kCommunicating)},
      {5, {7, 5}, false, true, 5, QString()},
      {5, {6}, false, true, 6, QString()},
      {5, {6, 4}, false, false, 4, LoadResString(StrId::kSelectRemoteUnitInTree)},
      {5, {0}, false, false, 0, LoadResString(StrId::kSelectRemoteUnitInTree)},
      {5, {6}, true, false, -9, LoadResString(StrId::kCommunicating)},
      {3, {6}, false, false, -9, QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "kind " << c.kind << " first " << c.selection[0] << (c.busy ? " busy" : ""));
    select(c.selection);
    SetCommBusy(c.busy);
    messageBoxes_.shown.clear();
    int index = -9;
    EXPECT_EQ(view->CheckTreeSelection(c.kind, index, true), c.result);
    EXPECT_EQ(index, c.index);
    if (c.message.isEmpty()) {
      EXPECT_TRUE(messageBoxes_.shown.empty());
    } else {
      ASSERT_EQ(messageBoxes_.shown.size(), 1u);
      EXPECT_EQ(messageBoxes_.shown[0].text, c.message);
    }
    if (c.kind == 2 && c.result) {
      EXPECT_EQ(view->SelectedIndexes(), std::vector<int>{c.index});
      EXPECT_EQ(view->VisibleList(), CQz800wMngView::kGroupList);
    }
    // Without messages nothing is shown.
    messageBoxes_.shown.clear();
    select(c.selection);
    view->CheckTreeSelection(c.kind, index, false);
    EXPECT_TRUE(messageBoxes_.shown.empty());
    SetCommBusy(false);
  }
  // The sample network holds a QZ-852: 12 + 6 rows in the remote-unit list.
  EXPECT_EQ(view->List(CQz800wMngView::kRemoteList)->topLevelItemCount(), 18);
  EXPECT_EQ(view->List(CQz800wMngView::kBaseList)->topLevelItemCount(), 14);
}

}  // namespace
}  // namespace qz::testing

namespace qz::testing {
namespace {

void SetItem(const std::shared_ptr<CmdBase> &cmd, const char *key, const char *value) {
  cmd->paramMap[key] = TextToItemBytes(value);
}

QString Row(CQz800wMngView *view, int list, int row) {
  return view->List(list)->topLevelItem(row)->text(1);
}

TEST_F(MainViewTest, BaseUnitListGoldens) {
  WriteSampleSettings();
  CQz800wMngView *view = StartApp().MainView();
  struct Case {
    const char *name;
    std::function<void(PrmBase &)> edit;
    std::vector<std::pair<int, QString>> rows;
  };
  const QString sendFail = JoinPath(GetLogFolder(), QStringLiteral("SendFail.txt"));
  const Case cases[] = {
      {"monitoring on, INT 0, e-mail",
       [](PrmBase &p) {
         SetItem(p.GetCURP(), "ENABLE", "1");
         SetItem(p.GetCURP(), "INT", "0");
         SetItem(p.GetCURP(), "ROUTE", "0");
         SetItem(p.GetQZ800Prm(), "SendMonitoringFile", "1");
       },
       {{5, "ON"}, {6, FormatDurationDhms(0)}, {7, "E-mail"}}},
      {"route 1",
       [](PrmBase &p) {
         SetItem(p.GetCURP(), "ROUTE", "1");
         SetItem(p.GetQZ800Prm(), "SendMonitoringFile", "1");
       },
       {{7, "FTP"}}},
      {"route 2",
       [](PrmBase &p) {
         SetItem(p.GetCURP(), "ROUTE", "2");
         SetItem(p.GetQZ800Prm(), "SendMonitoringFile", "1");
       },
       {{7, "HTTP"}}},
      {"not sent",
       [](PrmBase &p) {
         SetItem(p.GetCURP(), "ROUTE", "1");
         SetItem(p.GetQZ800Prm(), "SendMonitoringFile", "0");
       },
       {{7, "送信しない"}}},
      {"other route",
       [](PrmBase &p) {
         SetItem(p.GetCURP(), "ROUTE", "7");
         SetItem(p.GetQZ800Prm(), "SendMonitoringFile", "1");
       },
       {{7, "送信しない"}}},
      {"automatic download off",
       [](PrmBase &p) {
         SetItem(p.GetSUCP(), "ENABLE", "0");
         SetItem(p.GetQZ800Prm(), "SaveDownloadFile", "1");
       },
       {{9, "OFF"}, {12, ""}, {13, ""}}},
      {"automatic download on",
       [](PrmBase &p) {
         SetItem(p.GetSUCP(), "ENABLE", "1");
         SetItem(p.GetQZ800Prm(), "SaveDownloadFile", "1");
       },
       {{9, "ON"}, {12, Root() + QStringLiteral("/data")}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QFile f(sendFail);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    WriteSampleSettings(c.edit);
    view->ReloadUnitTree();
    ASSERT_EQ(view->VisibleList(), CQz800wMngView::kBaseList);
    EXPECT_EQ(Row(view, 0, 0), QStringLiteral("009A0001"));
    EXPECT_EQ(Row(view, 0, 1), QStringLiteral("00000000"));
    EXPECT_EQ(Row(view, 0, 2), QStringLiteral("℃"));
    for (const auto &[row, text] : c.rows) EXPECT_EQ(Row(view, 0, row), text) << row;
    EXPECT_EQ(QFile::exists(sendFail), view->AutoDownloadOn());
  }
  // Group and relay lists.
  view->Tree()->setCurrentItem(view->TreeWidgetItem(view->TreeItems()[3].treeHandle));
  EXPECT_EQ(Row(view, 1, 0), QStringLiteral("OFFICE"));
  EXPECT_EQ(Row(view, 1, 1), QStringLiteral("1"));
  EXPECT_EQ(Row(view, 1, 2), QStringLiteral("1"));
  EXPECT_EQ(Row(view, 1, 3), QStringLiteral("3"));
  view->Tree()->setCurrentItem(view->TreeWidgetItem(view->TreeItems()[4].treeHandle));
  EXPECT_EQ(Row(view, 2, 0), QStringLiteral("1"));
  EXPECT_EQ(Row(view, 2, 1), QStringLiteral("9A1001"));
}

}  // namespace
}  // namespace qz::testing

namespace qz::testing {
namespace {

TEST_F(MainViewTest, RemoteUnitListGoldens) {
  WriteSampleSettings();
  CQz800wMngView *view = StartApp().MainView();
  const auto show = [&](int index) {
    view->Tree()->setCurrentItem(view->TreeWidgetItem(view->TreeItems()[index].treeHandle));
    EXPECT_EQ(view->VisibleList(), CQz800wMngView::kRemoteList);
  };
  QTreeWidget *list = view->List(CQz800wMngView::kRemoteList);
  ASSERT_EQ(list->topLevelItemCount(), 18);

  show(6);  // ROOM1, QZ-821 number 1
  EXPECT_EQ(Row(view, 3, 0), QStringLiteral("ROOM1"));
  EXPECT_EQ(Row(view, 3, 1), QStringLiteral("B80001"));
  EXPECT_EQ(Row(view, 3, 2), QStringLiteral("1"));
  EXPECT_EQ(Row(view, 3, 6), FormatDurationMinSec(60));
  EXPECT_EQ(Row(view, 3, 7), QStringLiteral("Ch.1: ℃"));
  EXPECT_EQ(list->topLevelItem(8)->text(0), QStringLiteral("上限値CH1  (温度)"));
  EXPECT_EQ(list->topLevelItem(9)->text(0), QStringLiteral("下限値CH1  (温度)"));
  EXPECT_EQ(list->topLevelItem(10)->text(0), QString());

  show(7);  // LIGHT, QZ-852 numbers 2 and 3
  EXPECT_EQ(Row(view, 3, 2), QStringLiteral("2, 3"));
  EXPECT_EQ(Row(view, 3, 7), QStringLiteral("Ch.1: lx,  Ch.2: mW/cm2,  Ch.3: ℃,  Ch.4: %"));
  EXPECT_EQ(list->topLevelItem(8)->text(0), QStringLiteral("上限値CH1  (照度)"));
  EXPECT_EQ(list->topLevelItem(17)->text(0), QStringLiteral("上限値CH6  (積算紫外線量)"));

  show(2);  // PULSE, QZ-828 with a pulse channel
  EXPECT_TRUE(Row(view, 3, 1).startsWith(QStringLiteral("C20004  (")));
  EXPECT_EQ(list->topLevelItem(8)->text(0), QStringLiteral("上限値CH1  (パルス)"));
  EXPECT_EQ(Row(view, 3, 7), QStringLiteral("Ch.1: pulse"));

  const QString celsius = QStringLiteral("℃");
  EXPECT_EQ(GetQZ828UnitText(0xA4, 10, celsius), QStringLiteral("V"));
  EXPECT_EQ(GetQZ828UnitText(0xA4, 5, celsius), QStringLiteral("mV"));
  EXPECT_EQ(GetQZ828UnitText(0xA3, 0, celsius), QStringLiteral("mA"));
  EXPECT_EQ(GetQZ828UnitText(0x00, 0, celsius), celsius);
}

}  // namespace
}  // namespace qz::testing

namespace qz::testing {
namespace {

// The date template of the settings file is in force from the start: the base-unit list's
// sample date (row 3) uses it right after start-up, before any reload.
TEST_F(MainViewTest, DateFormatOfTheSettingsIsUsedFromTheStart) {
  WriteSampleSettings(
      [](PrmBase &p) { SetItem(p.GetQZ800Prm(), "DateTimeFormat", "*Y/*m/*d *H:*i:*s"); });
  CQz800wMngView *view = StartApp().MainView();
  EXPECT_EQ(view->DateFormat(), QStringLiteral("*Y/*m/*d *H:*i:*s"));
  ASSERT_EQ(view->VisibleList(), CQz800wMngView::kBaseList);
  const QString sample = Row(view, 0, 3);
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^2026/04/01 09:0\\d:\\d\\d$")).match(sample).hasMatch())
      << sample.toStdString();

  // A reload to another template shows the new one at once.
  WriteSampleSettings([](PrmBase &p) { SetItem(p.GetQZ800Prm(), "DateTimeFormat", "*d.*m.*Y"); });
  view->ReloadUnitTree();
  EXPECT_EQ(Row(view, 0, 3), QStringLiteral("01.04.2026"));
}

// Every rule of the decision whether a reload makes the monitor windows anew, each changed
// alone against the view's own values after the load.
TEST_F(MainViewTest, MonitorSettingsChangedRules) {
  WriteSampleSettings();
  CQz800wMngView *view = StartApp().MainView();
  const std::vector<UnitTreeItem> items = view->TreeItems();
  const PrmNetConfig config = view->Config();
  const int count = CountRemoteUnits(config);
  // The schedule's interval, as the view keeps it.
  const int interval = view->MonitoringInterval();
  ASSERT_GT(interval, 0);
  ASSERT_GT(count, 0);

  struct Case {
    const char *name;
    std::function<void(std::vector<UnitTreeItem> &, PrmNetConfig &, int &, int &)> before;
    bool rebuilt;
  };
  const Case cases[] = {
      {"nothing changed", [](auto &, auto &, int &, int &) {}, false},
      {"monitoring interval", [](auto &, auto &, int &, int &i) { i = i == 60 ? 600 : 60; }, true},
      {"no schedule before", [](auto &, auto &, int &, int &i) { i = 0; }, false},
      {"number of remote units", [](auto &, auto &, int &n, int &) { ++n; }, true},
      {"date format",
       [](auto &, PrmNetConfig &c, int &, int &) {
         SetItem(c.GetQZ800Prm(), "DateTimeFormat", "*d.*m.*Y");
       },
       true},
      {"tree lines",
       [](std::vector<UnitTreeItem> &l, auto &, int &, int &) { l.back().name += "X"; }, true},
      {"QZ-828 scaling",
       [](auto &, PrmNetConfig &c, int &, int &) {
         c.EditGroups([](std::vector<GroupInfo> &groups) {
           for (GroupInfo &g : groups)
             for (RemoteUnitInfo &u : g.units)
               if (ModelCodeOf(u.serial) == kModelQz828) u.scale1.slope += 1.0;
         });
       },
       true},
      {"second QZ-828 scaling block",
       [](auto &, PrmNetConfig &c, int &, int &) {
         c.EditGroups([](std::vector<GroupInfo> &groups) {
           for (GroupInfo &g : groups)
             for (RemoteUnitInfo &u : g.units)
               if (ModelCodeOf(u.serial) == kModelQz828) u.scale2.unitText[0] = u'x';
         });
       },
       true},
      {"only a mail setting",
       [](auto &, PrmNetConfig &c, int &, int &) {
         SetItem(c.GetNSRV(), "SMTPSV", "mail.example.jp");
         SetItem(c.GetWARP(), "TO1", "someone@example.jp");
       },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UnitTreeItem> oldItems = items;
    PrmNetConfig oldConfig = config;
    int oldCount = count;
    int oldInterval = interval;
    c.before(oldItems, oldConfig, oldCount, oldInterval);
    EXPECT_EQ(view->MonitorSettingsChanged(oldItems, oldConfig, oldCount, oldInterval), c.rebuilt);
  }
}

// Registration data that does not decode: the tree shows only the base unit, and the message
// window names the settings file instead of showing an empty network without a word.
TEST_F(MainViewTest, RegistrationsThatDoNotDecodeAreReportedAtLoad) {
  WriteSampleSettings();
  QFile f(SettingsFilePath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QString xml = QString::fromUtf8(f.readAll());
  f.close();
  // A header that announces a group, and no group after it.
  QByteArray header(16, '\0');
  header[0] = 16;
  header[2] = static_cast<char>(0xFB);
  header[3] = 1;
  const QRegularExpression data(QStringLiteral("<DATA>[^<]*</DATA>"));
  ASSERT_TRUE(data.match(xml).hasMatch());
  xml.replace(data, QStringLiteral("<DATA>") + QString::fromLatin1(header.toBase64()) +
                        QStringLiteral("</DATA>"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(xml.toUtf8());
  f.close();

  CQz800wMngView *view = StartApp().MainView();
  ASSERT_EQ(view->TreeItems().size(), 1u);
  EXPECT_TRUE(view->Config().Groups().empty());
  const QString expected = LoadResString(StrId::kRegistrationsUnreadable)
                               .replace(QStringLiteral("%s"), SettingsFilePath());
  EXPECT_TRUE(view->MessageWindow()->Text().startsWith(expected + QStringLiteral("  (code=")))
      << view->MessageWindow()->Text().toStdString();
  EXPECT_TRUE(view->MessageWindow()->Text().contains(SettingsFilePath()));
  EXPECT_TRUE(messageBoxes_.shown.empty());

  // Fixed on disk: the next reload loads the network and says nothing more.
  WriteSampleSettings();
  const QString before = view->MessageWindow()->Text();
  view->ReloadUnitTree();
  EXPECT_EQ(view->TreeItems().size(), 8u);
  EXPECT_EQ(view->MessageWindow()->Text(), before);
}

// Two groups of one name in the settings file: both are shown, each with its own units.
TEST_F(MainViewTest, TwoGroupsOfOneNameAreBothShown) {
  WriteSampleSettings([](PrmBase &p) {
    const QString lab = QStringLiteral("LAB");
    const QString office = QStringLiteral("OFFICE");
    for (RegGroup &g : p.groups)
      if (g.name == lab) g.name = office;
    for (RegRelay &r : p.relays)
      if (r.group.name == lab) r.group.name = office;
    for (RegRemoteUnit &u : p.remoteUnits)
      if (u.groupName == lab) u.groupName = office;
  });
  CQz800wMngView *view = StartApp().MainView();
  EXPECT_TRUE(view->MessageWindow()->Text().isEmpty())
      << view->MessageWindow()->Text().toStdString();
  ASSERT_EQ(view->Config().Groups().size(), 2u);
  QStringList groups;
  QStringList units;
  for (const UnitTreeItem &item : view->TreeItems()) {
    if (item.kind == QLatin1String("grp")) groups << item.name;
    if (item.level >= 3) units << item.name;
  }
  EXPECT_EQ(groups, (QStringList{QStringLiteral("OFFICE"), QStringLiteral("OFFICE")}));
  EXPECT_EQ(units.size(), 5) << units.join(',').toStdString();
  EXPECT_EQ(units.count(QStringLiteral("PULSE")), 1);
  EXPECT_EQ(units.count(QStringLiteral("ROOM1")), 1);
  EXPECT_EQ(view->MonitorWindows().size(), 2u);
}

}  // namespace
}  // namespace qz::testing
