#include "common/profile.h"

#include "common/folders.h"
#include "common/notice.h"
#include "common/privatefolder.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "tests/common/file_helpers.h"
#include "tests/common/home_fixture.h"
#include "tests/common/test_users.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace qz {
namespace {

constexpr int kDesktopWidth = 1920;
constexpr int kDesktopHeight = 1080;

class Profile : public testing::TempHome {};

TEST_F(Profile, AbsentValuesGiveTheirDefaults) {
  const WindowPos pos = ReadProfileMainWindowPos(kDesktopWidth, kDesktopHeight);
  EXPECT_EQ(pos.x, 30);
  EXPECT_EQ(pos.y, 30);
  EXPECT_EQ(pos.width, 830);
  EXPECT_EQ(pos.height, 530);

  const ColumnWidths widths = ReadProfileColumnWidths();
  EXPECT_EQ(widths.first, (std::array<int, 4>{128, 128, 128, 128}));
  EXPECT_EQ(widths.second, (std::array<int, 4>{300, 300, 300, 300}));

  const MonitorColors colors = ReadProfileMonitorColors();
  EXPECT_EQ(colors.background, 0xFFFFFFu);
  EXPECT_EQ(colors.line1, 0x804000u);
  EXPECT_EQ(colors.line2, 0x0000FFu);
  EXPECT_EQ(colors.scale, 0xC0C0C0u);
  EXPECT_EQ(colors.scaleText, 0x303030u);

  const WarnSoundSettings sound = ReadProfileWarnSound();
  EXPECT_EQ(sound.soundOn, 0);
  EXPECT_EQ(sound.specifyFile, 0);
  EXPECT_TRUE(sound.file.isEmpty());
  EXPECT_EQ(sound.playInterval, 10);

  const IntegWarnState integ = ReadProfileIntegWarnState(0x00BC1234);
  EXPECT_EQ(integ.flagIllum, 0);
  EXPECT_EQ(integ.flagUv, 0);
  EXPECT_EQ(integ.valueIllum, 0);
  EXPECT_EQ(integ.valueUv, 0);

  EXPECT_EQ(ReadProfileCsvFolder(), Product() + QStringLiteral("/csv"));
  EXPECT_EQ(GetAutoLogTextFolder(), Product() + QStringLiteral("/log_auto_save"));

  // The folder defaults follow a changed root.
  ProfileWriteString(QStringLiteral("Settings"), QStringLiteral("root_path"),
                     QStringLiteral("/data/qz"));
  EXPECT_EQ(ReadProfileCsvFolder(), QStringLiteral("/data/qz/csv"));
  EXPECT_EQ(GetAutoLogTextFolder(), QStringLiteral("/data/qz/log_auto_save"));
}

TEST_F(Profile, WrittenValuesReadBack) {
  WriteProfileMainWindowPos({100, 120, 900, 700});
  const WindowPos read = ReadProfileMainWindowPos(kDesktopWidth, kDesktopHeight);
  EXPECT_EQ(read.x, 100);
  EXPECT_EQ(read.y, 120);
  EXPECT_EQ(read.width, 900);
  EXPECT_EQ(read.height, 700);

  const ColumnWidths widths{{11, 50, 60, 70}, {80, 90, 100, 11}};
  WriteProfileColumnWidths(widths);
  const ColumnWidths widthsBack = ReadProfileColumnWidths();
  EXPECT_EQ(widthsBack.first, widths.first);
  EXPECT_EQ(widthsBack.second, widths.second);

  WriteProfileMonitorColors({0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F});
  const MonitorColors back = ReadProfileMonitorColors();
  EXPECT_EQ(back.background, 0x010203u);
  EXPECT_EQ(back.line1, 0x040506u);
  EXPECT_EQ(back.line2, 0x070809u);
  EXPECT_EQ(back.scale, 0x0A0B0Cu);
  EXPECT_EQ(back.scaleText, 0x0D0E0Fu);

  const QString file = QStringLiteral("/home/u/警報.wav");
  WriteProfileWarnSound({1, 1, file, 30});
  const WarnSoundSettings sound = ReadProfileWarnSound();
  EXPECT_EQ(sound.soundOn, 1);
  EXPECT_EQ(sound.specifyFile, 1);
  EXPECT_EQ(sound.file, file);
  EXPECT_EQ(sound.playInterval, 30);

  WriteProfileIntegWarnState(0x00BC1234, {1, 0, 0xFFFF, 1234});
  const IntegWarnState integ = ReadProfileIntegWarnState(0x00BC1234);
  EXPECT_EQ(integ.flagIllum, 1);
  EXPECT_EQ(integ.flagUv, 0);
  EXPECT_EQ(integ.valueIllum, 0xFFFF);
  EXPECT_EQ(integ.valueUv, 1234);

  const QString csv = QStringLiteral("/mnt/csv");
  WriteProfileCsvFolder(csv);
  EXPECT_EQ(ReadProfileCsvFolder(), csv);
}

TEST_F(Profile, ReadingCorrectsPositionsAndWidths) {
  ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("frameX"), -32000);
  ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("frameY"), 2000);
  ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("Width"), 160);
  ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("Height"), 24);
  const WindowPos pos = ReadProfileMainWindowPos(kDesktopWidth, kDesktopHeight);
  EXPECT_EQ(pos.x, 16);
  EXPECT_EQ(pos.y, 16);
  EXPECT_EQ(pos.width, 800);
  EXPECT_EQ(pos.height, 600);

  ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("grp2_w"), 5);
  ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("base1_w"), 10);
  ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("rly1_w"), 240);
  ColumnWidths widths = ReadProfileColumnWidths();
  EXPECT_EQ(widths.second[1], 300);
  EXPECT_EQ(widths.first[0], 128);
  EXPECT_EQ(widths.first[2], 240);

  // Widths of 0 or less are not written.
  const std::array<int, 4> zeros{0, -1, 0, 0};
  WriteProfileColumnWidths({zeros, zeros});
  widths = ReadProfileColumnWidths();
  EXPECT_EQ(widths.first[2], 240);
  EXPECT_EQ(ProfileGetInt(QStringLiteral("main_position"), QStringLiteral("grp2_w"), -1), 5);
}

