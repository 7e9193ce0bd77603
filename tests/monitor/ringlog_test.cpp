/*
 * Exercises a log of fixed-size binary records and the alarm log that formats such records into
 * export lines. RingLog loads whole 128-byte records from its file and ignores a trailing partial
 * record; Add caps the length and Save replaces the file or leaves it untouched. A path that
 * exists but cannot be read is never saved over. AlarmLog tests read the eight quoted fields of
 * FormatRecord and check the monthly text file that Add appends to. ScopedWriteFaults stands in
 * for full disks and unreadable files without touching real permissions.
 */
#include "common/ringlog.h"
#include "monitor/alarmlog.h"

#include "common/clock.h"
#include "common/profile.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "model/chkindvalue.h"
#include "platform/usbconv.h"
#include "protocol/cmdbase.h"
#include "tests/common/home_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace qz {
namespace {

// Stores n little-endian in the first four bytes and sets the last byte, so every record is
// distinct and NumberOf gives n back; for example, 3000 (0x0BB8) becomes bytes B8 0B 00 00.
RingRecord Numbered(std::uint32_t n) {
  RingRecord r{};
  for (int i = 0; i < 4; ++i) r[i] = static_cast<std::uint8_t>(n >> (8 * i));
  r[127] = 0x5A;
  return r;
}

std::uint32_t NumberOf(const RingRecord &r) {
  // The top byte is widened to 32 bits before the shift, because an int promoted from a byte of
  // 0x80 or more would overflow when shifted by 24.
  return r[0] | (r[1] << 8) | (r[2] << 16) | (static_cast<std::uint32_t>(r[3]) << 24);
}

// Builds a log file of records numbered 0 to count-1, followed by strayBytes filler bytes;
// FileOf(10, 5) is 10 × 128 + 5 = 1285 bytes.
QByteArray FileOf(std::uint32_t count, int strayBytes = 0) {
  QByteArray bytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    const RingRecord r = Numbered(i);
    bytes.append(reinterpret_cast<const char *>(r.data()), kRingRecordSize);
  }
  bytes.append(QByteArray(strayBytes, '\x77'));
  return bytes;
}

bool WriteFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  // True only when the file opened and every byte was written.
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString &path) {
  QFile f(path);
  // An unreadable or missing file reads as empty, the same as a file of zero bytes.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(RingLogTest, AdditionKeepsAtMostTheLimitButNeverShrinksALongerLog) {
  struct Case {
    std::uint32_t records;
    std::size_t after;
    std::uint32_t oldest;
  };
  // From an empty file, one Add leaves one record. 2999 grows to 3000 and keeps record 0 first. At
  // exactly 3000, record 0 is dropped, so record 1 is oldest. A 3100-record log keeps its length
  // and drops only its oldest record.
  const Case cases[] = {{0, 1, 99999}, {2999, 3000, 0}, {3000, 3000, 1}, {3100, 3100, 1}};
  QTemporaryDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.records);
    // Each case uses its own file in the shared temporary folder, so no case sees another's
    // records.
    const QString path = dir.filePath(QStringLiteral("r%1.lg").arg(c.records));
    ASSERT_TRUE(WriteFile(path, FileOf(c.records)));
    RingLog log(path);
    // A file that exists but holds no records still loads successfully.
    ASSERT_TRUE(log.Load());
    EXPECT_EQ(log.Records().size(), c.records);
    log.Add(Numbered(99999));
    ASSERT_EQ(log.Records().size(), c.after);
    EXPECT_EQ(NumberOf(log.Records().front()), c.oldest);
    EXPECT_EQ(NumberOf(log.Records().back()), 99999u);
  }
}

TEST(RingLogTest, StrayBytesAreIgnoredAndTheSaveWritesWholeRecords) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("alarm.lg"));
  // 3000 records plus 100 stray bytes, which is less than one record, so Load must drop them.
  ASSERT_TRUE(WriteFile(path, FileOf(3000, 100)));
  RingLog log(path);
  ASSERT_TRUE(log.Load());
  EXPECT_EQ(log.Records().size(), 3000u);
  ASSERT_TRUE(log.Save());
  const QByteArray saved = ReadFile(path);
  // 3000 × 128 = 384000: only whole records are written back.
  EXPECT_EQ(saved.size(), 384000);
  EXPECT_EQ(saved, FileOf(3000));
  // No path + ".tmp" file is left behind after a successful save.
  EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tmp")));
}

