// The checked write path: whole-file writes, appends, copies, the fault seam and the clean-up of
// what a crash leaves.

#include "common/safefile.h"
#include "common/folders.h"
#include "common/notice.h"
#include "tests/common/file_helpers.h"
#include "tests/common/home_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qz {
namespace {

using test::Read;
using test::Write;

QStringList Entries(const QString &folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class SafeFileTest : public ::testing::Test {
 protected:
  QString Path(const char *name) const { return dir_.filePath(QLatin1String(name)); }
  QTemporaryDir dir_;
};

TEST_F(SafeFileTest, ReplacesTheFileAndLeavesNoTemporary) {
  Write(Path("f"), "old");
  EXPECT_TRUE(WriteFileChecked(Path("f"), QByteArray("new content")));
  EXPECT_EQ(Read(Path("f")), "new content");
  EXPECT_EQ(Entries(dir_.path()), QStringList{"f"});
}

// A full disk at every byte position of the new content: the old file is never touched and no
// temporary file stays.
TEST_F(SafeFileTest, FullDiskKeepsTheOldFileWhereverTheWriteStops) {
  const QByteArray content(300, 'x');
  for (std::int64_t room : {0, 1, 150, 299}) {
    SCOPED_TRACE(room);
    Write(Path("f"), "old");
    {
      ScopedWriteFaults faults({room, {}});
      EXPECT_FALSE(WriteFileChecked(Path("f"), content));
    }
    EXPECT_EQ(Read(Path("f")), "old");
    EXPECT_EQ(Entries(dir_.path()), QStringList{"f"});
  }
  ScopedWriteFaults faults({300, {}});
  EXPECT_TRUE(WriteFileChecked(Path("f"), content));
  EXPECT_EQ(Read(Path("f")), content);
}

TEST_F(SafeFileTest, FailsWhereTheTargetIsAFolderOrTheFolderIsMissing) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("folder"));
  EXPECT_FALSE(WriteFileChecked(Path("folder"), QByteArray("x")));
  EXPECT_TRUE(QFileInfo(Path("folder")).isDir());
  EXPECT_FALSE(WriteFileChecked(Path("missing/f"), QByteArray("x")));
}

