// The downloaded-data save: prepared values, writer dispatch and the text-export step.

#include "common/modelcode.h"
#include "download/savedata.h"
#include "tests/download/writers_fixture.h"
#include "tests/model/netfixture.h"

#include <QFileInfo>

namespace qz {
namespace {

// A serial of model kModelQz821 that the sample config does not register; the tests below use it
// for the unregistered paths: an empty group name, limits with no flags set, and the text written
// beside the data file.
constexpr std::uint32_t kUnregistered92 = test::Serial(kModelQz821, 0x999);

// A record header with the fields the save reads.
Bytes Header(int kind1, int kind2, int readingBytes, int machineCode = 0x5C) {
  // Starts from 128 zero bytes, so every field the test does not set reads as zero. The name is
  // copied without a terminator and stays terminated only because byte 59 onward is still zero.
  Bytes h(128, 0);
  h[0] = 60;
  // The reading byte count is stored low byte first in bytes 30 and 31: 400 gives 0x90 then 0x01,
  // and bits above 16 are lost.
  h[30] = static_cast<std::uint8_t>(readingBytes);
  h[31] = static_cast<std::uint8_t>(readingBytes >> 8);
  h[34] = 100;
  h[42] = static_cast<std::uint8_t>(kind1);
  h[43] = static_cast<std::uint8_t>(kind2);
  std::memcpy(h.data() + 52, "HDRNAME", 7);
  h[62] = static_cast<std::uint8_t>(machineCode);
  h[117] = 0x11;
  h[119] = 0x22;
  return h;
}

// One half of a download around a given header. Its start of 1'700'000'000 is the start time the
// text request checks, and newest -1 is the time the kdm writer is expected to receive.
DownloadHalf Half(const Bytes &header, std::size_t values) {
  DownloadHalf h;
  h.header = header;
  h.data = test::ToBytes(test::Series(values, 1200, 1));
  h.start = 1'700'000'000;
  h.newest = -1;
  return h;
}

// Writers that note which one was called and keep the values they got.
struct Recorder {
  // Name of the single writer that was called; Note fails the test when a second writer is called
  // in the same save.
  std::string called;
  DownloadSaveValues values;
  std::string comment;
  std::int64_t time = 0;
  // What every data writer returns; the cases set it to false to check that a failing writer fails
  // the whole save.
  bool result = true;
  // Each text request the save made, in order; downloadText answers with textResult and is not
  // counted as a data writer.
  std::vector<DownloadTextRequest> texts;
  bool textResult = true;