TEST(RingLogTest, MissingFileLoadsEmptyAndASaveStartsIt) {
  QTemporaryDir dir;
  RingLog log(dir.filePath(QStringLiteral("none.lg")));
  EXPECT_FALSE(log.Load());
  EXPECT_TRUE(log.Records().empty());
  EXPECT_TRUE(log.Save());
  // The save succeeds even with no records.
  EXPECT_EQ(ReadFile(log.Path()).size(), 0);
}

TEST(RingLogTest, FailedSaveLeavesTheOldFileAsItWas) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("log"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString path = folder + QStringLiteral("/alarm.lg");
  // The 5 stray bytes make the old file differ from anything Save would write, so an unchanged
  // file proves that no rewrite happened.
  const QByteArray old = FileOf(10, 5);
  ASSERT_TRUE(WriteFile(path, old));
  RingLog log(path);
  ASSERT_TRUE(log.Load());
  // A record added in memory gives Save something new to write.
  log.Add(Numbered(7));

  // Root ignores file permission bits, so the read-only-folder case runs only for other users.
  if (geteuid() != 0) {
    // A folder the program may not write to.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_FALSE(log.Save());
    // Write permission is given back so the folder can be checked and removed afterwards.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(ReadFile(path), old);
  }
  // A full disk (this holds even for root), wherever the write stops.
  for (std::int64_t room : {0, 128, 1000}) {
    // The disk has room for 0, 128 or 1000 bytes. A write fails before the first record, after
    // exactly one record, or inside the eighth record (1000 = 7 × 128 + 104).
    ScopedWriteFaults full({room, {}});
    EXPECT_FALSE(log.Save());
    EXPECT_EQ(ReadFile(path), old);
  }
}

// What is at the log's path decides whether it may be saved over: a log that is there but cannot
// be read keeps its file as it is, whatever the records in memory.
TEST(RingLogTest, ALogThatIsThereButUnreadableIsNeverSavedOver) {
  enum class At { kNothing, kFile, kUnreadableFile, kFolder };
  struct Case {
    const char *name;
    At at;
    bool loaded;
    bool unreadable;
  };
  // For each kind of path: whether Load should succeed and whether the log should count as
  // unreadable. Only a missing path is neither loaded nor unreadable, so a save may create it.
  const Case cases[] = {
      {"nothing", At::kNothing, false, false},
      {"a readable file", At::kFile, true, false},
      {"a file that cannot be read", At::kUnreadableFile, false, true},
      {"a folder of that name", At::kFolder, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("autodl.lg"));
    const QByteArray old = FileOf(3);
    if (c.at == At::kFile || c.at == At::kUnreadableFile) {
      ASSERT_TRUE(WriteFile(path, old));
    }
    if (c.at == At::kFolder) {
      ASSERT_TRUE(QDir().mkpath(path));
    }
    WriteFaults faults;
    // The fault hook reports only this path as unreadable. The file itself stays readable for the
    // later checks.
    if (c.at == At::kUnreadableFile)
      faults.unreadable = [path](const QString &p) { return p == path; };
    RingLog log(path);
    {
      // The seam covers only Load, so the saves and the reload below see the real file.
      ScopedWriteFaults seam(faults);
      EXPECT_EQ(log.Load(), c.loaded);
    }
    EXPECT_EQ(log.Loaded(), c.loaded);
    EXPECT_EQ(log.Unreadable(), c.unreadable);
    log.Add(Numbered(42));
    // The save is refused exactly when the path was unreadable.
    EXPECT_EQ(log.Save(), !c.unreadable);
    if (c.at == At::kFolder) {
      EXPECT_TRUE(QFileInfo(path).isDir());
    } else if (c.at == At::kUnreadableFile) {
      EXPECT_EQ(ReadFile(path), old);
    } else {
      const QByteArray saved = ReadFile(path);
      ASSERT_EQ(saved.size() % kRingRecordSize, 0);
      // The last record of FileOf(43) is Numbered(42), the record just added.
      EXPECT_EQ(saved.right(kRingRecordSize), FileOf(43).right(kRingRecordSize));
    }
    // Only the unreadable cases go on to check recovery.
    if (!c.unreadable) continue;
    // Once it can be read again, the next load reads it and a save goes through.
    if (c.at == At::kFolder) {
      // The folder is replaced by a readable log file of the same name.
      ASSERT_TRUE(QDir(path).removeRecursively());
      ASSERT_TRUE(WriteFile(path, old));
    }
    EXPECT_TRUE(log.Load());
    EXPECT_FALSE(log.Unreadable());
    log.Add(Numbered(42));
    EXPECT_TRUE(log.Save());
    // Three old records plus one added gives 4 × 128 = 512 bytes. The earlier in-memory
    // Numbered(42) is gone, so Load replaced the records rather than adding to them.
    EXPECT_EQ(ReadFile(path).size(), old.size() + static_cast<qsizetype>(kRingRecordSize));
  }
}

