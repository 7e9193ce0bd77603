/*
 * Tests reading and writing the settings file. It covers: loading the plain XML fixture; writing
 * and loading files enciphered under two keys; refusing altered, wrongly keyed or cut files while
 * leaving the target unchanged; the file cipher functions and the permissions of the files they
 * write; the text dump; and the check on the file's owner and mode. Items are compared record by
 * record, and registration lists through the fixture helpers. Each fixture-based test writes into
 * its own temporary folder, which is removed when the test ends.
 */
#include "model/settingsfile.h"

#include "common/notice.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "model/prmbase.h"
#include "model/regcodec.h"
#include "tests/common/test_users.h"
#include "tests/model/regfixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <optional>

namespace qz::settingsfile_test {
namespace {

using test::ExpectSameRegistrations;
using test::FixturePath;
using test::ReadFixture;
using test::RegistrationFixture;

// Keys of the tests only; the program takes its keys from the profile.
const SettingsFileKeys kKeys{"Tk7Q2m9X4b8R1zA", "qwErtyUiop"};

// These are the raw characters of the string, with no terminator added.
Bytes B(const std::string &s) {
  return Bytes(s.begin(), s.end());
}
// Values read from the XML carry two zero bytes, so Item("1") is {'1', 0, 0}. An empty text stays
// empty, matching how the loader stores an empty element such as EMPTY.
Bytes Item(const std::string &s) {
  Bytes b = B(s);
  if (!b.empty()) b.insert(b.end(), {0, 0});
  return b;
}

// If LookupItem reports a nonzero result, the expectation names the key, and out is returned as
// the lookup left it.
Bytes Lookup(const std::shared_ptr<CmdBase> &cmd, const std::string &key) {
  Bytes out;
  EXPECT_EQ(LookupItem(key, cmd.get(), out), 0) << key;
  return out;
}

void WriteBytes(const QString &path, const Bytes &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size()));
}

Bytes ReadBytes(const QString &path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray data = f.readAll();
  return Bytes(data.begin(), data.end());
}

// Item texts up to their first zero byte: defaults set in code have no terminator, values read
// from the XML carry two zero bytes.
ItemMap Texts(const ItemMap &items) {
  ItemMap out;
  for (const auto &[key, value] : items) {
    // A value with no zero byte is kept whole.
    auto end = std::find(value.begin(), value.end(), 0);
    out[key] = Bytes(value.begin(), end);
  }
  return out;
}

// Only four records are compared, and only through Texts, so terminator differences between values
// set in code and values read back do not count.
void ExpectSameTexts(const PrmBase &a, const PrmBase &b) {
  EXPECT_EQ(Texts(a.GetUINF()->paramMap), Texts(b.GetUINF()->paramMap));
  EXPECT_EQ(Texts(a.GetNETP()->paramMap), Texts(b.GetNETP()->paramMap));
  EXPECT_EQ(Texts(a.GetCURP()->paramMap), Texts(b.GetCURP()->paramMap));
  EXPECT_EQ(Texts(a.GetQZ800Prm()->paramMap), Texts(b.GetQZ800Prm()->paramMap));
  ExpectSameRegistrations(a, b);
}

// Items of every record and the registration lists are equal.
void ExpectSameSet(const PrmBase &a, const PrmBase &b) {
  // Unlike ExpectSameTexts, this compares exact bytes, terminators included, for the twelve
  // records named here.
  EXPECT_EQ(a.GetUINF()->paramMap, b.GetUINF()->paramMap);
  EXPECT_EQ(a.GetNETP()->paramMap, b.GetNETP()->paramMap);
  EXPECT_EQ(a.GetNSRV()->paramMap, b.GetNSRV()->paramMap);
  EXPECT_EQ(a.GetWLAN()->paramMap, b.GetWLAN()->paramMap);
  EXPECT_EQ(a.GetWARP()->paramMap, b.GetWARP()->paramMap);
  EXPECT_EQ(a.GetCURP()->paramMap, b.GetCURP()->paramMap);
  EXPECT_EQ(a.GetSUCP()->paramMap, b.GetSUCP()->paramMap);
  EXPECT_EQ(a.GetDTIM()->paramMap, b.GetDTIM()->paramMap);
  EXPECT_EQ(a.GetEBSTS()->paramMap, b.GetEBSTS()->paramMap);
  EXPECT_EQ(a.GetSETF()->paramMap, b.GetSETF()->paramMap);
  EXPECT_EQ(a.GetGSMP()->paramMap, b.GetGSMP()->paramMap);
  EXPECT_EQ(a.GetQZ800Prm()->paramMap, b.GetQZ800Prm()->paramMap);
  ExpectSameRegistrations(a, b);
}

class SettingsFileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Path(const char *name) const { return dir_.filePath(name); }

  QTemporaryDir dir_;
};

TEST_F(SettingsFileTest, PlainFixtureLoads) {
  PrmBase prm;
  // A plain file loads with empty keys.
  ASSERT_TRUE(LoadPrmFile(FixturePath("settings_plain.xml"), prm, SettingsFileKeys{}));
  const auto uinf = prm.GetUINF();
  EXPECT_EQ(Lookup(uinf, "SER"), Item("009A1234"));
  // "本社①" in CP932, byte for byte.
  EXPECT_EQ(Lookup(uinf, "NAME"), Item("\x96\x7B\x8E\xD0\x87\x40"));
  EXPECT_EQ(Lookup(uinf, "UNITS"), Item("1"));
  // An empty element yields no bytes at all, not two zero bytes.
  EXPECT_EQ(Lookup(uinf, "EMPTY"), Bytes{});
  EXPECT_EQ(Lookup(uinf, "MODEL"), Item("QZ-800C"));
  std::uint32_t serial = 0;
  // The SER text is taken as hex: "009A1234" gives 0x009A1234.
  EXPECT_EQ(GetItemSerial(uinf.get(), serial), 0);
  EXPECT_EQ(serial, 0x009A1234u);
  EXPECT_EQ(Lookup(prm.GetNETP(), "IP"), Item("192.168.0.10"));
  EXPECT_EQ(Lookup(prm.GetCURP(), "FNAME"), Bytes{});
  EXPECT_EQ(Lookup(prm.GetCURP(), "ATTACH"), Item("current.xml"));
  EXPECT_EQ(Lookup(prm.GetQZ800Prm(), "EVT1"), Item("1,0,12,30"));
  EXPECT_TRUE(prm.GetSETF()->paramMap.empty());

  // The registration data is the golden one, decoded after UNITS was read.
  PrmBase golden;
  golden.GetUINF()->paramMap["UNITS"] = B("1");
  ASSERT_EQ(golden.SetRegistrationData(RegistrationFixture()), kRegOk);
  ExpectSameRegistrations(prm, golden);
  ASSERT_EQ(prm.groups.size(), 2u);
  // Names are held as wide text and converted back to CP932 so they can be compared byte for byte.
  EXPECT_EQ(WideToNarrow(prm.groups[1].name, kCp932), "\x91\x71\x8C\xC9\x87\x40");
  EXPECT_EQ(prm.remoteUnits.at(1).tempUnit, 1);
}