TEST_F(Profile, StoredUnderTheCompanyAndProductWithOneGroupPerSection) {
  WriteProfileIntegWarnState(0xAB, {1, 1, 2, 2});
  ProfileWriteString(QStringLiteral("Settings"), QStringLiteral("root_path"), QStringLiteral("/r"));

  const QString path =
      ProfileDir() + QStringLiteral("/QUORVEL CORPORATION/QZ-800C for Windows.conf");
  ASSERT_TRUE(QFileInfo(path).isFile());
  QSettings stored(path, QSettings::IniFormat);
  EXPECT_EQ(stored.value(QStringLiteral("CamuWarn_000000AB/val_Uv")).toInt(), 2);
  EXPECT_EQ(stored.value(QStringLiteral("Settings/root_path")).toString(), QStringLiteral("/r"));

  ProfileRemoveSection(QStringLiteral("CamuWarn_000000AB"));
  EXPECT_EQ(ReadProfileIntegWarnState(0xAB).valueUv, 0);
}

TEST_F(Profile, NarrowFieldsKeepTheLowBits) {
  ProfileWriteInt(QStringLiteral("CamuWarn_00000001"), QStringLiteral("val_Ill"), 0x12345);
  ProfileWriteInt(QStringLiteral("CamuWarn_00000001"), QStringLiteral("flg_Uv"), 0x101);
  const IntegWarnState integ = ReadProfileIntegWarnState(1);
  EXPECT_EQ(integ.valueIllum, 0x2345);
  EXPECT_EQ(integ.flagUv, 1);
  // A value that is not a number reads as the default.
  ProfileWriteString(QStringLiteral("WarnSoundSettings"), QStringLiteral("PlayInterval"),
                     QStringLiteral("often"));
  EXPECT_EQ(ReadProfileWarnSound().playInterval, 10);
}

// A batch shares one handle for its reads: its own writes are still seen at once, and a change
// made by another program is seen once the batch has ended.
TEST_F(Profile, ABatchOfReadsSeesItsOwnWritesAndOtherChangesAfterIt) {
  const QString section = QStringLiteral("Monitoring_Settings");
  const QString key = QStringLiteral("graph_data_term");
  ProfileWriteInt(section, key, 12);
  {
    ProfileReadBatch batch;
    EXPECT_EQ(ProfileGetInt(section, key, -1), 12);
    ProfileWriteInt(section, key, 24);
    EXPECT_EQ(ProfileGetInt(section, key, -1), 24);
    {
      ProfileReadBatch inner;
      EXPECT_EQ(ProfileGetInt(section, key, -1), 24);
    }
    EXPECT_EQ(ReadProfileCsvFolder(), Product() + QStringLiteral("/csv"));
    ProfileWriteString(QStringLiteral("Settings"), QStringLiteral("root_path"),
                       QStringLiteral("/ours"));
    EXPECT_EQ(GetRootFolder(), QStringLiteral("/ours"));
    EXPECT_EQ(ReadProfileCsvFolder(), QStringLiteral("/ours/csv"));
    // Another program's edit, a few bytes longer than what the batch read.
    QSettings other(OpenProfile()->fileName(), QSettings::IniFormat);
    other.setValue(section + QLatin1Char('/') + key, 480);
    other.setValue(QStringLiteral("Settings/root_path"), QStringLiteral("/elsewhere"));
    other.sync();
    ASSERT_EQ(other.status(), QSettings::NoError);
  }
  EXPECT_EQ(ProfileGetInt(section, key, -1), 480);
  EXPECT_EQ(ReadProfileCsvFolder(), QStringLiteral("/elsewhere/csv"));
}