// ---------------------------------------------------------------------------------------------

// The smallest raw illuminance value that converts to 10000 lx or more.
std::uint16_t FirstIlluminanceRawFrom10000Lux() {
  // Starts at the raw value for 9000 lx and moves up one raw step at a time, converting under
  // channel kind 73, the kind the illuminance cases use.
  std::uint16_t raw = IllumiToRaw(9000);
  while (ConvertRawToValue(raw, 73) < 10000) ++raw;
  return raw;
}

class AlarmLogTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // The base unit's name is stored as ANSI bytes in the settings, as the formatter reads it.
    config_.GetUINF()->paramMap["NAME"] = TextToItemBytes(WideToAnsi(QStringLiteral("親機A")));
    log_ = std::make_unique<AlarmLog>(Tmp() + QStringLiteral("/alarm.lg"));
    // Tests that change config_ call SetConfig again afterwards.
    log_->SetConfig(config_);
  }

  AlarmLogRecord Record(int kind, int chKind, std::uint16_t raw) const {
    AlarmLogRecord r;
    r.time = 1'714'521'600;  // 2024-05-01 09:00:00 in Tokyo
    r.kind = static_cast<std::uint16_t>(kind);
    r.channel = 1;
    r.chKind = static_cast<std::uint8_t>(chKind);
    r.raw = raw;
    r.baseName = WideToAnsi(QStringLiteral("親機A"));
    r.groupName = "GrpA";
    r.unitName = WideToAnsi(QStringLiteral("子機1"));
    r.intervalByte = 10;
    return r;
  }

  // The eight fields of the export line.
  QStringList Fields(const AlarmLogRecord &r) const {
    // Mode 1 with separator setting 1 gives tab-separated quoted fields. The first quote and the
    // closing quote with CR LF are stripped, then the line is split on quote-tab-quote:
    // "\"a\"\t\"b\"\r\n" gives a and b.
    QString line = log_->FormatRecord(r, 1, 1);
    EXPECT_TRUE(line.endsWith(QStringLiteral("\"\r\n")));
    line.chop(3);
    line.remove(0, 1);
    return line.split(QStringLiteral("\"\t\""));
  }

  PrmNetConfig config_;
  std::unique_ptr<AlarmLog> log_;
};

TEST_F(AlarmLogTest, ValueAndUnitTextsByKindChannelKindAndRawValue) {
  struct Case {
    const char *what;
    int kind;
    int chKind;
    std::uint16_t raw;
    QString value;
    QString unit;
    // Only the pulse cases set a descriptor; every other case leaves it 0.
    std::uint8_t descriptor = 0;
  };
  const Case cases[] = {
      {"temperature", 1, 13, 1250, " 25.0", "℃"},
      {"temperature, no data", 1, 13, 0xF000, "", "℃"},
      {"battery on a temperature channel", 3, 13, 1250, "", ""},
      {"battery on kind 14", 3, 14, 1250, "1250", ""},
      {"recovery on kind 14", 2, 14, 0xFFFF, "65535", ""},
      {"humidity 208", 1, 208, 1555, "55", "%"},
      {"humidity 209", 1, 209, 1555, " 55.5", "%"},
      {"humidity out of range", 1, 208, 2500, "", "%"},
      {"CO2 error", 1, 66, 0xF005, "N/A", ""},
      {"CO2 no data", 1, 66, 0xF000, "", "ppm"},
      {"illuminance from 10000 lx", 1, 73, FirstIlluminanceRawFrom10000Lux(), "10.00", "Klx"},
      {"illuminance below 10000 lx", 1, 73,
       static_cast<std::uint16_t>(FirstIlluminanceRawFrom10000Lux() - 1), "9999.36", "lx"},
      {"illuminance out of range", 1, 73, 60000, "", ""},
      {"illuminance, battery", 3, 73, IllumiToRaw(10000), "", ""},
      {"integrated illuminance", 9, 80, IntegIlmToRaw(20000), "20.00", "Klxh"},
      {"integrated illuminance as a limit warning", 1, 80, IntegIlmToRaw(20000), "", ""},
      {"pulse, falling edge", 1, 77, 12, "立ち下がり", "イベント", 0x24},
      {"pulse, rising edge", 1, 77, 12, "立ち上がり", "イベント", 0x34},
      {"pulse count", 1, 77, 12, "12", "pulse/10min", 0x04},
      {"pulse, recovery", 2, 77, 12, "", "", 0x04},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AlarmLogRecord r = Record(c.kind, c.chKind, c.raw);
    r.descriptor = c.descriptor;
    const QStringList f = Fields(r);
    ASSERT_EQ(f.size(), 8);
    // Field 5 is the value text and field 6 its unit.
    EXPECT_EQ(f[5], c.value);
    EXPECT_EQ(f[6], c.unit);
  }
}