TEST_F(SettingsFileTest, EncipheredFileLoadsIntoTheSameSetAsItsPlainForm) {
  PrmBase source;
  ASSERT_TRUE(LoadPrmFile(FixturePath("settings_plain.xml"), source, SettingsFileKeys{}));

  // Each pass overwrites the same two files, once in Shift JIS and once in UTF-8.
  for (PrmXmlEncoding enc : {PrmXmlEncoding::kShiftJis, PrmXmlEncoding::kUtf8}) {
    // The boolean selects the form: false writes plain XML and true writes the enciphered form, as
    // the IsPlainXmlStart checks below confirm.
    ASSERT_EQ(WriteSettingsFile(Path("plain.dat"), source, kKeys, false, enc), kSettingsWriteOk);
    ASSERT_EQ(WriteSettingsFile(Path("BaseUnit.dat"), source, kKeys, true, enc), kSettingsWriteOk);
    const Bytes enciphered = ReadBytes(Path("BaseUnit.dat"));
    EXPECT_FALSE(IsPlainXmlStart(enciphered));
    EXPECT_TRUE(IsPlainXmlStart(ReadBytes(Path("plain.dat"))));

    PrmBase fromPlain;
    ASSERT_TRUE(LoadPrmFile(Path("plain.dat"), fromPlain, SettingsFileKeys{}));
    PrmBase fromEnciphered;
    ASSERT_TRUE(LoadPrmFile(Path("BaseUnit.dat"), fromEnciphered, kKeys));
    // Both loads of the written files must match exactly. Against the source, only texts are
    // compared, because the source's items need not carry the same terminators.
    ExpectSameSet(fromEnciphered, fromPlain);
    ExpectSameTexts(fromPlain, source);
  }
}

TEST_F(SettingsFileTest, TamperedOrWronglyKeyedFilesAreRefusedAndTheSetKept) {
  PrmBase source;
  ASSERT_TRUE(LoadPrmFile(FixturePath("settings_plain.xml"), source, SettingsFileKeys{}));
  ASSERT_EQ(WriteSettingsFile(Path("good.dat"), source, kKeys, true), kSettingsWriteOk);
  const Bytes good = ReadBytes(Path("good.dat"));
  ASSERT_GT(good.size(), 100u);

  PrmBase previous;
  previous.GetUINF()->paramMap["NAME"] = Item("old");
  previous.AddGroup(RegGroup{1, 2, "old", 3});

  struct Case {
    const char *what;
    Bytes bytes;
    SettingsFileKeys keys;
  };
  std::vector<Case> cases;
  // These positions are the first byte, two early bytes, the middle and the last byte; each case
  // flips the lowest bit of one of them.
  for (std::size_t at :
       {std::size_t{0}, std::size_t{10}, std::size_t{30}, good.size() / 2, good.size() - 1}) {
    Bytes b = good;
    b[at] ^= 0x01;
    cases.push_back({"one bit changed", b, kKeys});
  }
  cases.push_back({"cut short", Bytes(good.begin(), good.end() - 1), kKeys});
  cases.push_back({"magic only", Bytes(good.begin(), good.begin() + 8), kKeys});
  // Each wrong key differs from the right one only in its last character.
  cases.push_back({"wrong first key", good, {"Tk7Q2m9X4b8R1zB", kKeys.key2}});
  cases.push_back({"wrong second key", good, {kKeys.key1, "qwErtyUioq"}});
  cases.push_back({"no keys", good, {}});
  // Neither a byte order mark nor an upper-case declaration counts as plain XML, as
  // PlainXmlIsRecognisedByItsFirstBytes shows, so these are refused too.
  cases.push_back({"byte order mark", B("\xEF\xBB\xBF<?xml version=\"1.0\"?><R/>"), kKeys});
  cases.push_back({"upper-case declaration", B("<?XML version=\"1.0\"?><R/>"), kKeys});
  cases.push_back({"empty file", {}, kKeys});
  for (const Case &c : cases) {
    WriteBytes(Path("bad.dat"), c.bytes);
    // Each case loads into a fresh copy of previous, and after a refusal every record and
    // registration list must still equal previous.
    PrmBase target(previous);
    EXPECT_FALSE(LoadPrmFile(Path("bad.dat"), target, c.keys)) << c.what;
    ExpectSameSet(target, previous);
  }
  PrmBase target;
  // The unaltered file loads with the right keys, so each refusal above came from its change.
  EXPECT_TRUE(LoadPrmFile(Path("good.dat"), target, kKeys));
}

