// Golden bodies of the current-readings and automatic-download mails, and the attachment lists.

#include "common/clock.h"
#include "common/modelcode.h"
#include "common/notice.h"
#include "common/textconv.h"
#include "monitor/mailbody.h"
#include "monitor/mailjob.h"
#include "tests/monitor/mail_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qz {
namespace {

// The model goes in the bits from 17 up and `low` in the 17 below; Serial(97, 30), for example, is
// 97 << 17 | 30 = 12714014.
constexpr std::uint32_t Serial(int model, std::uint32_t low) {
  return (static_cast<std::uint32_t>(model) << 17) | low;
}

// 2024-05-06 07:08:09 in Tokyo.
constexpr std::int64_t kNow = 1714946889;

// strncpy copies at most 8 bytes and adds no terminator to a name of 8 or more characters; the
// names used here are at most 7. The model is read back from the serial, so it always agrees with
// it.
RemoteUnitInfo Unit(const char *name, std::uint32_t serial, int number, std::uint8_t kind1,
                    std::uint8_t kind2 = 0) {
  RemoteUnitInfo u;
  std::strncpy(u.name.data(), name, 8);
  u.serial = serial;
  u.number = static_cast<std::uint8_t>(number);
  u.kinds = {kind1, kind2, 0, 0};
  u.model = static_cast<std::uint8_t>(ModelCodeOf(serial));
  return u;
}

// remoteCount follows the unit list, cut to 8 bits.
GroupInfo Group(const char *name, std::vector<RemoteUnitInfo> units) {
  GroupInfo g;
  std::strncpy(g.name.data(), name, 8);
  g.units = std::move(units);
  g.remoteCount = static_cast<std::uint8_t>(g.units.size());
  return g;
}

// A number of -1 takes the unit's own number. Any other number marks the reading of another number
// of the same unit, such as 11 or 21 for the companions of units 10 and 20. Mode 1 is the default;
// a reading with mode 0 gets no channels in the body.
CurrentReading Reading(const RemoteUnitInfo &unit, const char *model, int raw1, int raw2,
                       int descriptor, int number = -1) {
  CurrentReading r;
  r.mode = 1;
  r.serial = unit.serial;
  r.number = static_cast<std::uint8_t>(number < 0 ? unit.number : number);
  r.raw1 = static_cast<std::uint16_t>(raw1);
  r.raw2 = static_cast<std::uint16_t>(raw2);
  r.descriptor = static_cast<std::uint8_t>(descriptor);
  r.modelText = QString::fromLatin1(model);
  return r;
}

// The golden texts are written with "\n". They become CRLF before the ANSI conversion, so they
// compare byte for byte with what the mail body writer produces.
QByteArray Ansi(const QString &text) {
  QString crlf = text;
  crlf.replace("\n", "\r\n");
  return QByteArray::fromStdString(WideToAnsi(crlf));
}

class MailBodyTest : public qz::testing::TempHome {
 protected:
  // The test clock is installed after the home, so the body's time line reads kNow. TearDown
  // removes the two in the opposite order.
  void SetUp() override {
    TempHome::SetUp();
    scope_ = std::make_unique<ScopedClock>(&clock_);
  }
  void TearDown() override {
    scope_.reset();
    TempHome::TearDown();
  }

  // The parent serial 0x00A1B2C3 shows as "SN:A1B2C3". An unreadable file gives an empty array,
  // and the comparison then fails.
  QByteArray Body(const PrmNetConfig &settings, const std::vector<CurrentReading> &readings) {
    const QString path = Tmp() + "/cur_body";
    MailJob job(settings);
    EXPECT_TRUE(WriteCurrentReadingsMailBody(job, path, 0x00A1B2C3, readings));
    return test::ReadAll(path);
  }