TEST_F(AlarmLogTest, FahrenheitFollowsTheUnitsSetting) {
  // UNITS "1" switches temperatures to Fahrenheit: raw 1250 shows as 25.0 °C by default and here
  // as 25 × 9/5 + 32 = 77.0.
  config_.GetUINF()->paramMap["UNITS"] = TextToItemBytes("1");
  log_->SetConfig(config_);
  const QStringList f = Fields(Record(1, 13, 1250));
  EXPECT_EQ(f[5], QStringLiteral(" 77.0"));
  EXPECT_EQ(f[6], QStringLiteral("ﾟF"));
}

TEST_F(AlarmLogTest, TimeNamesKindAndMailResult) {
  AlarmLogRecord r = Record(1, 13, 1250);
  r.channel = 2;
  r.mailResult = -3;
  QStringList f = Fields(r);
  EXPECT_EQ(f[0], QStringLiteral("2024-05-01 09:00:00"));
  EXPECT_EQ(f[1], QStringLiteral("子機1"));
  EXPECT_EQ(f[2], QStringLiteral("GrpA"));
  EXPECT_EQ(f[3], QStringLiteral("親機A"));
  EXPECT_EQ(f[4], QStringLiteral("上下限値警報(Ch.2)"));
  EXPECT_EQ(f[7], QStringLiteral(" (E-mail送信失敗) mail_err= -3"));

  struct MailCase {
    std::int8_t result;
    bool shown;
  };
  // Of these results, only -1 and -128 add mail text; -5, 0 and 1 leave field 7 empty.
  for (const MailCase &m : {MailCase{-5, false}, MailCase{0, false}, MailCase{1, false},
                            MailCase{-1, true}, MailCase{-128, true}}) {
    r.mailResult = m.result;
    EXPECT_EQ(!Fields(r)[7].isEmpty(), m.shown) << int(m.result);
  }

  // The earlier-mark for limit, sensor and integrated warnings of unknown moment only.
  r.pastFlag = 1;
  EXPECT_EQ(Fields(r)[0], QStringLiteral("2024-05-01 09:00:00(以前)"));
  // A battery warning drops the earlier-mark even though pastFlag is still set.
  r.kind = kWarnBatteryLow;
  EXPECT_EQ(Fields(r)[0], QStringLiteral("2024-05-01 09:00:00"));
  EXPECT_EQ(Fields(r)[4], QStringLiteral("電池警報"));
  // A kind with no name leaves the kind field empty.
  r.kind = 12;
  EXPECT_EQ(Fields(r)[4], QString());

  // The date format from the settings replaces the default one; the record time gives 01/05/2024
  // 09:00.
  config_.GetQZ800Prm()->paramMap["DateTimeFormat"] = TextToItemBytes("*d/*m/*Y *H:*i");
  log_->SetConfig(config_);
  EXPECT_EQ(Fields(r)[0], QStringLiteral("01/05/2024 09:00"));
}

TEST_F(AlarmLogTest, LineFormsAndSeparators) {
  AlarmLogRecord r = Record(7, 13, 1250);
  // Mode 0 gives one plain text line, with the unit name in brackets and the group and base names
  // in parentheses.
  EXPECT_EQ(log_->FormatRecord(r, 0, 0),
            QStringLiteral("2024-05-01 09:00:00  [子機1]  (GrpA)  (親機A)  無線通信エラー      "));
  // Mode 2 gives the header line of the export, with field titles instead of values.
  EXPECT_EQ(
      log_->FormatRecord(r, 2, 0),
      QStringLiteral("\"時刻\",\"子機名\",\"グループ名\",\"親機名\",\"警報種別\",\"素データ\","
                     "\"単位\",\"\"\r\n"));
  const struct {
    int setting;
    QChar c;
  } seps[] = {{0, ','}, {1, '\t'}, {2, ' '}, {3, ';'}, {7, ','}, {-1, ','}};
  for (const auto &s : seps) {
    const QString line = log_->FormatRecord(r, 1, s.setting);
    // Eight quoted fields give seven quote-separator-quote joins.
    EXPECT_EQ(line.count(QStringLiteral("\"") + s.c + QStringLiteral("\"")), 7) << s.setting;
  }
}

