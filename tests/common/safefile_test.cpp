// The checked write path: whole-file writes, appends, copies, the fault seam and the clean-up of
// what a crash leaves.

#include "common/safefile.h"
#include "common/folders.h"
#include "common/notice.h"
#include "common/privatefolder.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/ringlog.h"
#include "tests/common/file_helpers.h"
#include "tests/common/home_fixture.h"
#include "tests/common/test_users.h"
#include "tests/common/wait_until.h"

#include <QCoreApplication>
#include <QProcess>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace qz {
namespace {

using test::GiveTo;
using test::Read;
using test::SetMode;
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
                                // The temporary file is synced before the rename, the folder
                                // after it.
                                const std::string_view p(point);
                                if (p == "file-synced") {
                                  EXPECT_TRUE(IsSafeFileTemporaryName(QFileInfo(path).fileName()));
                                } else if (p == "folder-synced") {
                                  EXPECT_EQ(path, QDir::cleanPath(dir_.path()));
                                } else {
                                  EXPECT_EQ(path, Path("f"));
                                }
                                points.emplace_back(point);
                              }});
    SafeFile file(Path("f"));
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write(std::string_view("ab")));
    ASSERT_TRUE(file.Write(std::string_view("cd")));
    ASSERT_TRUE(file.Commit());
  }
  EXPECT_EQ(points,
            (std::vector<std::string>{"open", "temporary", "write", "write", "sync", "file-synced",
                                      "rename", "committed", "folder-synced"}));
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