// What a batch read is forgotten at its end: a later batch sees what another program changed
// in between, in values read from the profile and in values made from it (the root folder).
TEST_F(Profile, ALaterBatchSeesChangesMadeAfterAnEarlierOne) {
  const QString section = QStringLiteral("Monitoring_Settings");
  const QString key = QStringLiteral("graph_data_term");
  ProfileWriteInt(section, key, 12);
  {
    ProfileReadBatch batch;
    EXPECT_EQ(ProfileGetInt(section, key, -1), 12);
    EXPECT_EQ(ReadProfileCsvFolder(), Product() + QStringLiteral("/csv"));
  }
  {
    QSettings other(OpenProfile()->fileName(), QSettings::IniFormat);
    other.setValue(section + QLatin1Char('/') + key, 480);
    other.setValue(QStringLiteral("Settings/root_path"), QStringLiteral("/elsewhere"));
    other.sync();
    ASSERT_EQ(other.status(), QSettings::NoError);
  }
  ProfileReadBatch batch;
  EXPECT_EQ(ProfileGetInt(section, key, -1), 480);
  EXPECT_EQ(ReadProfileCsvFolder(), QStringLiteral("/elsewhere/csv"));
}

QByteArray ReadProfileFile() {
  QFile file(OpenProfile()->fileName());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A full disk wherever the write stops: the profile keeps what it held (Qt alone would leave it
// empty), nothing of the attempt is left beside it, and the failure is reported.
TEST_F(Profile, AFullDiskKeepsTheProfileAndIsReported) {
  ProfileWriteString(QStringLiteral("Settings"), QStringLiteral("root_path"),
                     QStringLiteral("/data/qz"));
  ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("frameX"), 77);
  const QByteArray before = ReadProfileFile();
  ASSERT_FALSE(before.isEmpty());
  const QString folder = QFileInfo(OpenProfile()->fileName()).absolutePath();
  const QStringList entries =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  // The copy, its read-back and the profile itself each take about the file's size.
  const std::int64_t size = before.size();
  for (const std::int64_t space :
       {std::int64_t{0}, size / 2, size + 10, 2 * size + 20, 3 * size + 20}) {
    SCOPED_TRACE(space);
    RecordingNoticeSink sink;
    ScopedNoticeSink scope(&sink);
    {
      ScopedWriteFaults faults(WriteFaults{space, {}});
      ProfileWriteString(QStringLiteral("WarnSoundSettings"), QStringLiteral("specifiedFile"),
                         QString(200, QLatin1Char('w')));
    }
    EXPECT_EQ(ReadProfileFile(), before);
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_TRUE(sink.texts[0].contains(QDir::toNativeSeparators(OpenProfile()->fileName())))
        << sink.texts[0].toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              entries);
    EXPECT_EQ(ProfileGetInt(QStringLiteral("main_position"), QStringLiteral("frameX"), 0), 77);
  }
  // With room again the value is written and read back, beside the ones before.
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  ProfileWriteString(QStringLiteral("WarnSoundSettings"), QStringLiteral("specifiedFile"),
                     QStringLiteral("alarm.wav"));
  ProfileRemoveSection(QStringLiteral("main_position"));
  EXPECT_TRUE(sink.texts.empty());
  EXPECT_EQ(ProfileGetString(QStringLiteral("WarnSoundSettings"), QStringLiteral("specifiedFile"),
                             QString()),
            QStringLiteral("alarm.wav"));
  EXPECT_EQ(ProfileGetString(QStringLiteral("Settings"), QStringLiteral("root_path"), QString()),
            QStringLiteral("/data/qz"));
  EXPECT_EQ(ProfileGetInt(QStringLiteral("main_position"), QStringLiteral("frameX"), 0), 0);

  // A copy that a kill left goes; a folder of the user's stays.
  ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral(".profile-Ab12Cd/x")));
  ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral(".profile-mine")));
  EXPECT_EQ(RemoveStaleProfileCopies(), 1);
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/.profile-Ab12Cd")));
  EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/.profile-mine")));
}