// Names come from the settings file: a line break cannot split a record of the text copy, and
// a double quote cannot end its field.
TEST_F(AlarmLogTest, NamesWithLineBreaksAndQuotesStayInTheirFields) {
  AlarmLogRecord r = Record(7, 13, 1250);
  r.unitName = "A\r\nB";
  r.groupName = "G\"1";
  r.baseName = "x\ty\x7f";
  const QString line = log_->FormatRecord(r, 1, 0);
  EXPECT_TRUE(line.startsWith(
      QStringLiteral("\"2024-05-01 09:00:00\",\"A__B\",\"G\"\"1\",\"x_y_\",\"無線通信エラー\"")))
      << line.toStdString();
  // The only line feed left is the one that ends the line.
  EXPECT_EQ(line.count(QLatin1Char('\n')), 1);
  // Add appends to the monthly warning file, so its folder must exist first.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(MonthlyLogFileName(true)).absolutePath()));
  log_->Add(r);
  EXPECT_EQ(ReadFile(MonthlyLogFileName(true)).count('\n'), 1);
}

TEST_F(AlarmLogTest, AddAppendsTheExportLineToTheMonthOfAdding) {
  const QString textFolder = Tmp() + QStringLiteral("/texts");
  ASSERT_TRUE(QDir().mkpath(textFolder));
  ProfileWriteString(QLatin1String(kProfileTSave), QStringLiteral("AutoLogText"), textFolder);
  // Setting 3 makes the appended lines use semicolons.
  ProfileWriteInt(QLatin1String(kProfileTSave), QStringLiteral("CsvSepLogAuto"), 3);
  TestClock clock(1'714'521'600 + 3600);  // May 2024 in Tokyo
  ScopedClock scope(&clock);
  EXPECT_EQ(MonthlyLogFileName(true), textFolder + QStringLiteral("/log_warning_2024_05(May).txt"));
  EXPECT_EQ(MonthlyLogFileName(false), textFolder + QStringLiteral("/log_autodl_2024_05(May).txt"));

  AlarmLogRecord april = Record(3, 13, 1250);
  // An April record still goes into the May file, because the month is taken from the clock at the
  // time of adding.
  april.time = 1'713'000'000;  // April 2024
  log_->Add(april);
  log_->Add(Record(8, 13, 1250));
  EXPECT_EQ(log_->Size(), 2u);
  // Add writes only the text copy; the binary log is written by Save.
  EXPECT_FALSE(QFile::exists(log_->Path()));  // the binary file waits for Save
  const QByteArray text = ReadFile(MonthlyLogFileName(true));
  const std::string expected =
      WideToAnsi(log_->FormatRecord(april, 1, 3) + log_->FormatRecord(Record(8, 13, 1250), 1, 3));
  EXPECT_EQ(text.toStdString(), expected);
  EXPECT_EQ(text.count("\r\n"), 2);
  EXPECT_TRUE(text.contains(';'));

  ASSERT_TRUE(log_->Save());
  AlarmLog again(log_->Path());
  // Constructing with a path loads it, with no separate Load call.
  EXPECT_TRUE(again.Loaded());
  ASSERT_EQ(again.Size(), 2u);
  EXPECT_EQ(again.RecordAt(0), april);
  // Two records of 128 bytes each make 256 bytes.
  EXPECT_EQ(ReadFile(log_->Path()).size(), 256);
}

TEST_F(AlarmLogTest, DefaultFileLiesInTheLogFolderOfTheRoot) {
  const QString root = Tmp() + QStringLiteral("/root");
  ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath), root);
  // The default file is log/alarm.lg under the root folder named in the settings.
  EXPECT_EQ(AlarmLog::DefaultPath(), root + QStringLiteral("/log/alarm.lg"));
  AlarmLog missing;
  // A default-constructed log with nothing to read starts empty and not loaded.
  EXPECT_FALSE(missing.Loaded());
  EXPECT_EQ(missing.Size(), 0u);
}

}  // namespace
}  // namespace qz