// The modes a write leaves under the user's umask: a file with the default permissions gets
// what the umask leaves of read-write for the owner and read for others (a replaced one keeps
// its own); one asked for 0600, such as a file with a key or a password, gets exactly that,
// new or replacing a file others could read.
TEST_F(SafeFileTest, ModesFollowTheUmaskExceptForPrivateFiles) {
  using P = QFileDevice;
  const P::Permissions secret = P::ReadOwner | P::WriteOwner;
  struct Case {
    mode_t umask;
    bool existing;  // a file of mode 0644 is there
    bool isSecret;
    mode_t mode;
  };
  const Case cases[] = {
      {022, false, false, 0644}, {077, false, false, 0600}, {027, false, false, 0640},
      {022, true, false, 0644},  {077, true, false, 0644},  {022, false, true, 0600},
      {077, false, true, 0600},  {0, false, true, 0600},    {022, true, true, 0600},
      {0, true, true, 0600},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "umask " << std::oct << c.umask << (c.existing ? " existing" : " new")
                 << (c.isSecret ? " secret" : ""));
    QFile::remove(Path("f"));
    if (c.existing) {
      Write(Path("f"), "old");
      ASSERT_TRUE(QFile::setPermissions(
          Path("f"), P::ReadOwner | P::WriteOwner | P::ReadGroup | P::ReadOther));
    }
    const mode_t before = ::umask(c.umask);
    const bool written = WriteFileChecked(Path("f"), QByteArray("new"),
                                          c.isSecret ? secret : SafeFile::kDefaultPermissions);
    ::umask(before);
    ASSERT_TRUE(written);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Path("f")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  // An append that makes its file follows the umask too.
  const mode_t before = ::umask(077);
  EXPECT_TRUE(AppendFileChecked(Path("rows.csv"), QByteArray("a,1\r\n")));
  ::umask(before);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(Path("rows.csv")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A symbolic link under the name of a file the program writes or appends to (a name another
// user guessed in a folder shared with them) is never written through nor replaced: the file it
// points to keeps its bytes and mode, a file it points to that is not there is not made, the link
// stays, nothing is written, and the message window names the link.
TEST_F(SafeFileTest, APlantedLinkIsNeitherFollowedNorReplaced) {
  const QString victim = Path("home/.bashrc");
  const QString notYet = Path("home/.profile");
  const QString folder = Path("home/.ssh");
  ASSERT_TRUE(QDir().mkpath(folder));
  struct Writer {
    const char *name;
    std::function<bool(const QString &path)> write;
  };
  const Writer writers[] = {
      {"append", [](const QString &p) { return AppendFileChecked(p, QByteArray("row\r\n")); }},
      {"append as it is",
       [](const QString &p) { return AppendFileChecked(p, QByteArray("row"), AppendLine::kAsIs); }},
      {"whole file", [](const QString &p) { return WriteFileChecked(p, QByteArray("whole")); }},
      {"private whole file",
       [](const QString &p) {
         return WriteFileChecked(p, QByteArray("pw"),
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
       }},
      {"copy",
       [this](const QString &p) {
         Write(Path("source"), "copied");
         return CopyFileChecked(Path("source"), p);
       }},
      {"text line of a log",
       [](const QString &p) { return AppendLogTextLine(p, QStringLiteral("line")); }},
  };
  struct Target {
    const char *name;
    QString path;
  };
  const Target targets[] = {{"a file", victim}, {"nothing yet", notYet}, {"a folder", folder}};
  int n = 0;
  for (const Writer &w : writers) {
    for (const Target &t : targets) {
      SCOPED_TRACE(std::string(w.name) + " through a link to " + t.name);
      Write(victim, "the user's own\n");
      ASSERT_TRUE(QFile::setPermissions(victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
      const QString link = Path("shared/file%1.csv").arg(++n);
      ASSERT_TRUE(QDir().mkpath(Path("shared")));
      ASSERT_TRUE(QFile::link(t.path, link));
      RecordingNoticeSink sink;
      ScopedNoticeSink scope(&sink);
      EXPECT_FALSE(w.write(link));
      ReportSaveFailure(link);
      EXPECT_EQ(test::Read(victim), "the user's own\n");
      struct stat st {};
      ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_FALSE(QFileInfo::exists(notYet));
      EXPECT_TRUE(QDir(folder).isEmpty());
      EXPECT_EQ(QFileInfo(link).symLinkTarget(), t.path);
      EXPECT_EQ(
          sink.texts,
          std::vector<QString>{
              QStringLiteral("ファイルの場所にシンボリックリンクがあるため、書き込みませんでした。"
                             "リンク先のファイルには触れていません。リンクを削除してください。\n") +
              QDir::toNativeSeparators(link)});
      EXPECT_EQ(Entries(Path("shared")).filter(QStringLiteral(".tmp")), QStringList{});
    }
  }
}

// A named pipe in a file's place does not hold the append up (it would wait for a reader).
TEST_F(SafeFileTest, AnAppendToANamedPipeFailsAtOnce) {
  ASSERT_EQ(::mkfifo(QFile::encodeName(Path("rows.csv")).constData(), 0644), 0);
  EXPECT_FALSE(AppendFileChecked(Path("rows.csv"), QByteArray("a,1\r\n")));
  EXPECT_FALSE(WriteFileChecked(Path("rows.csv"), QByteArray("a,1\r\n")));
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
  // A folder, or a link to one, named like a temporary is not one: it stays.
  const QString folder = reginf + "/treeinfo.Zz99Yy";
  const QString folderLink = unit + "/.U1_20241215.kdm.AbCdEf.tmp";
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(
      ::symlink(QFile::encodeName(reginf).constData(), QFile::encodeName(folderLink).constData()),
      0);
  EXPECT_EQ(RemoveStaleWorkFiles({unit}), stale.size());
  for (const QString &p : stale) EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString();
  for (const QString &p : kept) EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_TRUE(QFileInfo(folderLink).isSymLink());
}

class PrivateProfileTest : public testing::TempHome {
 protected:
  static mode_t ModeOf(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 07777;
  }
};

// The profile holds the settings file's keys: every write leaves it 0600 whatever the umask or
// the mode it had, and the start brings one that is there to 0600; a link in its place is not
// followed, so the file it points to keeps its mode.
TEST_F(PrivateProfileTest, TheProfileIsTheUsersAloneAndALinkInItsPlaceIsLeftAlone) {
  const QString profile = OpenProfile()->fileName();
  for (const mode_t umask : {022, 077, 0}) {
    SCOPED_TRACE(umask);
    QFile::remove(profile);
    const mode_t before = ::umask(umask);
    ProfileWriteString(QStringLiteral("Settings"), QStringLiteral("decode_key1"),
                       QStringLiteral("Qz800Key1Abc234"));
    ::umask(before);
    EXPECT_EQ(ModeOf(profile), 0600u);
    ASSERT_TRUE(QFile::setPermissions(profile, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadGroup |
                                                   QFileDevice::ReadOther));
    ProfileWriteString(QStringLiteral("Settings"), QStringLiteral("decode_key2"),
                       QStringLiteral("KeyTwoIsOk"));
    EXPECT_EQ(ModeOf(profile), 0600u);
  }
  ASSERT_TRUE(QFile::setPermissions(profile, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::ReadOther));
  EXPECT_TRUE(MakeProfilePrivate());
  EXPECT_EQ(ModeOf(profile), 0600u);
  EXPECT_EQ(ProfileGetString(QStringLiteral("Settings"), QStringLiteral("decode_key2"), QString()),
            QStringLiteral("KeyTwoIsOk"));

  const QString elsewhere = Tmp() + QStringLiteral("/elsewhere.conf");
  test::Write(elsewhere, "[Settings]\n");
  ASSERT_TRUE(QFile::setPermissions(
      elsewhere, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
  ASSERT_TRUE(QFile::remove(profile));
  ASSERT_TRUE(QFile::link(elsewhere, profile));
  EXPECT_FALSE(MakeProfilePrivate());
  EXPECT_EQ(ModeOf(elsewhere), 0604u);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

using test::Read;
using test::Write;

// A temporary file is always a new one: a file that someone put at the temporary name first
// (another user's, in a folder shared with them) is neither written into nor moved into the
// target's place; the write takes another name.
TEST_F(SafeFileTest, TheTemporaryFileIsAlwaysANewOne) {
  Write(Path("f"), "old");
  QString planted;
  SafeFile file(Path("f"));
  {
    ScopedWriteFaults faults({-1, [&](const char *point, const QString &) {
                                if (std::string(point) != "temporary" || !planted.isEmpty()) return;
                                planted = file.TemporaryPath();
                                Write(planted, "planted by someone else");
                              }});
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write(std::string_view("new")));
    ASSERT_TRUE(file.Commit());
  }
  ASSERT_FALSE(planted.isEmpty());
  EXPECT_EQ(Read(Path("f")), "new");
  EXPECT_EQ(Read(planted), "planted by someone else");
}

// Rows go only under the header of a file the program started: a new or empty file gets the
// header first, a file that begins otherwise gets nothing and is named.
TEST_F(SafeFileTest, RowsGoOnlyUnderTheProgramsOwnHeader) {
  const QByteArray header = "DateTime,@date(),A,\r\n\r\n,,C,\r\n";
  const QByteArray row = "2024/01/01 00:00,45292.0,1.0,\r\n";
  Write(Path("empty.csv"), "");
  EXPECT_TRUE(AppendRowsChecked(Path("empty.csv"), header, "DateTime,", row));
  EXPECT_EQ(Read(Path("empty.csv")), header + row);
  EXPECT_TRUE(AppendRowsChecked(Path("empty.csv"), header, "DateTime,", row));
  EXPECT_EQ(Read(Path("empty.csv")), header + row + row);

  Write(Path("theirs.csv"), "Name,Value\r\nx,1\r\n");
  EXPECT_FALSE(AppendRowsChecked(Path("theirs.csv"), header, "DateTime,", row));
  EXPECT_EQ(Read(Path("theirs.csv")), "Name,Value\r\nx,1\r\n");
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  ReportSaveFailure(Path("theirs.csv"));
  ASSERT_EQ(sink.texts.size(), 1u);
  EXPECT_EQ(sink.texts[0],
            FillResText(StrId::kCsvNotStartedHere, {QDir::toNativeSeparators(Path("theirs.csv"))}));
}

// An existing file of another user (a shared folder) gets no appended line: it is refused and
// the message window names the file and its owner, whoever reports the failure.
TEST_F(SafeFileTest, AnAppendToAnotherUsersFileIsRefusedAndNamed) {
  QZ_REQUIRE_TEST_USERS(first, second);
  (void)first;
  SetMode(dir_.path(), 0777);
  const QByteArray theirs = "their line\r\n";
  Write(Path("log_warning_2024_01.txt"), theirs);
  GiveTo(Path("log_warning_2024_01.txt"), second);
  SetMode(Path("log_warning_2024_01.txt"), 0666);
  EXPECT_FALSE(AppendFileChecked(Path("log_warning_2024_01.txt"), QByteArray("ours\r\n")));
  EXPECT_EQ(Read(Path("log_warning_2024_01.txt")), theirs);
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  const QString expected = FillResText(StrId::kWriteRefusedOtherOwner,
                                       {QString::fromStdString(second.name),
                                        QDir::toNativeSeparators(Path("log_warning_2024_01.txt"))});
  ReportSaveFailure(Path("log_warning_2024_01.txt"));
  ReportFileNotice(StrId::kSaveFailedOriginalKept, Path("log_warning_2024_01.txt"));
  EXPECT_EQ(sink.texts, (std::vector<QString>{expected, expected}));
  // A file of the user's own in the same folder takes the line.
  Write(Path("ours.txt"), "");
  EXPECT_TRUE(AppendFileChecked(Path("ours.txt"), QByteArray("ours\r\n")));
}

// A private work folder is written into only while it is one: in place of a link to another
// folder (also a dangling one), a folder of another user or one others may write into, nothing
// is written anywhere, and the message window names the folder; a missing one is made 0700.
TEST_F(SafeFileTest, APrivateWorkFolderIsWrittenIntoOnlyWhileItIsPrivate) {
  const QString work = Path("mltmp");
  DeclarePrivateFolder(work);
  const mode_t before = ::umask(0);
  EXPECT_TRUE(WriteFileChecked(work + "/cur_body", QByteArray("readings")));
  ::umask(before);
  EXPECT_EQ(test::ModeOf(work), 0700u);
  EXPECT_EQ(Read(work + "/cur_body"), "readings");
  ASSERT_TRUE(QDir(work).removeRecursively());

  ASSERT_TRUE(QDir().mkpath(Path("elsewhere")));
  ASSERT_TRUE(QFile::link(Path("elsewhere"), work));
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  EXPECT_FALSE(WriteFileChecked(work + "/cur_body", QByteArray("readings")));
  EXPECT_EQ(Entries(Path("elsewhere")), QStringList{});
  EXPECT_TRUE(test::WaitUntil([&sink] { return !sink.texts.empty(); }, std::chrono::seconds(5)));
  ASSERT_EQ(sink.texts.size(), 1u);
  EXPECT_EQ(sink.texts[0],
            FillResText(StrId::kWorkFolderRefused,
                        {QDir::toNativeSeparators(work), LoadResString(StrId::kPathIsLink)}));
  // Named once while it stays so.
  EXPECT_FALSE(WriteFileChecked(work + "/warn_body1", QByteArray("readings")));
  QCoreApplication::processEvents();
  EXPECT_EQ(sink.texts.size(), 1u);

  ASSERT_TRUE(QFile::remove(work));
  ASSERT_TRUE(QDir().mkpath(work));
  SetMode(work, 0777);
  EXPECT_FALSE(WriteFileChecked(work + "/cur_body", QByteArray("readings")));
  EXPECT_EQ(Entries(work), QStringList{});
  EXPECT_TRUE(test::WaitUntil([&sink] { return sink.texts.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_TRUE(sink.texts.back().contains(LoadResString(StrId::kPathOpenToOthers)));
}

// The start makes the program's own work folders private whatever the umask: the mail work
// folder 0700, the settings folder without group or other write, and the product folder around
// them without group or other write; another user's folder is named and left as it is.
TEST_F(StaleFilesTest, TheStartMakesTheWorkFoldersPrivate) {
  const mode_t before = ::umask(0);
  CreateDataFolders();
  ::umask(before);
  EXPECT_EQ(test::ModeOf(GetMailWorkFolder()), 0700u);
  EXPECT_EQ(test::ModeOf(GetSettingsFolder()), 0700u);
  EXPECT_EQ(test::ModeOf(Product()) & 022, 0u);
  EXPECT_EQ(test::ModeOf(QFileInfo(Product()).absolutePath()) & 022, 0u);

  // One left open by an earlier version is closed: the mail work folder to 0700, the settings
  // folder loses the write bits of others alone.
  SetMode(GetMailWorkFolder(), 0777);
  SetMode(GetSettingsFolder(), 0775);
  EXPECT_EQ(MakePrivateFolder(GetMailWorkFolder()), PrivateFolderState::kPrivate);
  EXPECT_EQ(MakePrivateFolder(GetSettingsFolder(), false), PrivateFolderState::kPrivate);
  EXPECT_EQ(test::ModeOf(GetMailWorkFolder()), 0700u);
  EXPECT_EQ(test::ModeOf(GetSettingsFolder()), 0755u);
}

TEST_F(StaleFilesTest, AWorkFolderOfAnotherUserOrWhoseModeCannotBeSetIsRefused) {
  QZ_REQUIRE_TEST_USERS(first, second);
  (void)first;
  CreateDataFolders();
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  SetMode(GetMailWorkFolder(), 0777);
  GiveTo(GetMailWorkFolder(), second);
  EXPECT_EQ(MakePrivateFolder(GetMailWorkFolder()), PrivateFolderState::kOtherOwner);
  EXPECT_EQ(test::ModeOf(GetMailWorkFolder()), 0777u);
  EXPECT_FALSE(WriteFileChecked(GetMailWorkFolder() + "/em_mon.xml", QByteArray("<IniFile/>")));
  EXPECT_FALSE(QFileInfo::exists(GetMailWorkFolder() + "/em_mon.xml"));
  EXPECT_TRUE(test::WaitUntil([&sink] { return !sink.texts.empty(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(sink.texts[0].contains(QDir::toNativeSeparators(GetMailWorkFolder())));

  // A mode that cannot be changed (an immutable folder) is an error, never passed over.
  const QString settings = GetSettingsFolder();
  SetMode(settings, 0777);
  QProcess chattr;
  chattr.start(QStringLiteral("chattr"), {QStringLiteral("+i"), settings});
  if (!chattr.waitForFinished(10000) || chattr.exitCode() != 0)
    GTEST_SKIP() << "chattr +i is not available on this file system";
  EXPECT_EQ(MakePrivateFolder(settings, false), PrivateFolderState::kModeNotSet);
  QProcess undo;
  undo.start(QStringLiteral("chattr"), {QStringLiteral("-i"), settings});
  undo.waitForFinished(10000);
}

}  // namespace
}  // namespace qz