// One line that Qt cannot parse (here an unterminated section header) does not block later
// changes: the first change rewrites the profile whole, says so once, and every later change
// is saved as usual.
TEST_F(Profile, AnUnparsableLineIsReportedOnceAndDoesNotBlockLaterChanges) {
  ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("frameX"), 77);
  const QString path = OpenProfile()->fileName();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("[broken\nkey=1\n");
  file.close();
  ASSERT_EQ(OpenProfile()->status(), QSettings::FormatError);
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  for (int width : {500, 600, 700}) {
    ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("Width"), width);
    EXPECT_EQ(ProfileGetInt(QStringLiteral("main_position"), QStringLiteral("Width"), 0), width);
  }
  ProfileWriteString(QStringLiteral("WarnSoundSettings"), QStringLiteral("specifiedFile"),
                     QStringLiteral("alarm.wav"));
  EXPECT_EQ(ProfileGetString(QStringLiteral("WarnSoundSettings"), QStringLiteral("specifiedFile"),
                             QString()),
            QStringLiteral("alarm.wav"));
  EXPECT_EQ(ProfileGetInt(QStringLiteral("main_position"), QStringLiteral("frameX"), 0), 77);
  EXPECT_EQ(OpenProfile()->status(), QSettings::NoError);
  EXPECT_EQ(sink.texts,
            std::vector<QString>{QStringLiteral("設定の保存ファイルに読み込めない行があったため、"
                                                "読み込めた内容で書き直しました。\n") +
                                 QDir::toNativeSeparators(path) +
                                 QStringLiteral("\n見出しの行「[broken」に閉じ括弧がないため、"
                                                "その後の値 (key) は見出し「broken」の値として"
                                                "読んでいます。")});
}

QByteArray FileBytes(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `text` as the whole profile, after a first value has made it.
QString WriteProfileText(const QByteArray &text) {
  ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("frameX"), 77);
  const QString path = OpenProfile()->fileName();
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  return path;
}

QString UnclosedNotice(const QString &line, const QString &keys, const QString &section) {
  return QStringLiteral("見出しの行「") + line +
         QStringLiteral("」に閉じ括弧がないため、その後の値 (") + keys +
         QStringLiteral(") は見出し「") + section + QStringLiteral("」の値として読んでいます。");
}

// The values after a header without its closing bracket stop applying where they were meant to
// as soon as the program reads the profile: the start names them, once; the rewrite at the first
// change then says only that it rewrote the profile.
TEST_F(Profile, AnUnclosedHeaderIsNamedOnceAtTheStart) {
  const QString path = WriteProfileText(
      "[Settings]\nroot_path=/data\n[Monitoring_Settings\ncsv_folder=/data/mine\nbackCol=255\n"
      "[main_position]\nframeX=77\n[Empty header\n");
  RecordingNoticeSink sink;
  ScopedNoticeSink scope(&sink);
  SayUnclosedProfileHeadersAtStart();
  SayUnclosedProfileHeadersAtStart();
  const QString unclosed =
      UnclosedNotice(QStringLiteral("[Monitoring_Settings"), QStringLiteral("csv_folder, backCol"),
                     QStringLiteral("Monitoring_Settings"));
  EXPECT_EQ(sink.texts, std::vector<QString>{unclosed});

  ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("Width"), 500);
  ASSERT_EQ(sink.texts.size(), 2u);
  EXPECT_EQ(sink.texts[1], QStringLiteral("設定の保存ファイルに読み込めない行があったため、"
                                          "読み込めた内容で書き直しました。\n") +
                               QDir::toNativeSeparators(path));
  // A profile without such a header is not named.
  SayUnclosedProfileHeadersAtStart();
  EXPECT_EQ(sink.texts.size(), 2u);
}

