// Load: reading files back, and refusing what is not a sound current-readings file.

#include "snapfile/snapfile.h"
#include "tests/snapfile/testdoc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace qz::snaptest {
namespace {

// Golden files committed with the sources; the truncation and cut-off tests read them as input
// text, not as expected output.
const std::string kLoadGoldenDir = std::string(QZ_SOURCE_DIR) + "/tests/snapfile/golden/";

// Each test loads text through LoadText and reads the outcome through other CSnapfile objects,
// even fresh ones: the document lives behind CSnapfile and is shared, so every object sees the
// last load.
class SnapfileLoad : public testing::Test {
 protected:
  std::string Write(const std::string &content) {
    std::string path = dir_.File("in.xml");
    WriteFile(path, content);
    return path;
  }
  // Defaults to reading with multi-language on; tests that need the plain reader pass 0. A
  // temporary object is enough, since the loaded document stays after it is destroyed.
  bool LoadText(const std::string &content, int useMultiLanguage = 1) {
    return CSnapfile().Load(Write(content).c_str(), useMultiLanguage);
  }
  static std::string Doc(const std::string &inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<file format=\"current_readings\">" +
           inner + "</file>\n";
  }
  // Wraps inner in group 1 named G holding a single remote unit, so its fields are reached at
  // group 0, remote 0.
  static std::string Remote(const std::string &inner) {
    return "<group><num>1</num><name>G</name><remote>" + inner + "</remote></group>";
  }
  // Reads the signal of group 0, remote 0 from the shared document. EXPECT rather than ASSERT,
  // because gtest's fatal assertions need a void function; on failure 0 is returned.
  static std::int16_t Rssi() {
    char a[64], b[64], c[64];
    std::uint16_t num;
    std::int16_t rssi = 0;
    EXPECT_TRUE(CSnapfile().GetRemoteInf(0, 0, a, 64, b, 64, num, c, 64, rssi));
    return rssi;
  }
  TempDir dir_;
};

TEST_F(SnapfileLoad, FormatAttribute) {
  CSnapfile file;
  char format[64], version[64], name[64];
  // A format other than current_readings, even one letter short, or an empty one, is refused; a
  // file without a format attribute is accepted and reported as current_readings.
  EXPECT_FALSE(LoadText("<file format=\"current_reading\"><group/></file>"));
  EXPECT_FALSE(LoadText("<file format=\"\"/>"));
  ASSERT_TRUE(LoadText("<file><group/></file>"));
  EXPECT_EQ(file.GetGroupCount(), 1);
  ASSERT_TRUE(file.GetFileAttribute(format, 64, version, 64, name, 64));
  EXPECT_STREQ(format, "current_readings");
  EXPECT_STREQ(version, "");
  // Attribute values are entity-decoded: n&amp;m comes back as n&m.
  ASSERT_TRUE(LoadText("<file name=\"n&amp;m\" format=\"current_readings\" version=\"2\"/>"));
  ASSERT_TRUE(file.GetFileAttribute(format, 64, version, 64, name, 64));
  EXPECT_STREQ(version, "2");
  EXPECT_STREQ(name, "n&m");
}

TEST_F(SnapfileLoad, LoadReplacesTheWholeDocument) {
  CSnapfile file;
  // Case 4 is escape.xml with two groups, so the document is not empty before the load.
  Fill(GoldenCases().at(4).spec, file);
  ASSERT_GT(file.GetGroupCount(), 0);
  ASSERT_TRUE(LoadText(Doc("<base><serial>S</serial></base>")));
  EXPECT_EQ(file.GetGroupCount(), 0);
  // The scratch records were reset too.
  file.StoreRemote();
  file.StoreGroup();
  EXPECT_EQ(file.GetRemoteCount(0), 1);
  EXPECT_EQ(file.GetChCount(0, 0), 0);
}

TEST_F(SnapfileLoad, TruncatedGoldenFilesAreRefused) {
  for (const GoldenCase &c : GoldenCases()) {
    SCOPED_TRACE(c.file);
    std::string content = ReadFile(kLoadGoldenDir + c.file);
    std::size_t end = content.rfind("</file>");
    ASSERT_NE(end, std::string::npos);
    std::size_t step = std::max<std::size_t>(1, end / 300);
    for (std::size_t cut = 0; cut < end + 7; cut += (cut + 16 >= end ? 1 : step)) {
      SCOPED_TRACE(cut);
      ASSERT_FALSE(LoadText(content.substr(0, cut)));
    }
    EXPECT_TRUE(LoadText(content.substr(0, end + 7)));
  }
}

TEST_F(SnapfileLoad, CutOffFileKeepsTheGroupsReadBeforeTheCut) {
  std::string content = ReadFile(kLoadGoldenDir + "escape.xml");
  // +8 skips the eight characters of </group>, so firstEnd falls right after the first group
  // closes.
  std::size_t firstEnd = content.find("</group>") + 8;
  CSnapfile file;
  // Cut between the groups and inside the second one: refused, with the first group kept.
  for (std::size_t cut : {firstEnd, firstEnd + 3, content.find("<ch>", firstEnd)}) {
    // Each refused load still leaves the groups parsed before the cut in the shared document:
    // escape.xml's first group with its two remote units.
    EXPECT_FALSE(LoadText(content.substr(0, cut)));
    EXPECT_EQ(file.GetGroupCount(), 1);
    EXPECT_EQ(file.GetRemoteCount(0), 2);
  }
}

TEST_F(SnapfileLoad, DocumentTypeDeclarationsAreRefused) {
  WriteFile(dir_.File("secret.txt"), "secret");
  const std::string bodies[] = {
      "<!DOCTYPE file>\n<file/>",
      "<!DOCTYPE file [<!ENTITY x \"G\">]>\n<file><group><name>&x;</name></group></file>",
      "<!DOCTYPE file [<!ENTITY x SYSTEM \"file://" + dir_.File("secret.txt") +
          "\">]>\n<file><group><name>&x;</name></group></file>",
      "<!DOCTYPE file SYSTEM \"" + dir_.File("missing.dtd") + "\">\n<file/>",
      "<!DOCTYPE file [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "\n<file><group><name>&b;</name></group></file>",
  };
  CSnapfile file;
  for (const std::string &body : bodies) {
    SCOPED_TRACE(body);
    // Refused with multi-language reading off and on alike, leaving no group, whether the
    // declaration is bare, defines entities, points at a file or nests entity references.
    EXPECT_FALSE(LoadText("<?xml version=\"1.0\"?>\n" + body, 0));
    EXPECT_FALSE(LoadText("<?xml version=\"1.0\"?>\n" + body, 1));
    EXPECT_EQ(file.GetGroupCount(), 0);
  }
}

TEST_F(SnapfileLoad, EmptySignalAndBatteryInBothForms) {
  const std::string ch = "<ch><num>1</num><current><batt/></current></ch>";
  // An empty rssi, written either as a start and end tag or self-closed, loads as 255; the empty
  // batt element of the channel does too.
  ASSERT_TRUE(LoadText(Doc(Remote("<rssi></rssi>" + ch))));
  EXPECT_EQ(Rssi(), 255);
  ASSERT_TRUE(LoadText(Doc(Remote("<rssi/>" + ch))));
  EXPECT_EQ(Rssi(), 255);
  std::int64_t time;
  char a[64], b[64], c[64], d[64];
  std::int16_t batt = 0;
  // Reads the channel battery of the last load, the <rssi/> document, through a fresh object.
  ASSERT_TRUE(CSnapfile().GetChCurrentInf(0, 0, 0, time, a, 64, b, 64, c, 64, d, 64, batt));
  EXPECT_EQ(batt, 255);
  ASSERT_TRUE(LoadText(Doc(Remote("<rssi>0</rssi>"))));
  EXPECT_EQ(Rssi(), 0);
  // Text that is not a number gives 0, not the empty-value 255.
  ASSERT_TRUE(LoadText(Doc(Remote("<rssi>x</rssi>"))));
  EXPECT_EQ(Rssi(), 0);
}

TEST_F(SnapfileLoad, NumbersSaturateAtTheFieldRange) {
  struct Case {
    const char *rssi, *num, *unixTime, *count, *type;
    std::int16_t wantRssi;
    std::uint16_t wantNum;
    std::int64_t wantTime;
    std::int32_t wantCount;
    std::int16_t wantType;
  };
  // Values are clamped to the field's range, not wrapped: rssi 40000 gives 32767, num -1 gives 0,
  // a count of 3000000000 gives INT32_MAX, a negative count 0. Parsing takes leading blanks and a
  // plus sign and stops at the first non-digit, so " +12x" gives 12 and "12.9" gives 12; empty or
  // letters give 0.
  const Case cases[] = {
      {"-40", "65535", "1700000000", "5", "13", -40, 65535, 1700000000, 5, 13},
      {"40000", "65536", "99999999999999999999", "3000000000", "-40000", 32767, 65535,
       std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int32_t>::max(), -32768},
      {"-40000", "-1", "-99999999999999999999", "-7", "70000", -32768, 0,
       std::numeric_limits<std::int64_t>::min(), 0, 32767},
      {" +12x", "12.9", "4102444800", "", "abc", 12, 12, 4102444800, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rssi);
    std::string remote = std::string("<num>") + c.num + "</num><rssi>" + c.rssi +
                         "</rssi><ch><record><type>" + c.type + "</type><unix_time>" + c.unixTime +
                         "</unix_time><count>" + c.count + "</count></record></ch>";
    ASSERT_TRUE(LoadText(Doc(Remote(remote))));
    char a[64], b[64], n[64];
    // Outputs start at 1 so that a getter leaving them untouched cannot pass for a result of 0.
    std::uint16_t num = 1;
    std::int16_t rssi = 1, type = 1;
    std::int64_t time = 1;
    std::uint16_t dataId = 1;
    std::int32_t interval = 1, count = 1;
    ASSERT_TRUE(CSnapfile().GetRemoteInf(0, 0, a, 64, b, 64, num, n, 64, rssi));
    ASSERT_TRUE(CSnapfile().GetChRecordInf(0, 0, 0, type, time, dataId, interval, count));
    EXPECT_EQ(rssi, c.wantRssi);
    EXPECT_EQ(num, c.wantNum);
    EXPECT_EQ(time, c.wantTime);
    EXPECT_EQ(count, c.wantCount);
    EXPECT_EQ(type, c.wantType);
  }
}

TEST_F(SnapfileLoad, TextsLongerThanTheirFieldAreRefused) {
  struct Case {
    std::string doc;
    bool ok;
  };
  std::string kanji31, kanji32;
  for (int i = 0; i < 31; ++i) kanji31 += "温";
  kanji32 = kanji31 + "温";
  // Limits are in bytes of stored text: serial 31, time zone 127, record data 255. The group name
  // is measured in CP932, where each 温 takes 2 bytes, so 31 (62 bytes) fit and 32 (64) do not. An
  // overlong valid attribute or file version refuses the whole load.
  const Case cases[] = {
      {Doc("<base><serial>" + std::string(31, 's') + "</serial></base>"), true},
      {Doc("<base><serial>" + std::string(32, 's') + "</serial></base>"), false},
      {Doc("<base><time_zone>" + std::string(127, 'z') + "</time_zone></base>"), true},
      {Doc("<base><time_zone>" + std::string(128, 'z') + "</time_zone></base>"), false},
      {Doc("<group><name>" + kanji31 + "</name></group>"), true},  // 62 bytes in CP932
      {Doc("<group><name>" + kanji32 + "</name></group>"), false},
      {Doc(Remote("<ch><current><value valid=\"" + std::string(32, 't') + "\"/></current></ch>")),
       false},
      {Doc(Remote("<ch><record><data>" + std::string(255, 'A') + "</data></record></ch>")), true},
      {Doc(Remote("<ch><record><data>" + std::string(256, 'A') + "</data></record></ch>")), false},
      {"<file version=\"" + std::string(256, 'v') + "\"/>", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.doc.substr(0, 120));
    EXPECT_EQ(LoadText(c.doc), c.ok);
  }
}

TEST_F(SnapfileLoad, FieldsAreFoundByNameAndNesting) {
  // Fields are matched by element name within their parent: comments are skipped and CDATA read as
  // text, the lat nested one level deeper under gsm is still found, and unknown elements are
  // passed over. Base64 data with a trailing CR LF decodes to its two bytes.
  std::string doc =
      Doc("<!-- comment --><base><serial><![CDATA[a<b]]></serial><gsm><deep><lat>35.6</lat></deep>"
          "</gsm><unknown>x</unknown></base>"
          "<group><num>2</num><name>G</name><serial>ignored</serial>"
          "<remote><serial>R</serial><ch><num>3</num><current><unix_time>11</unix_time>"
          "<value valid=\"true\">1.5</value></current><record><unix_time>22</unix_time>"
          "<count>1</count><data>AQI=\r\n</data></record></ch></remote></group>");
  CSnapfile file;
  ASSERT_TRUE(file.Load(Write(doc).c_str(), 0));
  char a[64], b[64], c[64], d[64];
  std::int32_t timeDiff;
  std::int16_t s1, s2, batt;
  ASSERT_TRUE(file.GetBaseInf(a, 64, b, 64, c, 64, timeDiff, s1, s2, d, 64));
  EXPECT_STREQ(a, "a<b");
  std::uint8_t u[4];
  ASSERT_TRUE(file.GetBaseGsmInf(u[0], u[1], u[2], u[3], a, 64, b, 64));
  EXPECT_STREQ(a, "35.6");
  std::uint16_t num = 0;
  ASSERT_TRUE(file.GetGroupInf(0, num, a, 64));
  EXPECT_EQ(num, 2);
  std::int64_t time = 0;
  ASSERT_TRUE(file.GetChCurrentInf(0, 0, 0, time, a, 64, b, 64, c, 64, d, 64, batt));
  EXPECT_EQ(time, 11);
  EXPECT_STREQ(b, "1.5");
  EXPECT_STREQ(c, "true");
  std::int16_t type;
  std::uint16_t dataId;
  std::int32_t interval, count;
  ASSERT_TRUE(file.GetChRecordInf(0, 0, 0, type, time, dataId, interval, count));
  EXPECT_EQ(time, 22);
  unsigned char bytes[4];
  std::size_t size = 0;
  ASSERT_TRUE(file.GetChRecordData(0, 0, 0, bytes, sizeof bytes, &size));
  ASSERT_EQ(size, 2u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 2);
}

TEST_F(SnapfileLoad, UndecodableRecordDataIsAFailureOfTheGetter) {
  // Load accepts the document; only GetChRecordData fails on the undecodable A*==.
  ASSERT_TRUE(LoadText(Doc(Remote("<ch><record><count>1</count><data>A*==</data></record></ch>"))));
  unsigned char buf[8];
  EXPECT_FALSE(CSnapfile().GetChRecordData(0, 0, 0, buf, sizeof buf));
}

TEST_F(SnapfileLoad, Utf16FileLoads) {
  const GoldenCase c = GoldenCases().at(4);
  ASSERT_STREQ(c.file, "escape.xml");
  // Drops the 3-byte UTF-8 byte-order mark and relabels the declaration to match the UTF-16 bytes
  // built below.
  std::string utf8 = ReadFile(kLoadGoldenDir + c.file).substr(3);  // without the byte-order mark
  utf8.replace(utf8.find("UTF-8"), 5, "UTF-16");
  std::string utf16 = "\xFF\xFE";
  // Every character of the document lies in the basic plane.
  std::u16string wide;
  // A minimal UTF-8 decoder for 1- to 3-byte sequences. For 温, E6 B8 A9: len 3, cp starts at 0x6,
  // then (0x6<<6)|0x38 = 0x1B8, then (0x1B8<<6)|0x29 = 0x6E29.
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    int len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : (lead & 0x0F);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    wide += static_cast<char16_t>(cp);
    i += len;
  }
  // Little-endian after the FF FE mark: low byte first.
  for (char16_t w : wide) {
    utf16 += static_cast<char>(w & 0xFF);
    utf16 += static_cast<char>(w >> 8);
  }
  CSnapfile file;
  ASSERT_TRUE(file.Load(Write(utf16).c_str(), 0));
  ExpectLoaded(c.spec, file);
}

TEST_F(SnapfileLoad, UnreadableFilesFail) {
  CSnapfile file;
  // A missing file, a folder, a null path, an empty file and non-XML text all fail.
  EXPECT_FALSE(file.Load(dir_.File("missing.xml").c_str(), 0));
  EXPECT_FALSE(file.Load(dir_.path().c_str(), 0));
  EXPECT_FALSE(file.Load(nullptr, 0));
  EXPECT_FALSE(LoadText(""));
  EXPECT_FALSE(LoadText("not xml"));
  // An ISO-8859-1 declaration is refused by the plain reader and accepted with multi-language
  // reading on.
  EXPECT_FALSE(LoadText("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><file/>", 0));
  EXPECT_TRUE(LoadText("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><file/>", 1));
}

}  // namespace
}  // namespace qz::snaptest