  // Each lambda ignores the path and most arguments and reports through Note. Only kdmFile also
  // keeps the comment and time it got, and it passes empty values because it receives none.
  DataFileWriters Writers() {
    DataFileWriters w;
    w.kdwTempHum = [this](const QString &, const DownloadSaveValues &v) {
      return Note("kdwTempHum", v);
    };
    w.kdwIllumUv = [this](const QString &, const DownloadSaveValues &v, int, std::uint16_t,
                          std::uint16_t) { return Note("kdwIllumUv", v); };
    w.kdwIllumUvPair = [this](const QString &, const DownloadSaveValues &v, std::uint16_t,
                              std::uint16_t) { return Note("kdwIllumUvPair", v); };
    w.gh8Scaled = [this](const QString &, const std::string &, const DownloadSaveValues &v,
                         const RemoteUnitInfo &, const std::string &, std::int32_t,
                         std::uint32_t) { return Note("gh8Scaled", v); };
    w.gh8CO2 = [this](const QString &, const Bytes &, const DownloadSaveValues &v, int) {
      return Note("gh8CO2", v);
    };
    w.gh8CO2Pair = [this](const QString &, const Bytes &, const DownloadSaveValues &v) {
      return Note("gh8CO2Pair", v);
    };
    w.kdmFile = [this](const QString &, const Bytes &, const Bytes &, const PrmNetConfig &,
                       std::int64_t t, const std::string &c) {
      comment = c;
      time = t;
      return Note("kdmFile", {});
    };
    w.kdmPairFile = [this](const QString &, const PrmNetConfig &, const Bytes &, const Bytes &,
                           std::int64_t, const Bytes &, const Bytes &,
                           std::int64_t) { return Note("kdmPairFile", {}); };
    w.downloadText = [this](const DownloadTextRequest &r) {
      texts.push_back(r);
      return textResult;
    };
    return w;
  }
  // Records the writer and its values and returns `result`, so the save's outcome is whatever this
  // Recorder was told to return.
  bool Note(const char *name, const DownloadSaveValues &v) {
    EXPECT_TRUE(called.empty()) << "two writers called";
    called = name;
    values = v;
    return result;
  }
};

// Only the first header carries the case's kind, and the second half is always present, so the
// choice rests on kind, model, logger flag and half mode. The path is never opened because every
// writer is recorded.
TEST(SaveDispatch, KindModelFormatAndHalfMode) {
  struct Case {
    int kind;
    int model;
    bool logger;
    int halfMode;
    const char *writer;  // "" = nothing written, result false
  };
  // In these rows a logger save takes a per-kind writer and a non-logger save takes a kdm writer.
  // For kinds 66 and 73, only half mode 2 picks a pair writer: for 66 with logger, mode 2 gives
  // gh8CO2Pair and mode 0 gives gh8CO2. Kinds 80, 0, 127 and 149 write nothing.
  const Case cases[] = {
      {13, 0x5C, true, 2, "kdwTempHum"},
      {208, 0x61, true, 2, "kdwTempHum"},
      {14, 0x60, true, 1, "kdwIllumUv"},
      {209, 0x62, true, 1, "gh8CO2"},
      {13, 0x60, false, 1, "kdmFile"},
      {13, 0x5C, false, 2, "kdmFile"},
      {66, 0x62, true, 2, "gh8CO2Pair"},
      {66, 0x62, true, 0, "gh8CO2"},
      {66, 0x62, false, 2, "kdmPairFile"},
      {66, 0x62, false, 0, "kdmFile"},
      {73, 0x60, true, 2, "kdwIllumUvPair"},
      {85, 0x60, true, 0, "kdwIllumUv"},
      {73, 0x60, false, 2, "kdmPairFile"},
      {85, 0x60, false, 1, "kdmFile"},
      {77, 0x61, true, 2, "gh8Scaled"},
      {78, 0x61, false, 2, "kdmFile"},
      {130, 0x61, true, 2, "gh8Scaled"},
      {146, 0x5C, true, 2, "gh8Scaled"},
      {80, 0x60, true, 0, ""},
      {0, 0x5C, false, 2, ""},
      {127, 0x61, true, 2, ""},
      {149, 0x61, false, 2, ""},
  };
  const PrmNetConfig config = test::SampleConfig();
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kind << " model " << c.model << " logger " << c.logger
                                      << " half " << c.halfMode);
    Recorder rec;
    const DownloadHalf first = Half(Header(c.kind, 0, 8), 4);
    const DownloadHalf second = Half(Header(13, 208, 8), 4);
    const bool ok =
        SaveDownloadedData(QStringLiteral("/nowhere/x"), config, test::Serial(c.model, 0x4321),
                           c.logger, first, &second, c.halfMode, rec.Writers());
    EXPECT_EQ(rec.called, c.writer);
    // The save succeeds exactly when a writer was expected, and the writer's result is true here.
    // The sample config leaves text export off, so no text request is made.
    EXPECT_EQ(ok, *c.writer != '\0');
    EXPECT_TRUE(rec.texts.empty());
    // A failing writer fails the save.
    if (*c.writer) {
      // The same save repeated with a writer that returns false must fail, so a writer's result is
      // not ignored.
      Recorder failing;
      failing.result = false;
      EXPECT_FALSE(SaveDownloadedData(QStringLiteral("/nowhere/x"), config,
                                      test::Serial(c.model, 0x4321), c.logger, first, &second,
                                      c.halfMode, failing.Writers()));
    }
  }
}

// The same interval code reads differently by model: code 200 gives 72 s for 0x61 and 12000 s for
// 0x60, and code 0 gives -128 for 0x61. PrepareDownloadSaveValues must agree with
// IntervalSecondsOfCode even with an empty config.
TEST(SaveValues, IntervalCodes) {
  struct Case {
    int model, code, seconds;
  };
  const Case cases[] = {{0x5C, 0, 30},   {0x60, 0, 30},     {0x62, 0, 30},     {0x5C, 5, 300},
                        {0x61, 0, -128}, {0x61, 1, 60},     {0x61, 127, 7620}, {0x61, 128, 0},
                        {0x61, 200, 72}, {0x60, 200, 12000}};
  for (const Case &c : cases) {
    EXPECT_EQ(IntervalSecondsOfCode(c.model, c.code), c.seconds) << c.model << "/" << c.code;
    Bytes h = Header(13, 208, 4);
    // The interval code sits in header byte 18, which Header leaves at zero.
    h[18] = static_cast<std::uint8_t>(c.code);
    const DownloadSaveValues v =
        PrepareDownloadSaveValues(PrmNetConfig{}, test::Serial(c.model, 1), Half(h, 2), nullptr, 0);
    EXPECT_EQ(v.intervalSeconds, c.seconds);
  }
}

