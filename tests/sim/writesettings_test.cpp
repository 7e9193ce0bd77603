/*
 * Checks that a scenario's base unit and its network convert to the registration model PrmBase. It
 * then checks that the settings file written from that model, plain or enciphered with two keys,
 * loads back to the same network. Data flows from ScenarioToPrm into WriteSettingsFile and back
 * through LoadPrmFile, and ExpectSameNetwork compares the serial, the name and the registrations.
 * Refusal cases cover flipped bytes, a cut file, wrong keys and scenarios the registration data
 * cannot hold; in each, the target must stay unchanged. The program tests run the simulator
 * executable under a private XDG config home, and it takes its keys from arguments or from its
 * profile.
 */
#include "common/resstring.h"
#include "model/prmbase.h"
#include "model/regcodec.h"
#include "model/settingsfile.h"
#include "sim/scenario.h"
#include "sim/scenario_prm.h"
#include "tests/model/regfixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <string>

namespace qz::sim {
namespace {

using test::ExpectSameRegistrations;

// Keys of the tests only.
const SettingsFileKeys kKeys{"Tk7Q2m9X4b8R1zA", "qwErtyUiop"};

// A failed load is recorded as a test failure, but the partly filled scenario is still returned.
Scenario Sample() {
  Scenario scenario;
  std::string error;
  EXPECT_TRUE(LoadScenario(QZ_SAMPLE_SCENARIO, scenario, error)) << error;
  return scenario;
}

// When the file cannot be opened, the failure is recorded and empty bytes are returned.
Bytes ReadBytes(const QString &path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  const QByteArray data = f.readAll();
  return Bytes(data.begin(), data.end());
}

void WriteBytes(const QString &path, const Bytes &bytes) {
  QFile f(path);
  // Truncate ensures that a shorter file fully replaces a longer one.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size()));
}

std::string Item(const PrmBase &prm, const std::string &key) {
  Bytes value;
  // Returns "<absent>" when the lookup fails, so a missing item never compares equal to an empty
  // one. Otherwise the text runs up to the first zero byte.
  if (LookupItem(key, prm.GetUINF().get(), value) != 0) return "<absent>";
  return std::string(value.begin(), std::find(value.begin(), value.end(), 0));
}

// The network model of a settings file and the base unit's serial and name equal the
// expected set's.
void ExpectSameNetwork(const PrmBase &expected, const PrmBase &loaded) {
  EXPECT_EQ(Item(expected, "SER"), Item(loaded, "SER"));
  EXPECT_EQ(Item(expected, "NAME"), Item(loaded, "NAME"));
  ExpectSameRegistrations(expected, loaded);
}

class WriteSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    std::string error;
    // A serial of 0 picks the base that the first test expects, 009A0001.
    ASSERT_TRUE(ScenarioToPrm(Sample(), 0, prm_, error)) << error;
  }
  QString Path(const char *name) const { return dir_.filePath(QString::fromUtf8(name)); }

  QTemporaryDir dir_;
  PrmBase prm_;
};