  TestClock clock_{kNow};
  std::unique_ptr<ScopedClock> scope_;
};

// MISSING has no reading and gets no line. OFF gets none because its mode is 0. The empty LAB
// group keeps only its header.
TEST_F(MailBodyTest, CurrentReadingsBody) {
  const RemoteUnitInfo temp = Unit("TEMP1", Serial(kModelQz821, 1), 1, 13);
  const RemoteUnitInfo th = Unit("TH", Serial(kModelQz826, 2), 2, 13, 208);
  const RemoteUnitInfo empty = Unit("NODATA", Serial(kModelQz821, 3), 3, 13);
  const RemoteUnitInfo missing = Unit("MISSING", Serial(kModelQz821, 4), 4, 13);
  const RemoteUnitInfo off = Unit("OFF", Serial(kModelQz821, 5), 5, 13);
  RemoteUnitInfo lux = Unit("LUX", Serial(kModelQz852, 10), 10, 73, 85);
  const RemoteUnitInfo co2 = Unit("CO2", Serial(kModelQz857, 20), 20, 66, 13);
  const RemoteUnitInfo co2b = Unit("CO2B", Serial(kModelQz857, 22), 22, 66, 13);
  // The interval after "pulse/" is the reading's (code 10: 10 minutes), not the registration's.
  RemoteUnitInfo pulse = Unit("PULSE", Serial(kModelQz828, 30), 30, 77);
  // The registration's 60 plays no part: the expected text shows the reading's code 10 as "10min".
  pulse.interval2 = 60;
  const RemoteUnitInfo other = Unit("PRESS", Serial(kModelQz822, 31), 31, 65);

  PrmNetConfig settings;
  test::SetItem(settings.GetUINF().get(), "NAME", QStringLiteral("本社"));
  settings.AssignGroupList({Group("OFFICE", {temp, th, empty, missing, off}), Group("LAB", {}),
                            Group("LIGHT", {lux, co2, co2b, pulse, other})});

  CurrentReading offReading = Reading(off, "821", 1250, kReadingOneValue, 0x10);
  offReading.mode = 0;
  // Descriptor 0x28 and the format words give the extra channels: word 0 = 2000 shows as Ch5 "2000
  // lxh", and word 5 = 100 as Ch6 "0.100 mW/cm2h".
  CurrentReading luxMain = Reading(lux, "852", 500, 300, 0x28);
  luxMain.format1.words[0] = 2000;
  luxMain.format1.words[5] = 100;
  CurrentReading pulseReading = Reading(pulse, "828", 123, kReadingOneValue, 0x04);
  pulseReading.format1.intervalCode = 10;
  const std::vector<CurrentReading> readings = {
      Reading(temp, "821", 1253, kReadingOneValue, 0x10),
      Reading(th, "826", 0xEEEE, 1555, 0x10),
      Reading(empty, "821", 0xF000, kReadingOneValue, 0x10),
      offReading,
      // The second number of the QZ-852 comes first: its first number's reading still leads.
      Reading(lux, "852", 1200, 0xF000, 0x10, 11),
      luxMain,
      Reading(co2, "857", 0xF005, 0xF000, 0x70),
      Reading(co2, "857", 1000, 0xEEEE, 0x10, 21),
      Reading(co2b, "857", 800, 0xF000, 0x70),
      pulseReading,
      Reading(other, "823", 777, kReadingOneValue, 0x00),
  };

  const QString expected = QStringLiteral(
      "[親機:本社]\n"
      "SN:A1B2C3\n"
      "2024-05-06 07:08:09\n"
      "\n"
      "[子機]\n"
      "<OFFICE>\n"
      "TEMP1  Ch1 25.3 C   \n"
      "TH  Ch1 Sensor Error   Ch2 55.5 %   \n"
      "NODATA  Ch1 No data   \n"
      "<LAB>\n"
      "<LIGHT>\n"
      "LUX  Ch1 5.00 lx   Ch2 0.300 mW/cm2   Ch3 20.0 C   Ch4 No data   Ch5 2000 lxh   "
      "Ch6 0.100 mW/cm2h   \n"
      "CO2  Ch1 N/A   Ch2 0.0 C   Ch3 Sensor Error   \n"
      "CO2B  Ch1 800 ppm   \n"
      "PULSE  Ch1 123 pulse/10min   \n"
      "PRESS  Ch1 777   \n"
      "\n"
      "End of mail\n");
  const QByteArray body = Body(settings, readings);
  EXPECT_EQ(body, Ansi(expected));
}

TEST_F(MailBodyTest, FahrenheitAndCompanionErrors) {
  const RemoteUnitInfo th = Unit("TH", Serial(kModelQz826, 2), 2, 13, 208);
  const RemoteUnitInfo co2 = Unit("CO2", Serial(kModelQz857, 20), 20, 66, 13);
  PrmNetConfig settings;
  test::SetItem(settings.GetUINF().get(), "UNITS", "1");
  settings.AssignGroupList({Group("G", {th, co2})});
  const std::vector<CurrentReading> readings = {
      Reading(th, "826", 1253, 0xF000, 0x10),
      Reading(co2, "857", 800, 0xF000, 0x70),
      Reading(co2, "857", 0xF000, 1400, 0x10, 21),
  };
  EXPECT_EQ(CurrentReadingsMailLine(settings, th, readings),
            QStringLiteral("TH  Ch1 77.5 F   Ch2 No data   "));
  EXPECT_EQ(CurrentReadingsMailLine(settings, co2, readings),
            QStringLiteral("CO2  Ch1 800 ppm   Ch2 No data   Ch3 40.0 %   "));
}

// A reading only from the companion number gives an empty line. The unit's own reading alone lists
// just its own channels.
TEST_F(MailBodyTest, TwoNumberUnitWithoutItsFirstNumberGetsNoLine) {
  const RemoteUnitInfo lux = Unit("LUX", Serial(kModelQz852, 10), 10, 73, 85);
  PrmNetConfig settings;
  settings.AssignGroupList({Group("G", {lux})});
  EXPECT_EQ(CurrentReadingsMailLine(settings, lux, {Reading(lux, "852", 1200, 1300, 0x10, 11)}),
            QString());
  // Without its companion only the unit's own channels are listed.
  EXPECT_EQ(CurrentReadingsMailLine(settings, lux, {Reading(lux, "852", 500, 300, 0x28)}),
            QStringLiteral("LUX  Ch1 5.00 lx   Ch2 0.300 mW/cm2"));
}

TEST_F(MailBodyTest, PulseIntervalIsTheOneTheReadingGives) {
  // Model code 97 is passed directly as a number instead of one of the named models.
  RemoteUnitInfo pulse = Unit("PULSE", Serial(97, 30), 30, 77);
  pulse.interval2 = 0;  // the registration's second interval plays no part
  PrmNetConfig settings;
  settings.AssignGroupList({Group("G", {pulse})});
  // The reading's code as the current-readings document reads it: 1 to 127 minutes, any other
  // code c is c - 128 seconds.
  const struct {
    std::uint8_t code;
    const char *text;
  } cases[] = {{10, "10min"}, {0x85, "5sec"}, {200, "1min 12sec"}, {0, "-128sec"}};
  // Code 0x85 = 133 gives 133 - 128 = 5 seconds. Code 200 gives 72 seconds, shown as "1min 12sec".
  // Code 0 falls outside 1 to 127, so it gives -128sec.
  for (const auto &c : cases) {
    CurrentReading r = Reading(pulse, "828", 123, kReadingOneValue, 0x04);
    r.format1.intervalCode = c.code;
    EXPECT_EQ(
        CurrentReadingsMailLine(settings, pulse, {r}),
        QStringLiteral("PULSE  Ch1 123 pulse/") + QLatin1String(c.text) + QStringLiteral("   "))
        << static_cast<int>(c.code);
  }
}

// The automatic-download body is the file name, a blank line and the end line. A folder that does
// not exist makes the write fail.
TEST_F(MailBodyTest, AutoDownloadBody) {
  const QString path = Tmp() + "/adl_body";
  ASSERT_TRUE(WriteAutoDlMailBody(path, QStringLiteral("本社_20240506.qzd")));
  EXPECT_EQ(test::ReadAll(path), Ansi(QStringLiteral("本社_20240506.qzd\n\nEnd of mail\n")));
  EXPECT_FALSE(WriteAutoDlMailBody(Tmp() + "/no/such/folder/adl_body", "x"));
}

// An empty path is refused. An empty list writes an empty file. Each path ends with a line break,
// which the ANSI file holds as CRLF.
TEST_F(MailBodyTest, MailLines) {
  const QString path = Tmp() + "/adl_attach";
  EXPECT_FALSE(WriteMailLines(QString(), {"a"}));
  ASSERT_TRUE(WriteMailLines(path, {}));
  EXPECT_EQ(test::ReadAll(path), QByteArray());
  ASSERT_TRUE(WriteMailLines(path, {"/data/本社/a.xml", "/data/b.xml"}));
  EXPECT_EQ(test::ReadAll(path), Ansi(QStringLiteral("/data/本社/a.xml\n/data/b.xml\n")));

  // A path the ANSI file cannot hold would name another file: refused, with the path and the
  // reason in the message window, and the list there before stays.
  RecordingNoticeSink notices;
  ScopedNoticeSink scope(&notices);
  // The whole write is refused, not just the one path, so the file keeps both earlier lines.
  // Exactly one notice is recorded.
  EXPECT_FALSE(WriteMailLines(path, {"/data/b.xml", "/data/Ä😀/c.xml"}));
  EXPECT_EQ(test::ReadAll(path), Ansi(QStringLiteral("/data/本社/a.xml\n/data/b.xml\n")));
  ASSERT_EQ(notices.texts.size(), 1u);
  EXPECT_TRUE(notices.texts[0].contains(QStringLiteral("/data/Ä😀/c.xml")));
  EXPECT_TRUE(notices.texts[0].contains(QStringLiteral("(Ä 😀)")));
}

// An unwritable body path fails even with no readings at all.
TEST_F(MailBodyTest, BodyFileThatCannotBeWritten) {
  MailJob job{PrmNetConfig()};
  EXPECT_FALSE(WriteCurrentReadingsMailBody(job, Tmp() + "/no/such/folder/cur_body", 1, {}));
}

}  // namespace
}  // namespace qz