TEST(SaveValues, CountsNamesAndStatus) {
  const PrmNetConfig config = test::SampleConfig();
  Bytes h = Header(73, 85, 40, 0x57);
  h[10] = 2;
  h[11] = 9;
  h[16] = 5;
  // Illuminance/UV unit: four bytes per record in both halves.
  DownloadHalf first = Half(h, 20);
  DownloadHalf second = Half(Header(13, 209, 24), 12);
  // In half mode 2 with four bytes per record, 40 header bytes give 10 records in the first half
  // and 24 bytes give 6 in the second, matching the 20 and 12 readings supplied.
  DownloadSaveValues v = PrepareDownloadSaveValues(config, test::kLight, first, &second, 2);
  EXPECT_EQ(v.sampleCount1, 10);
  EXPECT_EQ(v.sampleCount2, 6);
  EXPECT_EQ(v.unitName, "LIGHT");
  EXPECT_EQ(v.groupName, "OFFICE");
  EXPECT_EQ(v.status1, 0);
  EXPECT_EQ(v.status2, 0xFF);
  EXPECT_EQ(v.status3, 9);
  EXPECT_EQ(v.status4, 0xFF);
  EXPECT_EQ(v.kind2b, 209);
  EXPECT_EQ(v.readings2.size(), 12u);
  EXPECT_EQ(v.machineCode, 0x57);
  EXPECT_EQ(v.lastNumber1, 100);

  // The header claims more readings than arrived: the counts stay within the readings.
  first = Half(Header(13, 208, 400), 10);
  // With 400 bytes claimed but only 10 readings sent, the count is 10 rather than what the header
  // claims.
  v = PrepareDownloadSaveValues(config, test::kRoom, first, nullptr, 2);
  EXPECT_EQ(v.sampleCount1, 10);
  EXPECT_EQ(v.unitName, "ROOM1");

  // CO2 unit: two bytes per reading for its CO2 half, four for its second half alone.
  first = Half(Header(66, 0, 20), 10);
  // The same 20 header bytes give 10 records at two bytes each in mode 0 and 5 records at four
  // bytes each in mode 1.
  EXPECT_EQ(PrepareDownloadSaveValues(config, test::kCo2, first, nullptr, 0).sampleCount1, 10);
  EXPECT_EQ(PrepareDownloadSaveValues(config, test::kCo2, first, nullptr, 1).sampleCount1, 5);
  // The CO2 unit is registered without a name: the header's name is used.
  EXPECT_EQ(PrepareDownloadSaveValues(config, test::kCo2, first, nullptr, 0).unitName, "HDRNAME");
  // A serial missing from the config finds no group, so the group name is empty.
  EXPECT_EQ(PrepareDownloadSaveValues(config, kUnregistered92, first, nullptr, 0).groupName, "");
}

TEST(SaveValues, AbsentSecondHalfIsZerosAndNoReadings) {
  const PrmNetConfig config = test::SampleConfig();
  for (int halfMode : {0, 1}) {
    const DownloadHalf first = Half(Header(73, 85, 8, 0x57), 4);
    const DownloadSaveValues v =
        PrepareDownloadSaveValues(config, test::kLight, first, nullptr, halfMode);
    EXPECT_TRUE(v.readings2.empty());
    EXPECT_EQ(v.sampleCount2, 0);
    EXPECT_EQ(v.lastNumber2, 0);
    EXPECT_EQ(v.kind2a, 0);
    EXPECT_EQ(v.kind2b, 0);
  }
  // Even a pair writer asked for without a second half writes, from nothing, no records.
  QTemporaryDir tmp;
  const DownloadHalf first = Half(Header(66, 0, 8, 0x56), 4);
  // This call passes no Recorder writers, so a real file is written into the temporary folder. In
  // mode 2 with no second half, both the logger (.nbe) and the non-logger (.kdm) save still report
  // success.
  EXPECT_TRUE(SaveDownloadedData(tmp.path() + QStringLiteral("/x.nbe"), config, test::kCo2, true,
                                 first, nullptr, 2));
  EXPECT_TRUE(SaveDownloadedData(tmp.path() + QStringLiteral("/x.kdm"), config, test::kCo2, false,
                                 first, nullptr, 2));
}

