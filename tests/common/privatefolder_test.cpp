// The program's folders and the files it sends: a folder that the group or other users may write
// into is neither private nor written into until it has lost those bits (said once), another
// user's folder is refused and left as it is, and a file is sent or read as the user's only
// while it is a regular file of the user's own that no one else may write into.

#include "common/privatefolder.h"
#include "common/folders.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "tests/common/file_helpers.h"
#include "tests/common/home_fixture.h"
#include "tests/common/test_users.h"
#include "tests/common/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>

namespace qz {
namespace privatefolder_test {
namespace {

using test::ModeOf;
using test::SetMode;

QStringList Entries(const QString &folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class ProgramFolders : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // What earlier cases of the run closed is said, away from this case's notices.
    RecordingNoticeSink drain;
    ScopedNoticeSink scope(&drain);
    SayFoldersClosedToOthers();
  }
};

// Each write bit of the group or of others alone makes a folder one that others may write into:
// nothing is written there, and it is not opened as private. Once the start has taken those bits
// off (the mail work folder 0700, a data folder its read bits kept), it is written into again,
// and the start names each such folder once, in one notice.
TEST_F(ProgramFolders, AFolderTheGroupOrOthersMayWriteIntoIsNotUsedUntilClosed) {
  struct Kind {
    const char *name;
    bool ownerOnly;
  };
  const Kind kinds[] = {{"mltmp", true}, {"mon", false}};
  const mode_t modes[] = {0770, 0730, 0720, 0707, 0703, 0702, 0777, 0775};
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  QStringList closed;
  for (const Kind &kind : kinds) {
    for (const mode_t mode : modes) {
      SCOPED_TRACE(QStringLiteral("%1 %2").arg(kind.name).arg(mode, 4, 8).toStdString());
      const QString folder =
          Tmp() + QStringLiteral("/%1-%2").arg(kind.name).arg(mode, 4, 8, QLatin1Char('0'));
      DeclarePrivateFolder(folder, kind.ownerOnly);
      ASSERT_TRUE(QDir().mkpath(folder));
      SetMode(folder, mode);
      EXPECT_EQ(CheckPrivateFolder(folder), PrivateFolderState::kOpenToOthers);
      EXPECT_FALSE(PrivateFolder::Open(folder, /*make=*/false).IsOpen());
      EXPECT_FALSE(WriteFileChecked(folder + QStringLiteral("/cur_body"), QByteArray("x")));
      EXPECT_EQ(Entries(folder), QStringList{});

      const PrivateFolderState made =
          kind.ownerOnly ? MakePrivateFolder(folder) : CloseFolderToOthers(folder);
      EXPECT_EQ(made, PrivateFolderState::kPrivate);
      EXPECT_EQ(ModeOf(folder), kind.ownerOnly ? 0700u : (mode & ~mode_t{022}));
      EXPECT_TRUE(WriteFileChecked(folder + QStringLiteral("/cur_body"), QByteArray("x")));
      closed << QDir::toNativeSeparators(folder);
    }
  }
  // Refused while they were open: named as the program's folders, each once.
  const std::size_t refusals = std::size(kinds) * std::size(modes);
  EXPECT_TRUE(
      test::WaitUntil([&] { return sink.texts.size() >= refusals; }, std::chrono::seconds(5)));
  EXPECT_EQ(sink.texts.size(), refusals);
  // Closed again, a folder already private is not said again.
  EXPECT_EQ(CloseFolderToOthers(Tmp() + QStringLiteral("/mon-0775")), PrivateFolderState::kPrivate);
  EXPECT_EQ(FoldersClosedToOthers().size(), closed.size());
  SayFoldersClosedToOthers();
  QCoreApplication::processEvents();
  ASSERT_EQ(sink.texts.size(), refusals + 1);
  EXPECT_EQ(sink.texts.back(),
            FillResText(StrId::kFoldersClosedToOthers, {closed.join(QLatin1Char('\n'))}));
  SayFoldersClosedToOthers();
  QCoreApplication::processEvents();
  EXPECT_EQ(sink.texts.size(), refusals + 1);
}

// The start makes every folder of the program's without group or other write, whatever the
// umask, and one of the user's own that was left open loses those bits (said once).
TEST_F(ProgramFolders, TheStartMakesAndClosesEveryFolderOfTheProgramsWhateverTheUmask) {
  const QStringList names = {"reginf",        "data",  "log", "csv",     "csv2",
                             "log_auto_save", "mltmp", "mon", "Settings"};
  for (const mode_t umask : {mode_t{022}, mode_t{002}, mode_t{0}}) {
    SCOPED_TRACE(umask);
    SetHome(Tmp() + QStringLiteral("/home%1").arg(umask, 3, 8, QLatin1Char('0')));
    const mode_t before = ::umask(umask);
    CreateDataFolders();
    const QString product = GetProductFolder();
    QStringList folders = {QFileInfo(product).absolutePath(), product, GetUserDataFolder(),
                           QFileInfo(GetUserDataFolder()).absolutePath()};
    for (const QString &name : names) folders << product + QLatin1Char('/') + name;
    // What the start makes anew is not said: it was never open.
    const QStringList closedBefore = FoldersClosedToOthers();
    for (const QString &folder : folders) {
      EXPECT_EQ(ModeOf(folder) & 022, 0u) << folder.toStdString();
      EXPECT_FALSE(closedBefore.contains(folder)) << folder.toStdString();
      SetMode(folder, 0775);
    }
    CreateDataFolders();
    ::umask(before);
    const QStringList closed = FoldersClosedToOthers();
    for (const QString &folder : folders) {
      EXPECT_EQ(ModeOf(folder), folder.endsWith(QLatin1String("mltmp")) ? 0700u : 0755u)
          << folder.toStdString();
      EXPECT_EQ(closed.count(folder), 1) << folder.toStdString();
    }
    RecordingNoticeSink said;
    ScopedNoticeSink scope(&said);
    SayFoldersClosedToOthers();
    EXPECT_EQ(said.texts.size(), 1u);

    // What stands in the place of one of them later is not written into: a link to a folder
    // that others may write into.
    const QString log = product + QStringLiteral("/log");
    const QString elsewhere = Tmp() + QStringLiteral("/elsewhere%1").arg(umask);
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    SetMode(elsewhere, 0777);
    ASSERT_TRUE(QDir(log).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, log));
    RecordingNoticeSink refused;
    ScopedNoticeSink refusedScope(&refused);
    EXPECT_FALSE(WriteFileChecked(log + QStringLiteral("/alarm.lg"), QByteArray("records")));
    EXPECT_EQ(Entries(elsewhere), QStringList{});
    ASSERT_TRUE(test::WaitUntil([&] { return !refused.texts.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(refused.texts, std::vector<QString>{FillResText(
                                 StrId::kDataFolderRefused, {QDir::toNativeSeparators(log),
                                                             LoadResString(StrId::kPathIsLink)})});
  }
}

// Another user's folder, a link or a file in the place of one of the program's folders is
// refused and named, left as it is, and nothing is written there.
TEST_F(ProgramFolders, AnotherUsersFolderOrALinkInThePlaceOfAProgramFolderIsRefused) {
  const std::optional<test::TestUser> other = test::FindTestUser("qz800test2");
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  const QString elsewhere = Tmp() + QStringLiteral("/elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  SetMode(elsewhere, 0777);
  struct Case {
    const char *what;
    std::function<void(const QString &folder)> plant;
    PrivateFolderState state;
    StrId reason;
    bool needsUsers;
  };
  const Case cases[] = {
      {"a link to an open folder",
       [&](const QString &folder) { ASSERT_TRUE(QFile::link(elsewhere, folder)); },
       PrivateFolderState::kLink, StrId::kPathIsLink, false},
      {"a file", [&](const QString &folder) { test::Write(folder, "x"); },
       PrivateFolderState::kNotFolder, StrId::kPathNotFolder, false},
      {"another user's open folder",
       [&](const QString &folder) {
         ASSERT_TRUE(QDir().mkpath(folder));
         SetMode(folder, 0777);
         test::GiveTo(folder, *other);
       },
       PrivateFolderState::kOtherOwner, StrId::kPathOtherOwner, true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsUsers && !other) {
      std::printf("skipped \"%s\": needs root and the user qz800test2 (scripts/setup)\n", c.what);
      continue;
    }
    const QString folder = Tmp() + QStringLiteral("/root%1/mon").arg(++n);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
    c.plant(folder);
    const mode_t mode = ModeOf(folder);
    DeclarePrivateFolder(folder, /*ownerOnly=*/false);
    const std::size_t before = sink.texts.size();
    EXPECT_EQ(CloseFolderToOthers(folder), c.state);
    EXPECT_EQ(ModeOf(folder), mode);
    EXPECT_FALSE(WriteFileChecked(folder + QStringLiteral("/cur_1.xml"), QByteArray("x")));
    EXPECT_EQ(Entries(elsewhere), QStringList{});
    ASSERT_TRUE(
        test::WaitUntil([&] { return sink.texts.size() > before; }, std::chrono::seconds(5)));
    EXPECT_EQ(sink.texts[before],
              FillResText(StrId::kDataFolderRefused,
                          {QDir::toNativeSeparators(folder), LoadResString(c.reason)}));
  }
  EXPECT_TRUE(FoldersClosedToOthers().isEmpty());
}

// A file is the user's own to send or read as settings only when it is, opened without following
// a link, a regular file of the user's that no group or other user may write into.
TEST(OwnFile, OnlyARegularFileOfTheUsersOwnThatNoOneElseMayWriteIsUsable) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::optional<test::TestUser> other = test::FindTestUser("qz800test2");
  const QString own = dir.filePath(QStringLiteral("own.xml"));
  test::Write(own, "<readings/>");
  SetMode(own, 0644);
  struct Case {
    const char *what;
    std::function<void(const QString &path)> make;
    OwnFileState state;
    bool needsUsers = false;
  };
  const Case cases[] = {
      {"0644",
       [](const QString &p) {
         test::Write(p, "<r/>");
         SetMode(p, 0644);
       },
       OwnFileState::kUsable},
      {"0600",
       [](const QString &p) {
         test::Write(p, "<r/>");
         SetMode(p, 0600);
       },
       OwnFileState::kUsable},
      {"0664",
       [](const QString &p) {
         test::Write(p, "<r/>");
         SetMode(p, 0664);
       },
       OwnFileState::kOpenToOthers},
      {"0620",
       [](const QString &p) {
         test::Write(p, "<r/>");
         SetMode(p, 0620);
       },
       OwnFileState::kOpenToOthers},
      {"0646",
       [](const QString &p) {
         test::Write(p, "<r/>");
         SetMode(p, 0646);
       },
       OwnFileState::kOpenToOthers},
      {"a link to the user's file", [&](const QString &p) { ASSERT_TRUE(QFile::link(own, p)); },
       OwnFileState::kLink},
      {"a folder", [](const QString &p) { ASSERT_TRUE(QDir().mkpath(p)); }, OwnFileState::kNotFile},
      {"a FIFO",
       [](const QString &p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
       OwnFileState::kNotFile},
      {"nothing", [](const QString &) {}, OwnFileState::kMissing},
      {"another user's 0644",
       [&](const QString &p) {
         test::Write(p, "<r/>");
         SetMode(p, 0644);
         test::GiveTo(p, *other);
       },
       OwnFileState::kOtherOwner, true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsUsers && !other) {
      std::printf("skipped \"%s\": needs root and the user qz800test2 (scripts/setup)\n", c.what);
      continue;
    }
    const QString path = dir.filePath(QStringLiteral("case%1.xml").arg(++n));
    c.make(path);
    EXPECT_EQ(CheckOwnFile(path), c.state);
    OwnFileState state = OwnFileState::kUsable;
    const int fd = OpenOwnFile(path, state);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(fd >= 0, c.state == OwnFileState::kUsable);
    if (fd >= 0) {
      char first = 0;
      EXPECT_EQ(::read(fd, &first, 1), 1);
      EXPECT_EQ(first, '<');
      ::close(fd);
    }
    EXPECT_EQ(OwnFileStateReason(state).isEmpty(), c.state == OwnFileState::kUsable);
  }
}

}  // namespace
}  // namespace privatefolder_test
}  // namespace qz