TEST_F(SafeFileTest, NewFileGetsTheAskedPermissionsOnly) {
  ASSERT_TRUE(WriteFileChecked(Path("secret"), QByteArray("pw"),
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  const auto p = QFileInfo(Path("secret")).permissions();
  EXPECT_FALSE(p & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                    QFileDevice::WriteOther));
}

// A replaced file keeps its permissions, but the program's own file always ends readable and
// writable by its user, so that what was written can be read back.
TEST_F(SafeFileTest, AReplacedFileKeepsItsPermissionsAndStaysTheUsers) {
  using P = QFileDevice;
  const struct {
    QFileDevice::Permissions before;
    QFileDevice::Permissions after;
  } cases[] = {
      {P::ReadOwner | P::WriteOwner, P::ReadOwner | P::WriteOwner},
      {P::ReadOwner | P::WriteOwner | P::ReadGroup, P::ReadOwner | P::WriteOwner | P::ReadGroup},
      {{}, P::ReadOwner | P::WriteOwner},
      {P::WriteOwner, P::ReadOwner | P::WriteOwner},
      {P::ReadOwner | P::ReadOther, P::ReadOwner | P::WriteOwner | P::ReadOther},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    QFile::remove(Path("own"));
    Write(Path("own"), "old");
    ASSERT_TRUE(QFile::setPermissions(Path("own"), c.before));
    ASSERT_TRUE(WriteFileChecked(Path("own"), QByteArray("new")));
    EXPECT_EQ(QFileInfo(Path("own")).permissions() & 0x7077, c.after);
    EXPECT_EQ(Read(Path("own")), "new");
  }
}

TEST_F(SafeFileTest, AppendIsWholeOrNothing) {
  Write(Path("rows.csv"), "a,1\r\n");
  {
    ScopedWriteFaults faults({3, {}});
    EXPECT_FALSE(AppendFileChecked(Path("rows.csv"), QByteArray("b,2\r\n")));
  }
  EXPECT_EQ(Read(Path("rows.csv")), "a,1\r\n");
  EXPECT_TRUE(AppendFileChecked(Path("rows.csv"), QByteArray("c,3\r\n")));
  EXPECT_EQ(Read(Path("rows.csv")), "a,1\r\nc,3\r\n");
}

// A row cut short by an earlier failure (or by a program that wrote without this path) is not
// glued to the next one.
TEST_F(SafeFileTest, AppendStartsOnANewLineAfterACutRow) {
  const struct {
    const char *before;
    const char *after;
  } cases[] = {
      {"a,1\r\nb,5.0", "a,1\r\nb,5.0\r\nc,3\r\n"},
      {"a,1\r\nb,5.0\r", "a,1\r\nb,5.0\r\nc,3\r\n"},  // only the missing LF
      {"a,1\n", "a,1\nc,3\r\n"},
      {"a,1\r\n", "a,1\r\nc,3\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.before);
    Write(Path("rows.csv"), c.before);
    EXPECT_TRUE(AppendFileChecked(Path("rows.csv"), QByteArray("c,3\r\n")));
    EXPECT_EQ(Read(Path("rows.csv")), c.after);
  }
  EXPECT_TRUE(AppendFileChecked(Path("new.csv"), QByteArray("d,4\r\n")));
  EXPECT_EQ(Read(Path("new.csv")), "d,4\r\n");
}

TEST_F(SafeFileTest, FailedCopyKeepsTheOldCopy) {
  Write(Path("tree"), "new tree");
  Write(Path("tree.back"), "old backup");
  {
    ScopedWriteFaults faults({2, {}});
    EXPECT_FALSE(CopyFileChecked(Path("tree"), Path("tree.back")));
  }
  EXPECT_EQ(Read(Path("tree.back")), "old backup");
  ASSERT_TRUE(QDir(dir_.path()).mkdir("unreadable"));
  EXPECT_FALSE(CopyFileChecked(Path("unreadable"), Path("tree.back")));
  EXPECT_EQ(Read(Path("tree.back")), "old backup");
  EXPECT_TRUE(CopyFileChecked(Path("tree"), Path("tree.back")));
  EXPECT_EQ(Read(Path("tree.back")), "new tree");
}

TEST_F(SafeFileTest, FaultPointsComeInOrder) {
  std::vector<std::string> points;
  {
    ScopedWriteFaults faults({-1, [&](const char *point, const QString &path) {
                                EXPECT_EQ(path, Path("f"));
                                points.emplace_back(point);
                              }});
    SafeFile file(Path("f"));
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write(std::string_view("ab")));
    ASSERT_TRUE(file.Write(std::string_view("cd")));
    ASSERT_TRUE(file.Commit());
  }
  EXPECT_EQ(points,
            (std::vector<std::string>{"open", "write", "write", "sync", "rename", "committed"}));
  EXPECT_EQ(Read(Path("f")), "abcd");
}

TEST_F(SafeFileTest, AFileNotCommittedIsDropped) {
  Write(Path("f"), "old");
  {
    SafeFile file(Path("f"));
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write(std::string_view("half")));
  }
  EXPECT_EQ(Read(Path("f")), "old");
  EXPECT_EQ(Entries(dir_.path()), QStringList{"f"});
}

TEST_F(SafeFileTest, SaveFailureGoesToTheMessageWindow) {
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  ReportSaveFailure(Path("f"));
  ASSERT_EQ(sink.texts.size(), 1u);
  EXPECT_TRUE(sink.texts[0].contains(QDir::toNativeSeparators(Path("f"))));
  EXPECT_TRUE(sink.texts[0].startsWith(QStringLiteral("ファイルの保存に失敗しました。")));
}

class StaleFilesTest : public testing::TempHome {};

// What kills leave in the program's folders goes at start; the user's own files stay.
TEST_F(StaleFilesTest, StartRemovesTheProgramsOwnTemporariesOnly) {
  CreateDataFolders();
  const QString root = Product();
  const QString reginf = root + "/reginf";
  const QString mon = root + "/mon";
  const QString log = root + "/log";
  const QString unit = root + "/data/G1/U1";
  ASSERT_TRUE(QDir().mkpath(unit));
  const QStringList stale = {reginf + "/treeinfo.Ab12Cd", reginf + "/.treeinfo.x1Y2z3.tmp",
                             mon + "/.1A2B3C4D.xml.4242.0.123456.tmp", log + "/alarm.lg.tmp",
                             unit + "/.U1_20241214.kdm.QwErTy.tmp"};
  const QStringList kept = {reginf + "/treeinfo", reginf + "/treeinfo.back", mon + "/1A2B3C4D.xml",
                            log + "/alarm.lg",    unit + "/U1_20241214.kdm", unit + "/notes.tmp"};
  for (const QString &p : stale + kept) Write(p, "x");
  EXPECT_EQ(RemoveStaleWorkFiles({unit}), stale.size());
  for (const QString &p : stale) EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString();
  for (const QString &p : kept) EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
}

}  // namespace
}  // namespace qz