TEST_F(SettingsFileTest, CutOffDocumentIsAFailedLoad) {
  const Bytes plain = ReadFixture("settings_plain.xml");
  PrmBase previous;
  previous.GetUINF()->paramMap["NAME"] = Item("old");
  for (std::size_t n : {plain.size() / 4, plain.size() / 2, plain.size() - 3}) {
    const Bytes cut(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n));
    WriteBytes(Path("cut.dat"), cut);
    PrmBase target(previous);
    // Keys are given, but a plain file does not need them: the cut XML alone must fail.
    EXPECT_FALSE(LoadPrmFile(Path("cut.dat"), target, kKeys)) << n;
    ExpectSameSet(target, previous);

    // The same cut inside an enciphered file.
    Bytes enciphered;
    // Enciphering the cut text makes the cipher layer accept the file, so the failure has to come
    // from the incomplete document inside.
    ASSERT_EQ(EncipherSettings(cut, kKeys, enciphered), kQvCryptOk);
    WriteBytes(Path("cut.dat"), enciphered);
    // target is reused from the plain attempt, which already left it equal to previous.
    EXPECT_FALSE(LoadPrmFile(Path("cut.dat"), target, kKeys)) << n;
    ExpectSameSet(target, previous);
  }
}

TEST_F(SettingsFileTest, PlainFileLoadsWithoutKeysAndMissingFileFails) {
  // Line breaks, blanks and a tab before the declaration are accepted.
  WriteBytes(Path("lead.dat"), B("\r\n  \t<?xml version=\"1.0\"?><R><UINF><SER>1A2B3C4D</SER>"
                                 "<NAME></NAME></UINF></R>"));
  PrmBase prm;
  ASSERT_TRUE(LoadPrmFile(Path("lead.dat"), prm, SettingsFileKeys{}));
  EXPECT_EQ(Lookup(prm.GetUINF(), "SER"), Item("1A2B3C4D"));
  EXPECT_EQ(Lookup(prm.GetUINF(), "NAME"), Bytes{});
  EXPECT_FALSE(LoadPrmFile(Path("missing.dat"), prm, kKeys));
  // A "DATA" that is not base64 leaves the registrations empty; the load succeeds.
  WriteBytes(Path("bad64.dat"), B("<?xml version=\"1.0\"?><R><SETF><DATA>@@</DATA></SETF></R>"));
  PrmBase other;
  EXPECT_TRUE(LoadPrmFile(Path("bad64.dat"), other, kKeys));
  EXPECT_TRUE(other.groups.empty());
}

