#include "common/profile.h"

#include "common/folders.h"
#include "common/notice.h"
#include "common/safefile.h"
#include "tests/common/home_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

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

}  // namespace
}  // namespace qz