// Six limit slots are set in the config, but the save values hold four, so only slots 0 to 3 are
// checked.
TEST(SaveValues, LimitsOfRegisteredAndUnregisteredUnits) {
  PrmNetConfig config = test::SampleConfig();
  config.EditGroups([](std::vector<GroupInfo> &groups) {
    for (auto &g : groups) {
      for (auto &u : g.units) {
        if (u.serial != test::kLight) continue;
        u.lowerOn = {1, 0, 0, 1, 0, 0};
        u.upperOn = {0, 1, 1, 0, 1, 0};
        u.lower = {100, 200, 300, 400, 500, 600};
        u.upper = {110, 210, 310, 410, 510, 610};
      }
    }
  });
  const DownloadHalf first = Half(Header(73, 85, 8), 4);
  DownloadSaveValues v = PrepareDownloadSaveValues(config, test::kLight, first, nullptr, 0);
  EXPECT_EQ(v.lowerSet, (std::array<bool, 4>{true, false, false, true}));
  EXPECT_EQ(v.upperSet, (std::array<bool, 4>{false, true, true, false}));
  EXPECT_EQ(v.lowerLimit[0], 100);
  // Slot 1's lower flag is off, so its limit reads as 0x8000 (-32768) rather than the 200 stored
  // in the config.
  EXPECT_EQ(v.lowerLimit[1], static_cast<std::int16_t>(0x8000));
  EXPECT_EQ(v.upperLimit[2], 310);
  EXPECT_EQ(v.lowerLimit[3], 400);

  // Unregistered illuminance/UV unit: limits from both headers with sentinels; equal limits
  // count as none.
  Bytes h1 = Header(73, 85, 8);
  auto put = [](Bytes &h, int at, unsigned v) {
    h[at] = static_cast<std::uint8_t>(v);
    h[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put(h1, 20, 0xEEEE);  // slot 0: lower is the sentinel, upper set
  put(h1, 22, 5000);
  put(h1, 25, 700);  // slot 1: equal, no limits
  put(h1, 27, 700);
  Bytes h2 = Header(13, 208, 8);
  put(h2, 20, 1100);  // slot 2: both set
  put(h2, 22, 1300);
  put(h2, 25, 0xF060);  // slot 3: lower is the sentinel, upper 11000 too
  put(h2, 27, 11000);
  const DownloadHalf second = Half(h2, 4);
  // With an empty config the unit counts as unregistered. The first header supplies slots 0 and 1
  // and the second header supplies slots 2 and 3, each as a lower and an upper pair read low byte
  // first.
  v = PrepareDownloadSaveValues(PrmNetConfig{}, test::kLight, Half(h1, 4), &second, 2);
  // Slot 0 has only its upper flag because its lower is the sentinel. Slot 1 has neither, since
  // its limits are equal. Slot 2 has both, and slot 3 has neither.
  EXPECT_EQ(v.lowerSet, (std::array<bool, 4>{false, false, true, false}));
  EXPECT_EQ(v.upperSet, (std::array<bool, 4>{true, false, true, false}));
  EXPECT_EQ(v.upperLimit[0], 5000);
  EXPECT_EQ(v.lowerLimit[2], 1100);

  // Other unregistered models take the values but set no flag.
  v = PrepareDownloadSaveValues(PrmNetConfig{}, kUnregistered92, Half(h1, 4), nullptr, 2);
  EXPECT_EQ(v.upperLimit[0], 5000);
  EXPECT_EQ(v.lowerSet, (std::array<bool, 4>{}));
  EXPECT_EQ(v.upperSet, (std::array<bool, 4>{}));
}

TEST(SaveValues, ScalingComment) {
  RemoteUnitInfo unit;
  EXPECT_EQ(ScalingComment(unit), "");
  unit.scale1.inUse = 1;
  const char16_t slope[] = u"0.002", offset[] = u"-1", text[] = u"℃";
  // Copying through std::end includes the char16_t terminator, so each text ends right after the
  // copied characters.
  std::copy(std::begin(slope), std::end(slope), unit.scale1.slopeText.begin());
  std::copy(std::begin(offset), std::end(offset), unit.scale1.offsetText.begin());
  std::copy(std::begin(text), std::end(text), unit.scale1.unitText.begin());
  unit.scale1.digits = 3;
  EXPECT_EQ(ScalingComment(unit), "0.002\n-1\n3\n\x81\x8E\n");
  // A long comment is cut to 63 bytes, never inside a double-byte character.
  std::fill(unit.scale1.unitText.begin(), unit.scale1.unitText.end() - 1, u'℃');
  std::fill(unit.scale1.slopeText.begin(), unit.scale1.slopeText.end() - 1, u'9');
  std::fill(unit.scale1.offsetText.begin(), unit.scale1.offsetText.end() - 1, u'8');
  const std::string cut = ScalingComment(unit);
  // The cut keeps 16 nines, a newline, 16 eights, a newline, "3", a newline and 13 two-byte ℃,
  // which totals 62 bytes. A fourteenth ℃ would reach 64, past the limit of 63.
  EXPECT_EQ(cut.size(), 62u);  // 16 + 1 + 16 + 1 + 2 + 13 x 2
  Recorder rec;
  // Kind 145, with no logger and half mode 0, goes to the kdm writer, which records the comment.
  // The scaled unit's scale1 is replaced first, so the long comment is the one that reaches the
  // writer.
  const DownloadHalf first = Half(Header(145, 0, 4), 2);
  PrmNetConfig config = test::SampleConfig();
  config.EditGroups([&unit](std::vector<GroupInfo> &groups) {
    for (auto &g : groups)
      for (auto &u : g.units)
        if (u.serial == test::kScaled) u.scale1 = unit.scale1;
  });
  EXPECT_TRUE(SaveDownloadedData(QStringLiteral("x"), config, test::kScaled, false, first, nullptr,
                                 0, rec.Writers()));
  EXPECT_EQ(rec.comment, cut);
  EXPECT_EQ(rec.time, -1);  // the newest time widened with its sign
}

TEST(SaveText, AfterAWrittenFileOnlyAndToTheTextFolder) {
  PrmNetConfig config = test::SampleConfig();
  config.GetQZ800Prm()->paramMap["DownloadSaveTextDir"] = TextToItemBytes("/texts");
  const DownloadHalf first = Half(Header(13, 208, 8), 4);

  // The sample config never sets SaveDownloadText, so no text request is made.
  Recorder off;
  EXPECT_TRUE(SaveDownloadedData(QStringLiteral("/d/x.kdw"), config, test::kRoom, true, first,
                                 nullptr, 2, off.Writers()));
  EXPECT_TRUE(off.texts.empty());

  // With "1" a request follows the written file, and the delimiter setting "3" is passed through
  // as the number 3.
  config.GetQZ800Prm()->paramMap["SaveDownloadText"] = TextToItemBytes("1");
  config.GetQZ800Prm()->paramMap["DownloadDelimiter"] = TextToItemBytes("3");
  Recorder on;
  EXPECT_TRUE(SaveDownloadedData(QStringLiteral("/d/x.kdw"), config, test::kRoom, true, first,
                                 nullptr, 2, on.Writers()));
  ASSERT_EQ(on.texts.size(), 1u);
  // For a registered unit the text path is the text folder, then the group, then the unit name,
  // then the data file's own name with its extension unchanged.
  EXPECT_EQ(on.texts[0].path, QStringLiteral("/texts/OFFICE/ROOM1/x.kdw"));
  EXPECT_EQ(on.texts[0].delimiter, 3);
  EXPECT_EQ(on.texts[0].summary1.sampleCount, 4);
  EXPECT_EQ(on.texts[0].summary1.startTime, 1'700'000'000);
  EXPECT_EQ(on.texts[0].dateFormat, QStringLiteral("*Y-*m-*d *H:*i:*s"));

  // Unregistered unit: beside the data file.
  Recorder beside;
  // A unit missing from the config has no group or unit folder, so the text path is the data
  // file's own path.
  EXPECT_TRUE(SaveDownloadedData(QStringLiteral("/d/y.kdw"), config, kUnregistered92, true, first,
                                 nullptr, 2, beside.Writers()));
  ASSERT_EQ(beside.texts.size(), 1u);
  EXPECT_EQ(beside.texts[0].path, QStringLiteral("/d/y.kdw"));

  // Writer failed: no text; text failed: the save fails.
  Recorder failed;
  failed.result = false;
  EXPECT_FALSE(SaveDownloadedData(QStringLiteral("/d/x.kdw"), config, test::kRoom, true, first,
                                  nullptr, 2, failed.Writers()));
  EXPECT_TRUE(failed.texts.empty());
  Recorder textFails;
  textFails.textResult = false;
  EXPECT_FALSE(SaveDownloadedData(QStringLiteral("/d/x.kdw"), config, test::kRoom, true, first,
                                  nullptr, 2, textFails.Writers()));
  // The data writer ran and succeeded, so the failure comes only from the text step.
  EXPECT_EQ(textFails.called, "kdwTempHum");
}

}  // namespace
}  // namespace qz