TEST(SettingsFileStart, PlainXmlIsRecognisedByItsFirstBytes) {
  // From the table: leading whitespace is skipped, and then the exact lower-case "<?xml" must
  // follow. A byte order mark, upper case, a shorter prefix or no bytes at all do not count.
  struct Case {
    std::string head;
    bool plain;
  } cases[] = {
      {"<?xml version", true},
      {"\r\n  \t<?xml", true},
      {std::string(200, ' ') + "<?xml", true},  // nothing but blanks in the first 128 bytes
      {std::string(127, ' ') + "<", false},
      {"<?XML", false},
      {"\xEF\xBB\xBF<?xml", false},
      {"QZ8SETF1", false},
      {"", false},
      {"<?xm", false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsPlainXmlStart(B(c.head)), c.plain) << c.head;
}

TEST_F(SettingsFileTest, KeysComeFromTheProfileOrTheProcessWideHolder) {
  const QString ini = Path("profile.ini");
  {
    // The inner scope destroys this QSettings so the values are written out before the file is
    // opened again.
    QSettings profile(ini, QSettings::IniFormat);
    profile.setValue("Settings/decode_key1", QString::fromStdString(kKeys.key1));
    profile.setValue("Settings/decode_key2", QString::fromStdString(kKeys.key2));
  }
  QSettings profile(ini, QSettings::IniFormat);
  const SettingsFileKeys read = ReadSettingsFileKeys(profile);
  EXPECT_EQ(read.key1, kKeys.key1);
  EXPECT_EQ(read.key2, kKeys.key2);
  QSettings empty(Path("empty.ini"), QSettings::IniFormat);
  // An empty profile yields keys that are not Complete.
  EXPECT_FALSE(ReadSettingsFileKeys(empty).Complete());

  PrmBase source;
  ASSERT_TRUE(LoadPrmFile(FixturePath("settings_plain.xml"), source, SettingsFileKeys{}));
  ASSERT_EQ(WriteSettingsFile(Path("BaseUnit.dat"), source, kKeys, true), kSettingsWriteOk);
  // LoadPrmFile without a keys argument uses the process-wide keys. They are cleared again at the
  // end so later tests do not inherit them.
  SetSettingsFileKeys(SettingsFileKeys{});
  PrmBase prm;
  EXPECT_FALSE(LoadPrmFile(Path("BaseUnit.dat"), prm));
  SetSettingsFileKeys(read);
  EXPECT_TRUE(LoadPrmFile(Path("BaseUnit.dat"), prm));
  SetSettingsFileKeys(SettingsFileKeys{});
}

TEST_F(SettingsFileTest, FileCipherFunctionsWritePrivateFiles) {
  const Bytes plain = ReadFixture("settings_plain.xml");
  WriteBytes(Path("in.xml"), plain);
  ASSERT_EQ(QvCryptFunc_EnCode(Path("in.xml"), Path("enc.dat"), kKeys), kQvCryptOk);
  ASSERT_EQ(QvCryptFunc_DeCode(Path("enc.dat"), Path("out.xml"), kKeys), kQvCryptOk);
  EXPECT_EQ(ReadBytes(Path("out.xml")), plain);
  // The deciphered file must grant no read or write access to its group or to others.
  EXPECT_EQ(
      QFileInfo(Path("out.xml")).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                  QFileDevice::ReadOther | QFileDevice::WriteOther),
      QFileDevice::Permissions{});
  // With wrong keys, authentication fails and no output file is left behind.
  EXPECT_EQ(QvCryptFunc_DeCode(Path("enc.dat"), Path("out2.xml"), {"x", "y"}), kQvCryptAuthFailed);
  EXPECT_FALSE(QFileInfo::exists(Path("out2.xml")));
  // Plain input to the decoder is reported as a bad format; a missing input is reported as an open
  // failure.
  EXPECT_EQ(QvCryptFunc_DeCode(Path("in.xml"), Path("out3.xml"), kKeys), kQvCryptBadFormat);
  EXPECT_EQ(QvCryptFunc_DeCode(Path("none"), Path("out3.xml"), kKeys), kQvCryptOpenFailed);
  EXPECT_EQ(QvCryptFunc_EnCode(Path("in.xml"), Path("enc2.dat"), {}), kQvCryptNoKeys);

  PrmBase prm;
  ASSERT_TRUE(LoadPrmFile(Path("in.xml"), prm, kKeys));
  ASSERT_EQ(WriteSettingsFile(Path("plain.xml"), prm, kKeys, false), kSettingsWriteOk);
  EXPECT_EQ(QFileInfo(Path("plain.xml")).permissions() &
                (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                 QFileDevice::WriteOther),
            QFileDevice::Permissions{});
  // A cipher failure caused by empty keys leaves no file at the target path.
  EXPECT_EQ(WriteSettingsFile(Path("enc3.dat"), prm, {}, true), kSettingsWriteCipherFailed);
  EXPECT_FALSE(QFileInfo::exists(Path("enc3.dat")));
}

TEST(SettingsCipher, SameInputGivesDifferentFilesThatBothDecipher) {
  const Bytes plain = B("<?xml version=\"1.0\"?><R/>");
  Bytes a, b, back;
  ASSERT_EQ(EncipherSettings(plain, kKeys, a), kQvCryptOk);
  ASSERT_EQ(EncipherSettings(plain, kKeys, b), kQvCryptOk);
  // Two encipherments of the same input differ, so enciphered output cannot be compared with a
  // fixed file, yet both decipher to the input.
  EXPECT_NE(a, b);
  EXPECT_TRUE(HasSettingsCipherMagic(a));
  ASSERT_EQ(DecipherSettings(a, kKeys, back), kQvCryptOk);
  EXPECT_EQ(back, plain);
  ASSERT_EQ(DecipherSettings(b, kKeys, back), kQvCryptOk);
  EXPECT_EQ(back, plain);
  Bytes empty;
  // Empty plain text also makes a round trip.
  ASSERT_EQ(EncipherSettings({}, kKeys, empty), kQvCryptOk);
  ASSERT_EQ(DecipherSettings(empty, kKeys, back), kQvCryptOk);
  EXPECT_TRUE(back.empty());
}