TEST_F(WriteSettingsTest, SampleScenarioGivesItsNetwork) {
  EXPECT_EQ(Item(prm_, "SER"), "009A0001");
  EXPECT_EQ(Item(prm_, "NAME"), "009A0001");

  ASSERT_EQ(prm_.groups.size(), 2u);
  EXPECT_EQ(prm_.groups[0].name, "LAB");
  EXPECT_EQ(prm_.groups[1].name, "OFFICE");
  EXPECT_EQ(GroupIdOf(prm_.groups[1]), (GroupId{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(prm_.groups[1].channel, 1);
  EXPECT_EQ(prm_.groups[0].channel, 2);

  ASSERT_EQ(prm_.relays.size(), 1u);
  EXPECT_EQ(prm_.relays[0].serial, 0x009A1001u);
  EXPECT_EQ(prm_.relays[0].group.name, "OFFICE");
  EXPECT_EQ(prm_.relays[0].number, 1);
  EXPECT_EQ(prm_.relays[0].route, 0);

  ASSERT_EQ(prm_.remoteUnits.size(), 4u);
  const RegRemoteUnit &pulse = prm_.remoteUnits[0];
  EXPECT_EQ(pulse.serial, 0x00C20004u);
  EXPECT_EQ(pulse.groupName, "LAB");
  EXPECT_EQ(pulse.name, "PULSE");
  EXPECT_EQ(pulse.sensorType, 0xA5);
  EXPECT_EQ(pulse.kinds[0], 77);
  // It counts over an interval, as every pulse unit does: its readings show as "pulse/1min".
  EXPECT_EQ(pulse.interval2, 60);

  const RegRemoteUnit &room = prm_.remoteUnits[1];
  EXPECT_EQ(room.serial, 0x00B80001u);
  EXPECT_EQ(room.number, 1);
  EXPECT_EQ(room.recordInterval, 60);
  EXPECT_EQ(room.kinds[0], 13);
  EXPECT_EQ(room.kinds[1], 0);  // a QZ-821: one temperature channel
  EXPECT_EQ(room.channel, 1);
  EXPECT_EQ(MakeGroupId(room.groupIdLow, room.groupIdHigh), GroupIdOf(prm_.groups[1]));

  // A two-number unit occupies numbers 2 and 3.
  const RegRemoteUnit &light = prm_.remoteUnits[2];
  EXPECT_EQ(light.serial, 0x00C00002u);
  // A two-number unit packs its first number plus 256 times its second: 2 + 256 × 3 = 770.
  EXPECT_EQ(light.number, 2 + 256 * 3);
  EXPECT_EQ(light.recordInterval, 600);
  EXPECT_EQ((std::array<std::int32_t, 6>{73, 85, 13, 208, 329, 341}), light.kinds);

  const RegRemoteUnit &store = prm_.remoteUnits[3];
  EXPECT_EQ(store.name, "STORE");
  EXPECT_EQ(store.number, 5);
  EXPECT_EQ(store.route, 1);
  EXPECT_EQ(store.recordInterval, 300);
}

TEST_F(WriteSettingsTest, EncipheredFileLoadsLikeThePlainOne) {
  // The plain file is written with empty keys and the flag false; the enciphered file with the
  // test keys and true.
  ASSERT_EQ(WriteSettingsFile(Path("plain.dat"), prm_, {}, false), kSettingsWriteOk);
  ASSERT_EQ(WriteSettingsFile(Path("enc.dat"), prm_, kKeys, true), kSettingsWriteOk);
  const Bytes plainBytes = ReadBytes(Path("plain.dat"));
  const Bytes encBytes = ReadBytes(Path("enc.dat"));
  // IsPlainXmlStart is what tells an unenciphered file apart.
  EXPECT_TRUE(IsPlainXmlStart(plainBytes));
  EXPECT_FALSE(IsPlainXmlStart(encBytes));

  PrmBase plain;
  PrmBase enc;
  ASSERT_TRUE(LoadPrmFile(Path("plain.dat"), plain, {}));
  ASSERT_TRUE(LoadPrmFile(Path("enc.dat"), enc, kKeys));
  ExpectSameNetwork(plain, enc);
  // And both hold the scenario's network as it was built.
  ExpectSameNetwork(prm_, enc);
}

TEST_F(WriteSettingsTest, ChangedOrWronglyKeyedFileIsRefused) {
  ASSERT_EQ(WriteSettingsFile(Path("enc.dat"), prm_, kKeys, true), kSettingsWriteOk);
  const Bytes good = ReadBytes(Path("enc.dat"));
  ASSERT_GT(good.size(), 60u);

  PrmBase kept;
  ASSERT_TRUE(LoadPrmFile(Path("enc.dat"), kept, kKeys));
  // Flips the low bit at four places: byte 10, byte 40, the middle byte and the last byte. Every
  // copy must be refused, and target, which starts as a copy of a good load, must come out
  // unchanged.
  for (std::size_t at : {std::size_t{10}, std::size_t{40}, good.size() / 2, good.size() - 1}) {
    SCOPED_TRACE(at);
    Bytes bad = good;
    bad[at] ^= 0x01;
    WriteBytes(Path("bad.dat"), bad);
    PrmBase target = kept;
    EXPECT_FALSE(LoadPrmFile(Path("bad.dat"), target, kKeys));
    ExpectSameNetwork(kept, target);
  }
  // A file one byte short is refused. So are a key2 that differs only in the case of its last
  // letter, and empty keys. target starts empty and must stay empty through all three.
  Bytes cut(good.begin(), good.end() - 1);
  WriteBytes(Path("bad.dat"), cut);
  PrmBase target;
  EXPECT_FALSE(LoadPrmFile(Path("bad.dat"), target, kKeys));
  EXPECT_FALSE(LoadPrmFile(Path("enc.dat"), target, SettingsFileKeys{kKeys.key1, "qwErtyUioP"}));
  EXPECT_FALSE(LoadPrmFile(Path("enc.dat"), target, SettingsFileKeys{}));
  EXPECT_TRUE(target.groups.empty());
}

TEST(ScenarioToPrmTest, RefusesNetworksTheRegistrationDataCannotHold) {
  const std::string head = "[base]\nserial = 009A0001\n[group]\nname = G\nch = 1\n";
  const std::string unit = "[unit]\ngroup = G\nnumber = 1\n";
  struct Case {
    const char *what;
    std::string text;
    const char *message;
    // A change the scenario reader would not let through.
    std::function<void(Scenario &)> change = {};
  };
  const Case cases[] = {
      {"undeclared group of a unit", head + "[unit]\ngroup = H\nserial = 00B80001\n", "\"H\""},
      {"undeclared group of a relay", head + "[relay]\ngroup = X\nnumber = 1\nserial = 009A1001\n",
       "\"X\""},
      {"model without a record", head + unit + "serial = 00B80001\n", "model code 77",
       [](Scenario &s) { s.bases[0].units[0].serial = 0x009A0009; }},
      {"two groups of one name", head + "[group]\nname = G\nch = 2\n", "declared twice"},
      {"group name too long", head, "longer than 8",
       [](Scenario &s) { s.bases[0].groups[0].name = "①②③④⑤"; }},
      {"unit name too long", head + unit + "serial = 00B80001\n", "longer than 8",
       [](Scenario &s) { s.bases[0].units[0].name = "ABCDEFGHI"; }},
      {"two-number unit at 255", head + unit + "serial = 00C00002\nnumber = 255\n", "out of range"},
      // Names are CP932 in the registration data: one it cannot hold is refused, not stored
      // with "?" in place of its characters.
      {"unit name outside CP932", head + unit + "serial = 00B80001\nname = Ä😀\n",
       "unit 00B80001: name \"Ä😀\" has characters that the settings file's code page (CP932) "
       "cannot hold: Ä 😀"},
      {"group name outside CP932", "[base]\nserial = 009A0001\n[group]\nname = Grüße\nch = 1\n",
       "group name \"Grüße\" has characters that the settings file's code page (CP932) cannot "
       "hold: ü ß"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario(c.text, scenario, error)) << error;
    if (c.change) c.change(scenario);
    PrmBase prm;
    // The serial 0x1234 is preset so that a refusal can be seen to leave the serial as "00001234"
    // and add no groups.
    prm.SetBaseSerial(0x1234);
    EXPECT_FALSE(ScenarioToPrm(scenario, 0, prm, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(Item(prm, "SER"), "00001234");
    EXPECT_TRUE(prm.groups.empty());
  }
}

TEST(ScenarioToPrmTest, PicksTheBaseUnitBySerial) {
  PrmBase prm;
  std::string error;
  // A nonzero serial selects that base. The second sample base registers no groups.
  ASSERT_TRUE(ScenarioToPrm(Sample(), 0x009A0002, prm, error)) << error;
  EXPECT_EQ(Item(prm, "SER"), "009A0002");
  EXPECT_TRUE(prm.groups.empty());
  // An unknown serial is refused, and the error message names it.
  EXPECT_FALSE(ScenarioToPrm(Sample(), 0x12345678, prm, error));
  EXPECT_NE(error.find("12345678"), std::string::npos) << error;
}

TEST(ScenarioToPrmTest, UnitFieldsSurviveTheSettingsFile) {
  // One unit of every record kind, with limits and intervals set.
  const std::string text =
      "[base]\nserial = 009A0001\n[group]\nname = G\nch = 3\nid = 1122334455667788\n"
      "[unit]\ngroup = G\nserial = 00B80001\nnumber = 1\nname = T\nlimits = 900, 1300, 0, 800\n"
      "judge = 2, -98\ninterval2 = 5\n"
      "[unit]\ngroup = G\nserial = 00C00002\nnumber = 2\nkinds2 = 13, 208\nlimits = 0, 5, 6, 0\n"
      "[unit]\ngroup = G\nserial = 00C20004\nnumber = 4\nkinds = 146, 0\ninterval2 = -126\n"
      "judge = 10, 0\nlimits = 100, 200, 0, 0\n"
      "[unit]\ngroup = G\nserial = 00C40005\nnumber = 5\nkinds = 66, 0\nkinds2 = 13, 208\n"
      "limits = 400, 2000, 1, 2\njudge = 3, 4\n";
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(text, scenario, error)) << error;
  PrmBase prm;
  ASSERT_TRUE(ScenarioToPrm(scenario, 0, prm, error)) << error;
  ASSERT_EQ(prm.remoteUnits.size(), 4u);

  const RegRemoteUnit &t = prm.remoteUnits[0];
  EXPECT_EQ(t.limits[0].lower, 900);
  EXPECT_EQ(t.limits[0].upper, 1300);
  // judge = 2 becomes 120 seconds.
  EXPECT_EQ(t.limits[0].judgeTime, 120);  // two minutes
  EXPECT_TRUE(t.limits[0].lowerOn && t.limits[0].upperOn);
  EXPECT_FALSE(t.limits[1].lowerOn);
  EXPECT_TRUE(t.limits[1].upperOn);
  // -98 as a byte is 256 - 98 = 158, which is 0x9E.
  EXPECT_EQ(t.limits[1].judgeTime, 30);  // 0x9E: 30 seconds
  EXPECT_EQ(t.interval2, 5);
  EXPECT_EQ(t.warningsOn, 1);
  EXPECT_EQ(prm.remoteUnits[2].sensorType, 0xA4);
  // interval2 = -126 is 256 - 126 = 130 as a byte, which is 0x82.
  EXPECT_EQ(prm.remoteUnits[2].interval2, 2);  // 0x82: 2 seconds
  // A unit with kinds2 at number 5 also takes number 6: 5 + 256 × 6 = 1541.
  EXPECT_EQ(prm.remoteUnits[3].number, 5 + 256 * 6);
  EXPECT_EQ(prm.remoteUnits[3].kinds[2], 208);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(WriteSettingsFile(dir.filePath("s.dat"), prm, kKeys, true), kSettingsWriteOk);
  PrmBase loaded;
  ASSERT_TRUE(LoadPrmFile(dir.filePath("s.dat"), loaded, kKeys));
  ExpectSameNetwork(prm, loaded);
}

// ---- Through the program ----

struct RunResult {
  // Stays -1 when the process fails to start or to finish in time; Run sets -2 when it crashes.
  int exitCode = -1;
  std::string err;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir().mkpath(ConfigHome()));
  }
  QString Path(const char *name) const { return dir_.filePath(QString::fromUtf8(name)); }
  // The program's profile lives here, away from the user's own.
  QString ConfigHome() const { return dir_.filePath("config"); }

  void SetProfileKeys(const SettingsFileKeys &keys) {
    // The profile path is built from the same resource strings that name the product.
    const QString file = ConfigHome() + "/" + LoadResString(StrId::kCompanyName) + "/" +
                         LoadResString(StrId::kProductTitle) + ".conf";
    QSettings profile(file, QSettings::IniFormat);
    profile.setValue(QString(kSettingsKeyGroup) + "/" + kSettingsKey1Name,
                     QString::fromStdString(keys.key1));
    profile.setValue(QString(kSettingsKeyGroup) + "/" + kSettingsKey2Name,
                     QString::fromStdString(keys.key2));
    // sync writes the file now, so that status reports any write error.
    profile.sync();
    ASSERT_EQ(profile.status(), QSettings::NoError);
  }

  RunResult Run(const QStringList &args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", ConfigHome());
    p.setProcessEnvironment(env);
    // The sample scenario is always the first argument, ahead of the test's own arguments.
    p.start(QZ800SIM_PATH, QStringList{QZ_SAMPLE_SCENARIO} + args);
    RunResult r;
    // Waits up to 10 s for the process to start and 60 s for it to finish.
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.err = p.readAllStandardError().toStdString();
    return r;
  }

  QTemporaryDir dir_;
};

TEST_F(ProgramTest, WritesPlainAndEncipheredFilesOfTheSameNetwork) {
  RunResult r = Run({"--write-settings", Path("plain.dat"), "--plain"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Run({"--write-settings", Path("enc.dat"), "--key1", QString::fromStdString(kKeys.key1),
           "--key2", QString::fromStdString(kKeys.key2)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(IsPlainXmlStart(ReadBytes(Path("enc.dat"))));
  // The plain file holds no secret, but it is the owner's alone like the deciphered text.
  EXPECT_EQ(
      QFile::permissions(Path("plain.dat")) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
      QFileDevice::Permissions());

  PrmBase plain;
  PrmBase enc;
  ASSERT_TRUE(LoadPrmFile(Path("plain.dat"), plain, {}));
  ASSERT_TRUE(LoadPrmFile(Path("enc.dat"), enc, kKeys));
  ExpectSameNetwork(plain, enc);
  PrmBase expected;
  std::string error;
  ASSERT_TRUE(ScenarioToPrm(Sample(), 0, expected, error)) << error;
  ExpectSameNetwork(expected, enc);

  Bytes bad = ReadBytes(Path("enc.dat"));
  // Flips the top bit of the middle byte in the file that the program enciphered.
  bad[bad.size() / 2] ^= 0x80;
  WriteBytes(Path("bad.dat"), bad);
  PrmBase target;
  EXPECT_FALSE(LoadPrmFile(Path("bad.dat"), target, kKeys));
}

TEST_F(ProgramTest, TakesTheKeysFromTheProfile) {
  SetProfileKeys(kKeys);
  const RunResult r = Run({"--write-settings", Path("enc.dat")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  PrmBase enc;
  ASSERT_TRUE(LoadPrmFile(Path("enc.dat"), enc, kKeys));
  EXPECT_EQ(Item(enc, "SER"), "009A0001");
  EXPECT_EQ(enc.remoteUnits.size(), 4u);
}

TEST_F(ProgramTest, RefusesToEncipherWithoutKeys) {
  RunResult r = Run({"--write-settings", Path("enc.dat")});
  // Exit code 1 means missing keys or a missing key2. No output file may appear.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("no keys"), std::string::npos) << r.err;
  EXPECT_FALSE(QFile::exists(Path("enc.dat")));

  r = Run({"--write-settings", Path("enc.dat"), "--key1", "abc"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("--key2"), std::string::npos) << r.err;
  EXPECT_FALSE(QFile::exists(Path("enc.dat")));

  r = Run({"--plain"});
  EXPECT_EQ(r.exitCode, 2);  // a wrong argument
  EXPECT_NE(r.err.find("Usage: qz800sim "), std::string::npos) << r.err;
}

TEST_F(ProgramTest, WritesTheNamedBaseUnit) {
  RunResult r = Run({"--write-settings", Path("plain.dat"), "--plain", "--base", "009A0002"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  PrmBase plain;
  ASSERT_TRUE(LoadPrmFile(Path("plain.dat"), plain, {}));
  EXPECT_EQ(Item(plain, "SER"), "009A0002");

  // An unknown base serial gives exit code 1 and an error naming it, and no file is written.
  r = Run({"--write-settings", Path("none.dat"), "--plain", "--base", "0BADBEEF"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("0BADBEEF"), std::string::npos) << r.err;
  EXPECT_FALSE(QFile::exists(Path("none.dat")));
}

}  // namespace
}  // namespace qz::sim