// A notice quotes a profile in part only: a header line of 10 MB (its section name as long), or a
// thousand values after a header, come to a few lines, at the start and at the rewrite alike.
TEST_F(Profile, ANoticeQuotesTheProfileInPartOnly) {
  QByteArray manyKeys = "[Settings]\nroot_path=/data\n[Broken\n";
  for (int i = 0; i < 1000; ++i) manyKeys += "key" + QByteArray::number(i) + "=1\n";
  struct Case {
    const char *what;
    QByteArray text;
    QString notice;
  };
  const Case cases[] = {
      {"a header of 10 MB",
       "[Settings]\nroot_path=/data\n[" + QByteArray(10 << 20, 'x') + "\nkey=1\n",
       UnclosedNotice(QStringLiteral("[") + QString(63, QLatin1Char('x')) + QStringLiteral("…"),
                      QStringLiteral("key"), QString(64, QLatin1Char('x')) + QStringLiteral("…"))},
      {"a thousand values", manyKeys,
       UnclosedNotice(QStringLiteral("[Broken"),
                      QStringLiteral("key0, key1, key2, key3, key4, key5, key6, key7, …"),
                      QStringLiteral("Broken"))},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A home of its own for each run: nothing said yet of its profile.
    for (const bool atStart : {true, false}) {
      const QString home = Tmp() + QStringLiteral("/home%1").arg(++n);
      SetHome(home);
      QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + "/profile");
      const QString path = WriteProfileText(c.text);
      RecordingNoticeSink sink;
      ScopedNoticeSink scope(&sink);
      if (atStart) {
        SayUnclosedProfileHeadersAtStart();
        EXPECT_EQ(sink.texts, std::vector<QString>{c.notice});
        continue;
      }
      ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("Width"), 500);
      EXPECT_EQ(sink.texts, std::vector<QString>{
                                QStringLiteral("設定の保存ファイルに読み込めない行があったため、"
                                               "読み込めた内容で書き直しました。\n") +
                                QDir::toNativeSeparators(path) + QLatin1Char('\n') + c.notice});
      EXPECT_EQ(ProfileGetInt(QStringLiteral("main_position"), QStringLiteral("Width"), 0), 500);
    }
  }
}

// A lock of a change that cannot be made fails the change at once (it does not wait as for a
// lock another program holds), keeps the profile and names the lock with what stands in its
// way; the next change after the obstacle has gone is saved.
TEST_F(Profile, ALockThatCannotBeMadeFailsAtOnceAndIsNamed) {
  struct Case {
    const char *what;
    StrId why;
  };
  const Case cases[] = {
      {"a folder in its place", StrId::kProfileLockFolderInPlace},
      {"a link in its place", StrId::kProfileLockOtherInPlace},
      {"a folder that cannot be written", StrId::kProfileLockFolderReadOnly},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    ProfileWriteInt(QStringLiteral("Mine"), QStringLiteral("before"), n);
    const QString key = QStringLiteral("changed%1").arg(n);
    const QString path = OpenProfile()->fileName();
    const QString lock = path + QStringLiteral(".lock");
    const QString folder = QFileInfo(path).absolutePath();
    if (c.why == StrId::kProfileLockFolderInPlace) {
      ASSERT_TRUE(QDir().mkpath(lock));
    }
    if (c.why == StrId::kProfileLockOtherInPlace) {
      ASSERT_TRUE(QFile::link(Tmp() + QStringLiteral("/nowhere"), lock));
    }
    if (c.why == StrId::kProfileLockFolderReadOnly) {
      if (::geteuid() == 0) continue;  // root writes there anyway
      ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    const QByteArray before = FileBytes(path);
    RecordingNoticeSink sink;
    ScopedNoticeSink scope(&sink);
    QElapsedTimer timer;
    timer.start();
    ProfileWriteInt(QStringLiteral("Mine"), key, 1);
    // Far below the wait for a lock another program holds.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(sink.texts,
              std::vector<QString>{
                  QStringLiteral("設定の保存ファイルのロック「") + QDir::toNativeSeparators(lock) +
                  QStringLiteral("」を作れないため、設定を保存できませんでした。") +
                  LoadResString(c.why)});
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(FileBytes(path), before);
    EXPECT_EQ(ProfileGetInt(QStringLiteral("Mine"), key, 0), 0);

    if (QFileInfo(lock).isDir()) {
      ASSERT_TRUE(QDir(lock).removeRecursively());
    } else {
      ASSERT_TRUE(QFile::remove(lock));
    }
    ProfileWriteInt(QStringLiteral("Mine"), key, 2);
    EXPECT_EQ(ProfileGetInt(QStringLiteral("Mine"), key, 0), 2);
    EXPECT_EQ(sink.texts.size(), 1u);
  }
}

