// The profile shared with other programs: a change made while another program edits the profile
// keeps that program's edits, and the values that a header line without its closing bracket
// moves into another section are named when the profile is rewritten.

#include "common/notice.h"
#include "common/profile.h"
#include "tests/common/home_fixture.h"
#include "tests/common/wait_until.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

namespace qz {
namespace {

class SharedProfile : public testing::TempHome {};

// Another Qt program sets values one by one while this one makes a few hundred changes: every
// value of both is in the profile afterwards.
TEST_F(SharedProfile, AnotherProgramsEditsDuringTheChangesAreKept) {
  ProfileWriteInt(QStringLiteral("Mine"), QStringLiteral("start"), 1);
  const QString path = OpenProfile()->fileName();
  const QString stop = Tmp() + QStringLiteral("/stop");
  QProcess editor;
  editor.start(QStringLiteral(QZ_PROFILE_EDITOR_CHILD), {path, stop});
  ASSERT_TRUE(editor.waitForStarted(10000));
  QByteArray said;
  while (!said.contains("started\n") && editor.waitForReadyRead(30000))
    said += editor.readAllStandardOutput();
  ASSERT_TRUE(said.contains("started\n")) << editor.readAllStandardError().constData();

  constexpr int kChanges = 200;
  for (int i = 0; i < kChanges; ++i)
    ProfileWriteInt(QStringLiteral("Mine"), QStringLiteral("k%1").arg(i), i);
  QFile(stop).open(QIODevice::WriteOnly);
  ASSERT_TRUE(editor.waitForFinished(30000));
  EXPECT_EQ(editor.exitCode(), 0) << editor.readAllStandardError().constData();
  said += editor.readAllStandardOutput();
  const int theirs = said.mid(said.indexOf('\n') + 1).trimmed().toInt();
  ASSERT_GT(theirs, 0) << said.constData();

  QSettings profile(path, QSettings::IniFormat);
  int lostMine = 0;
  int lostTheirs = 0;
  for (int i = 0; i < kChanges; ++i)
    lostMine += profile.value(QStringLiteral("Mine/k%1").arg(i), -1).toInt() != i;
  for (int i = 0; i < theirs; ++i)
    lostTheirs += profile.value(QStringLiteral("Other/k%1").arg(i), -1).toInt() != i;
  EXPECT_EQ(lostMine, 0);
  EXPECT_EQ(lostTheirs, 0) << "of " << theirs;
  EXPECT_FALSE(QFile::exists(path + QStringLiteral(".lock")));
}

// A change waits while another program holds the lock, and reads the profile only then. The
// other program reads the profile under its lock and writes it back whole with its edit, as Qt's
// own writer does: a change that went ahead meanwhile would be written over, and one that read
// the profile before the lock would write over the edit.
TEST_F(SharedProfile, AChangeReadsTheProfileOnlyOnceItHasTheLock) {
  ProfileWriteInt(QStringLiteral("Mine"), QStringLiteral("start"), 1);
  const QString path = OpenProfile()->fileName();
  QLockFile other(path + QStringLiteral(".lock"));
  ASSERT_TRUE(other.tryLock(0));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray read = file.readAll();
  file.close();
  std::atomic<bool> changed{false};
  std::thread change([&changed] {
    ProfileWriteInt(QStringLiteral("Mine"), QStringLiteral("changed"), 2);
    changed = true;
  });
  // The other program takes its time; the change does not end while it holds the lock.
  EXPECT_FALSE(test::WaitUntil([&] { return changed.load(); }, std::chrono::milliseconds(300)));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(read + "\n[Other]\nedited=3\n");
  file.close();
  other.unlock();
  change.join();

  QSettings profile(path, QSettings::IniFormat);
  EXPECT_EQ(profile.value(QStringLiteral("Mine/start")).toInt(), 1);
  EXPECT_EQ(profile.value(QStringLiteral("Mine/changed")).toInt(), 2);
  EXPECT_EQ(profile.value(QStringLiteral("Other/edited")).toInt(), 3);
}

// A header line without its closing bracket puts the values after it in the section of its
// name: the first change rewrites the profile and names them with that section; what they
// applied to before stays as it was.
TEST_F(SharedProfile, ValuesAfterAHeaderWithoutItsBracketAreNamed) {
  struct Case {
    const char *name;
    const char *header;
    const char *section;
    const char *csvFolder;  // as the program reads it afterwards
  };
  const Case cases[] = {
      // The folder then is the default one under the root.
      {"unknown section", "[Broken section", "Broken section", "/data/csv"},
      {"known section", "[Monitoring_Settings  ", "Monitoring_Settings", "/data/mine"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("frameX"), 77);
    const QString path = OpenProfile()->fileName();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(
        QByteArray("[Settings]\nroot_path=/data\n") + c.header +
        "\ncsv_folder=/data/mine\n; note=a comment\nbackCol=255\n\n[main_position]\nframeX=77\n");
    file.close();
    ASSERT_EQ(OpenProfile()->status(), QSettings::FormatError);

    RecordingNoticeSink sink;
    ScopedNoticeSink scope(&sink);
    ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("Width"), 500);
    ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("Height"), 400);
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0],
              QStringLiteral("設定の保存ファイルに読み込めない行があったため、"
                             "読み込めた内容で書き直しました。\n") +
                  QDir::toNativeSeparators(path) + QStringLiteral("\n見出しの行「") +
                  QString::fromUtf8(QByteArray(c.header).trimmed()) +
                  QStringLiteral("」に閉じ括弧がないため、その後の値 (csv_folder, backCol) "
                                 "は見出し「") +
                  QLatin1String(c.section) + QStringLiteral("」の値として読んでいます。"));
    EXPECT_EQ(ReadProfileCsvFolder(), QLatin1String(c.csvFolder));
    EXPECT_EQ(ProfileGetInt(QStringLiteral("main_position"), QStringLiteral("frameX"), 0), 77);
    EXPECT_EQ(ProfileGetInt(QStringLiteral("main_position"), QStringLiteral("Width"), 0), 500);
  }
}

}  // namespace
}  // namespace qz