TEST_F(SettingsFileTest, DumpListsItemsAndRegistrations) {
  PrmBase prm;
  ASSERT_TRUE(LoadPrmFile(FixturePath("settings_plain.xml"), prm, SettingsFileKeys{}));
  // Values appear without their terminators, and a group's id is shown as two eight-digit hex
  // halves joined by an underscore.
  const QString dump = DumpSettings(prm);
  EXPECT_TRUE(dump.contains("[UINF]"));
  EXPECT_TRUE(dump.contains("SER = 009A1234"));
  EXPECT_TRUE(dump.contains(QString::fromUtf8("group 倉庫①  id 11223344_55667788  channel 5")))
      << dump.toStdString();
  EXPECT_TRUE(dump.contains("QZ-857  serial 00C40404"));
}

// Two groups of one name: each is listed with its own relay and unit, once, as the program
// splits them.
TEST_F(SettingsFileTest, DumpListsTheMembersOfTwoGroupsOfOneNameOnce) {
  PrmBase prm;
  const auto group = [](std::uint32_t low, std::uint32_t high, std::uint8_t channel) {
    RegGroup g;
    g.groupIdLow = low;
    g.groupIdHigh = high;
    g.name = QStringLiteral("SAME");
    g.channel = channel;
    return g;
  };
  // The groups are listed 3_4 first, while relays and units come in the opposite order. The checks
  // below show that the dump follows the group order and matches members by id rather than by the
  // shared name.
  prm.groups = {group(3, 4, 2), group(1, 2, 1)};
  for (const auto &[g, serial] :
       {std::pair{group(1, 2, 1), 0x00A00001u}, std::pair{group(3, 4, 2), 0x00A00002u}}) {
    RegRelay r;
    r.serial = serial;
    r.group = g;
    r.number = 1;
    prm.relays.push_back(r);
  }
  for (const auto &[g, serial] :
       {std::pair{group(1, 2, 1), 0x00B80001u}, std::pair{group(3, 4, 2), 0x00B80002u}}) {
    RegRemoteUnit u;
    u.serial = serial;
    u.groupIdLow = g.groupIdLow;
    u.groupIdHigh = g.groupIdHigh;
    u.groupName = g.name;
    u.channel = g.channel;
    u.number = 2;
    u.name = QStringLiteral("U%1").arg(serial & 0xF);
    prm.remoteUnits.push_back(u);
  }
  const QString dump = DumpSettings(prm);
  // Each count of two means every relay and every unit is listed exactly once.
  EXPECT_EQ(dump.count(QStringLiteral("relay 1")), 2) << dump.toStdString();
  EXPECT_EQ(dump.count(QStringLiteral("unit 2")), 2) << dump.toStdString();
  // The second group's header marks where the first group's members end.
  const qsizetype second = dump.indexOf(QStringLiteral("id 00000001_00000002"));
  ASSERT_GT(second, 0) << dump.toStdString();
  // The first group (3_4) holds relay A00002 and unit B80002, the second the others.
  EXPECT_LT(dump.indexOf(QStringLiteral("serial 00A00002")), second);
  EXPECT_LT(dump.indexOf(QStringLiteral("serial 00B80002")), second);
  EXPECT_GT(dump.indexOf(QStringLiteral("serial 00A00001")), second);
  EXPECT_GT(dump.indexOf(QStringLiteral("serial 00B80001")), second);
}

}  // namespace
}  // namespace qz::settingsfile_test