// The start judges the profile before anything reads it. One of the user's own is made theirs
// alone (its folder too); what is not the user's own regular file (a link, a folder, a FIFO,
// another user's file) is neither read nor written in the run: its values are not taken, a
// change keeps nothing and leaves it byte for byte, and the refusal names it.
TEST_F(Profile, AProfileThatIsNotTheUsersOwnFileIsNeitherReadNorWritten) {
  const QString path = ProfilePath();
  EXPECT_EQ(path, OpenProfile()->fileName());
  const QString folder = QFileInfo(path).absolutePath();
  const QByteArray theirs = "[Settings]\ndecode_key1=TheirKeyOne123\ndecode_key2=TheirKeyTwo\n";
  const QString elsewhere = Tmp() + QStringLiteral("/elsewhere.conf");
  const std::optional<test::TestUser> other = test::FindTestUser("qz800test2");
  struct Case {
    const char *what;
    std::function<void()> plant;
    ProfileState state;
    StrId reason;  // why a refused one is refused
    bool needsUsers = false;
  };
  const Case cases[] = {
      {"the user's own, 0664",
       [&] {
         test::Write(path, theirs);
         test::SetMode(path, 0664);
       },
       ProfileState::kUsable, StrId::kPathOtherOwner},
      {"none yet", [] {}, ProfileState::kUsable, StrId::kPathOtherOwner},
      {"a link to a profile",
       [&] {
         test::Write(elsewhere, theirs);
         ASSERT_TRUE(QFile::link(elsewhere, path));
       },
       ProfileState::kLink, StrId::kPathIsLink},
      {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(path)); }, ProfileState::kNotFile,
       StrId::kPathNotFile},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
       ProfileState::kNotFile, StrId::kPathNotFile},
      {"another user's, renamed over it",
       [&] {
         test::Write(path, theirs);
         test::SetMode(path, 0600);
         test::GiveTo(path, *other);
       },
       ProfileState::kOtherOwner, StrId::kPathOtherOwner, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsUsers && !other) {
      std::printf("skipped \"%s\": needs root and the user qz800test2 (scripts/setup)\n", c.what);
      continue;
    }
    QDir(path).removeRecursively();
    QFile::remove(path);
    QFile::remove(elsewhere);
    ASSERT_TRUE(QDir().mkpath(folder));
    test::SetMode(folder, 0775);
    c.plant();
    const mode_t mode = test::ModeOf(path);
    EXPECT_EQ(CheckProfileAtStart(), c.state);
    // Its folder is the user's alone to write into, whatever was in it.
    EXPECT_EQ(test::ModeOf(folder), 0755u);
    const QString key1 =
        ProfileGetString(QStringLiteral("Settings"), QStringLiteral("decode_key1"), QString());
    {
      // A change of a refused profile keeps nothing and says nothing: the start named it.
      RecordingNoticeSink sink;
      ScopedNoticeSink scope(&sink);
      ProfileWriteString(QStringLiteral("Settings"), QStringLiteral("decode_key1"),
                         QStringLiteral("Qz800Key1Abc234"));
      EXPECT_EQ(sink.texts, std::vector<QString>{});
    }
    if (c.state == ProfileState::kUsable) {
      EXPECT_EQ(ProfileRefusal(), QString());
      EXPECT_EQ(key1, mode == 0664u ? QStringLiteral("TheirKeyOne123") : QString());
      EXPECT_EQ(test::ModeOf(path), 0600u);
      EXPECT_EQ(
          ProfileGetString(QStringLiteral("Settings"), QStringLiteral("decode_key1"), QString()),
          QStringLiteral("Qz800Key1Abc234"));
    } else {
      EXPECT_EQ(key1, QString());
      EXPECT_EQ(ProfileRefusal(),
                FillResText(StrId::kProfileRefused,
                            {QDir::toNativeSeparators(path), LoadResString(c.reason)}));
      EXPECT_EQ(test::ModeOf(path), mode);
      if (QFileInfo(path).isFile() && !QFileInfo(path).isSymLink()) {
        EXPECT_EQ(test::Read(path), theirs);
      }
      if (c.state == ProfileState::kLink) {
        EXPECT_EQ(test::Read(elsewhere), theirs);
      }
      EXPECT_EQ(
          ProfileGetString(QStringLiteral("Settings"), QStringLiteral("decode_key1"), QString()),
          QString());
    }
    ForgetProfileCheck();
  }
  QDir(path).removeRecursively();
  QFile::remove(path);
}

}  // namespace
}  // namespace qz