namespace qz::settingsfile_test {
namespace {

// The program's settings file is used only when it is the user's own and neither its group nor
// others may write into it, whatever its folder: whoever may write it may have changed it in
// place (their servers, their recipients). The message names it with why: for its mode, the mode
// and how to mend it. Another user's is not used either. The tools read any file they are given.
TEST(SettingsFileTrust, ASettingsFileAnotherUserOwnsOrMayWriteIsNotUsed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  PrmBase source;
  ASSERT_TRUE(LoadPrmFile(test::FixturePath("settings_plain.xml"), source, SettingsFileKeys{}));
  const QString settings = dir.filePath(QStringLiteral("Settings"));
  ASSERT_TRUE(QDir().mkpath(settings));
  const QString path = settings + QStringLiteral("/BaseUnit.dat");
  const QString native = QDir::toNativeSeparators(path);
  ASSERT_EQ(WriteSettingsFile(path, source, kKeys, false), kSettingsWriteOk);
  for (const mode_t folder : {mode_t{0700}, mode_t{0755}, mode_t{0777}}) {
    for (const mode_t file :
         {mode_t{0600}, mode_t{0644}, mode_t{0664}, mode_t{0620}, mode_t{0666}, mode_t{0602}}) {
      SCOPED_TRACE(
          QStringLiteral("folder %1, file %2").arg(folder, 4, 8).arg(file, 4, 8).toStdString());
      test::SetMode(settings, folder);
      test::SetMode(path, file);
      // Only the group and other write bits decide: 0644 is used, while 0664, 0620, 0602 and 0666
      // are refused, whatever the folder's mode.
      const bool used = (file & 022) == 0;
      PrmBase prm;
      // Without a keys argument the load goes through the trust check; the file is plain, so no
      // keys are needed.
      EXPECT_EQ(LoadPrmFile(path, prm), used);
      EXPECT_EQ(CheckSettingsFileTrust(path),
                used ? SettingsFileTrust::kTrusted : SettingsFileTrust::kOpenToOthers);
      EXPECT_EQ(SettingsFileRefusal(path),
                used ? QString()
                     : FillResText(StrId::kSettingsFileWritableByOthers,
                                   {native, QStringLiteral("0%1").arg(file, 0, 8), native}));
      // The tools read any file they are given.
      EXPECT_TRUE(LoadPrmFile(path, prm, kKeys));
    }
  }

  // Without the user's own profile no settings file is used: the profile is named.
  test::SetMode(settings, 0700);
  test::SetMode(path, 0600);
  const QString profile = ProfilePath();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(profile).absolutePath()));
  // Turning the profile's path into a folder makes the profile check report kNotFile.
  QFile::remove(profile);
  ASSERT_TRUE(QDir().mkpath(profile));
  ASSERT_EQ(CheckProfileAtStart(), ProfileState::kNotFile);
  PrmBase prm;
  EXPECT_FALSE(LoadPrmFile(path, prm));
  // While the profile is refused, the settings file's refusal message is the profile's own.
  EXPECT_EQ(SettingsFileRefusal(path), ProfileRefusal());
  EXPECT_FALSE(ProfileRefusal().isEmpty());
  // The forget call and the folder's removal both come before the load that is expected to
  // succeed.
  ForgetProfileCheck();
  ASSERT_TRUE(QDir(profile).removeRecursively());
  EXPECT_TRUE(LoadPrmFile(path, prm));

  const std::optional<test::TestUser> other = test::FindTestUser("qz800test2");
  // The ownership cases need root and a second user, so without them the rest of the test is
  // skipped.
  if (!other) GTEST_SKIP() << "needs root and the user qz800test2 (scripts/setup)";
  test::GiveTo(path, *other);
  // A file owned by another user is refused even in a 0700 folder.
  for (const mode_t folder : {mode_t{0700}, mode_t{0777}}) {
    test::SetMode(settings, folder);
    EXPECT_FALSE(LoadPrmFile(path, prm));
    EXPECT_EQ(CheckSettingsFileTrust(path), SettingsFileTrust::kOtherOwner);
    EXPECT_EQ(
        SettingsFileRefusal(path),
        FillResText(StrId::kSettingsFileRefused, {native, LoadResString(StrId::kPathOtherOwner)}));
  }
}

}  // namespace
}  // namespace qz::settingsfile_test
