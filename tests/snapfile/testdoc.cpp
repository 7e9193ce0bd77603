/*
 * Helpers behind the snapfile tests: Convert wraps iconv for CP932 and UTF-8 in either direction.
 * Fill drives a CSnapfile through its Prepare, Set and Store calls from a DocSpec tree of groups,
 * remote units and channels, and ExpectLoaded reads the same tree back through the getters,
 * working out what a save and load keep: defaults for empty fields, the gsm block only when both
 * its flags are set, record fields only for a positive count. GoldenCases lists the specs with
 * their golden file names and encodings, and ReadFile, WriteFile and TempDir give the tests their
 * files.
 */
#include "tests/snapfile/testdoc.h"

#include "snapfile/snapfile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qz::snaptest {

namespace {

// Converts in one iconv call into a buffer of four bytes per input byte plus 16; any failure, such
// as an invalid or cut-off sequence, throws, and the unused tail of the buffer is trimmed.
std::string Convert(std::string_view text, const char *to, const char *from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
  std::string out(text.size() * 4 + 16, '\0');
  char *in = const_cast<char *>(text.data());
  std::size_t inLeft = text.size();
  char *dst = out.data();
  std::size_t dstLeft = out.size();
  std::size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv");
  out.resize(out.size() - dstLeft);
  return out;
}

// Deterministic bytes: byte i is (i × 37 + seed) mod 256, so seed 1 gives 1, 38, 75, 112, …
std::vector<unsigned char> Bytes(std::size_t n, unsigned seed) {
  std::vector<unsigned char> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>((i * 37 + seed) & 0xFF);
  return bytes;
}

// Returns a pointer into text, valid while the spec lives; an empty string gives "", never null,
// so Fill never passes null to a setter.
const char *P(const std::string &text) {
  return text.c_str();
}

}  // namespace

std::string Ansi(std::string_view utf8) {
  return Convert(utf8, "CP932", "UTF-8");
}
std::string Utf8(std::string_view ansi) {
  return Convert(ansi, "UTF-8", "CP932");
}

// SetProperty and SetFileAttribute come before PrepareFirst and still come back from the saved
// file, as ExpectLoaded checks. Each level is prepared, set, filled with its children and stored,
// so a channel goes into its remote before the remote goes into its group.
void Fill(const DocSpec &spec, CSnapfile &file) {
  file.SetProperty(spec.indent, spec.gsm);
  file.SetFileAttribute(P(spec.format), P(spec.version), P(spec.name));
  file.PrepareFirst();
  file.SetBaseInf(P(spec.serial), P(spec.model), P(spec.baseName), spec.timeDiff, spec.stdBias,
                  spec.dstBias, P(spec.timeZone));
  if (spec.setGsm) {
    file.SetBaseGsmInf(spec.extPs, spec.batt, spec.input, spec.output, P(spec.lat), P(spec.lon));
  }
  for (const GroupSpec &g : spec.groups) {
    file.PrepareGroup();
    file.SetGroupInf(g.num, P(g.name));
    for (const RemoteSpec &r : g.remotes) {
      file.PrepareRemote();
      file.SetRemoteInf(P(r.serial), P(r.model), r.num, P(r.name), r.rssi);
      for (const ChSpec &c : r.channels) {
        file.PrepareCh();
        file.SetChInf(c.num, P(c.scaleExpr), P(c.name));
        file.SetChCurrentInf(c.unixTime, P(c.timeStr), P(c.value), P(c.valid), P(c.unit), c.batt);
        if (c.withRecord) {
          // Empty data is passed as null with size 0, the no-data form SetChRecordInf accepts with
          // a positive count.
          file.SetChRecordInf(c.type, c.recTime, c.dataId, c.dataIdFlag, c.interval, c.intervalFlag,
                              c.count, c.data.empty() ? nullptr : c.data.data(), c.data.size());
        }
        file.StoreCh();
      }
      file.StoreRemote();
    }
    file.StoreGroup();
  }
}

void ExpectLoaded(const DocSpec &spec, const CSnapfile &file) {
  // The 512-byte buffers are reused for each getter, as they only need to hold one call's texts.
  char a[512], b[512], c[512], d[512];
  ASSERT_TRUE(file.GetFileAttribute(a, sizeof a, b, sizeof b, c, sizeof c));
  // An empty format in the spec comes back as current_readings.
  EXPECT_EQ(a, spec.format.empty() ? std::string("current_readings") : spec.format);
  EXPECT_EQ(b, spec.version);
  EXPECT_EQ(c, spec.name);

  std::int32_t timeDiff = -1;
  std::int16_t stdBias = -1, dstBias = -1;
  ASSERT_TRUE(file.GetBaseInf(a, sizeof a, b, sizeof b, c, sizeof c, timeDiff, stdBias, dstBias, d,
                              sizeof d));
  EXPECT_EQ(a, spec.serial);
  EXPECT_EQ(b, spec.model);
  EXPECT_EQ(c, spec.baseName);
  EXPECT_EQ(timeDiff, spec.timeDiff);
  EXPECT_EQ(stdBias, spec.stdBias);
  EXPECT_EQ(dstBias, spec.dstBias);
  EXPECT_EQ(d, spec.timeZone);

  // The gsm values survive only when the gsm property and a gsm block were both set; otherwise
  // every field reads 0 or empty. Outputs start at 1 so a getter that writes nothing cannot match
  // a 0.
  bool gsmWritten = spec.gsm && spec.setGsm;
  std::uint8_t extPs = 1, batt = 1, input = 1, output = 1;
  ASSERT_TRUE(file.GetBaseGsmInf(extPs, batt, input, output, a, sizeof a, b, sizeof b));
  EXPECT_EQ(extPs, gsmWritten ? spec.extPs : 0);
  EXPECT_EQ(batt, gsmWritten ? spec.batt : 0);
  EXPECT_EQ(input, gsmWritten ? spec.input : 0);
  EXPECT_EQ(output, gsmWritten ? spec.output : 0);
  EXPECT_EQ(a, gsmWritten ? spec.lat : std::string());
  EXPECT_EQ(b, gsmWritten ? spec.lon : std::string());

  ASSERT_EQ(file.GetGroupCount(), static_cast<int>(spec.groups.size()));
  for (int gi = 0; gi < file.GetGroupCount(); ++gi) {
    const GroupSpec &g = spec.groups[gi];
    std::uint16_t num = 0;
    ASSERT_TRUE(file.GetGroupInf(gi, num, a, sizeof a));
    EXPECT_EQ(num, g.num);
    EXPECT_EQ(a, g.name);
    ASSERT_EQ(file.GetRemoteCount(gi), static_cast<int>(g.remotes.size()));
    for (int ri = 0; ri < file.GetRemoteCount(gi); ++ri) {
      const RemoteSpec &r = g.remotes[ri];
      std::int16_t rssi = 0;
      ASSERT_TRUE(file.GetRemoteInf(gi, ri, a, sizeof a, b, sizeof b, num, c, sizeof c, rssi));
      EXPECT_EQ(a, r.serial);
      EXPECT_EQ(b, r.model);
      EXPECT_EQ(num, r.num);
      EXPECT_EQ(c, r.name);
      EXPECT_EQ(rssi, r.rssi);
      ASSERT_EQ(file.GetChCount(gi, ri), static_cast<int>(r.channels.size()));
      for (int ci = 0; ci < file.GetChCount(gi, ri); ++ci) {
        const ChSpec &ch = r.channels[ci];
        SCOPED_TRACE(testing::Message() << "group " << gi << " remote " << ri << " ch " << ci);
        std::uint8_t chNum = 0;
        ASSERT_TRUE(file.GetChInf(gi, ri, ci, chNum, a, sizeof a, b, sizeof b));
        EXPECT_EQ(chNum, ch.num);
        EXPECT_EQ(a, ch.scaleExpr);
        EXPECT_EQ(b, ch.name);

        std::int64_t time = 0;
        std::int16_t chBatt = 0;
        char e[512];
        ASSERT_TRUE(file.GetChCurrentInf(gi, ri, ci, time, a, sizeof a, b, sizeof b, c, sizeof c, e,
                                         sizeof e, chBatt));
        EXPECT_EQ(time, ch.unixTime);
        EXPECT_EQ(a, ch.timeStr);
        EXPECT_EQ(b, ch.value);
        EXPECT_EQ(c, ch.valid);
        EXPECT_EQ(e, ch.unit);
        EXPECT_EQ(chBatt, ch.batt);

        // A channel without a record block, or with a count of 0 or less, reads count 0, and then
        // type, time, data-id and interval read 0 too. A flag of 255 blanks only its own field.
        std::int32_t count = ch.withRecord ? std::max(0, ch.count) : 0;
        bool written = count > 0;
        std::int16_t type = -1;
        std::int64_t recTime = -1;
        std::uint16_t dataId = 1;
        std::int32_t interval = -1, gotCount = -1;
        ASSERT_TRUE(file.GetChRecordInf(gi, ri, ci, type, recTime, dataId, interval, gotCount));
        EXPECT_EQ(type, written ? ch.type : 0);
        EXPECT_EQ(recTime, written ? ch.recTime : 0);
        EXPECT_EQ(dataId, written && ch.dataIdFlag != 255 ? ch.dataId : 0);
        EXPECT_EQ(interval, written && ch.intervalFlag != 255 ? ch.interval : 0);
        EXPECT_EQ(gotCount, count);

        std::vector<unsigned char> expected;
        if (written && !ch.data.empty()) {
          // Bytes per sample by type: 10 for 329 and 341, 4 for 333 and 334, 12 for 589 and 590,
          // otherwise 2. The expected data is the first count × size bytes, e.g. type 589 with
          // count 6 gives 72.
          int size = (ch.type == 329 || ch.type == 341)   ? 10
                     : (ch.type == 333 || ch.type == 334) ? 4
                     : (ch.type == 589 || ch.type == 590) ? 12
                                                          : 2;
          expected.assign(ch.data.begin(), ch.data.begin() + count * size);
        }
        unsigned char buf[512];
        // got starts at 9999 so an unwritten size cannot pass as 0 bytes.
        std::size_t got = 9999;
        ASSERT_TRUE(file.GetChRecordData(gi, ri, ci, buf, sizeof buf, &got));
        EXPECT_EQ(std::vector<unsigned char>(buf, buf + got), expected);
      }
    }
  }
}

std::vector<GoldenCase> GoldenCases() {
  std::vector<GoldenCase> cases;

  // No groups, no gsm block, every setter left at its defaults.
  {
    DocSpec s;
    s.format = "";
    cases.push_back({"empty.xml", 0, s});
  }

  // The gsm block, and a group without remote units.
  {
    DocSpec s;
    s.gsm = true;
    s.version = "1.22";
    s.name = "gsm.xml";
    s.serial = "5A0012F3";
    s.model = "QZ-800C";
    s.baseName = "Base1";
    s.timeDiff = 32400;
    s.stdBias = 0;
    s.dstBias = -60;
    s.timeZone = "Tokyo Standard Time";
    s.setGsm = true;
    s.extPs = 1;
    s.batt = 87;
    s.input = 0;
    s.output = 255;
    s.lat = "35.681236";
    s.lon = "139.767125";
    s.groups.push_back({1, "G1", {}});
    cases.push_back({"gsm.xml", 0, s});
  }

  // Fields written empty: signal 255, battery 255, record count 0, data-id and interval flags.
  {
    DocSpec s;
    s.version = "1.22";
    s.name = "empty_text.xml";
    s.serial = "5A0012F3";
    s.model = "QZ-800C";
    // Signal 255 is written as an empty rssi element.
    RemoteSpec noSignal{"3A10220B", "QZ-826", 1, "R1", 255, {}};
    ChSpec noRecord;  // never given a record block: count 0
    noRecord.num = 1;
    noRecord.name = "T";
    noRecord.unixTime = 1700000000;
    noRecord.timeStr = "2023/11/15 07:13:20";
    noRecord.value = "21.5";
    noRecord.valid = "true";
    noRecord.unit = "C";
    noRecord.batt = 255;
    ChSpec noDataId = noRecord;
    noDataId.num = 2;
    noDataId.batt = 3;
    noDataId.withRecord = true;
    noDataId.type = 13;
    noDataId.recTime = 1699999000;
    noDataId.dataId = 4321;
    // dataId 4321 is set, but flag 255 makes it read back as 0; four 2-byte samples use all 8
    // bytes.
    noDataId.dataIdFlag = 255;
    noDataId.interval = 600;
    noDataId.count = 4;
    noDataId.data = Bytes(8, 1);
    ChSpec noInterval = noDataId;
    noInterval.num = 3;
    noInterval.dataIdFlag = 0;
    // Here the interval is blanked while data-id 4321 with flag 0 is kept; two samples take all 4
    // bytes.
    noInterval.intervalFlag = 255;
    noInterval.count = 2;
    noInterval.data = Bytes(4, 2);
    noSignal.channels = {noRecord, noDataId, noInterval};
    RemoteSpec zeroSignal{"3A10220C", "QZ-826", 2, "R2", 0, {}};
    ChSpec countZero = noRecord;  // a record block of count 0: its data are not taken
    countZero.batt = 0;
    countZero.valid = "false";
    countZero.value = "";
    countZero.withRecord = true;
    countZero.type = 13;
    countZero.recTime = 1699999000;
    countZero.dataId = 7;
    countZero.interval = 600;
    // Count 0 makes SetChRecordInf fail, so the 2 data bytes and the other record fields read back
    // as empty and 0.
    countZero.count = 0;
    countZero.data = Bytes(2, 3);
    ChSpec noData = noRecord;  // count 5 without data
    noData.num = 2;
    noData.withRecord = true;
    noData.type = 208;
    noData.recTime = 1699999000;
    noData.dataId = 9;
    noData.interval = 60;
    noData.count = 5;
    zeroSignal.channels = {countZero, noData};
    s.groups.push_back({1, "G1", {noSignal, zeroSignal}});
    cases.push_back({"empty_text.xml", 0, s});
  }

  // Base64 lines: 72, 12, 120, 2 and 10 bytes; times past 2038.
  {
    DocSpec s;
    s.version = "1.22";
    s.name = "base64.xml";
    RemoteSpec r{"1F000001", "QZ-857", 5, "CO2", -70, {}};
    // Each channel's data seed is its own number, so the five blocks differ.
    auto record = [](std::uint8_t num, std::int16_t type, std::int32_t count, std::size_t bytes) {
      ChSpec c;
      c.num = num;
      c.unixTime = 4102444800;
      c.timeStr = "2100/01/01 09:00:00";
      c.value = "1";
      c.valid = "true";
      c.batt = 4;
      c.withRecord = true;
      c.type = type;
      c.recTime = 4102444200;
      c.dataId = 65535;
      c.interval = 120;
      c.count = count;
      c.data = Bytes(bytes, num);
      return c;
    };
    // Data sizes equal count × sample size: 6×12 for 589, 3×4 for 333, 12×10 for 329, 1×2 for 13
    // and 1×10 for 341.
    r.channels = {record(1, 589, 6, 72), record(2, 333, 3, 12), record(3, 329, 12, 120),
                  record(4, 13, 1, 2), record(5, 341, 1, 10)};
    s.groups.push_back({7, "CO2", {r}});
    cases.push_back({"base64.xml", 0, s});
  }

  // Markup characters and Japanese text in a document of two groups, each with two remote
  // units of two channels; written once as UTF-8 and once as Shift_JIS.
  {
    DocSpec s;
    s.version = "1.22";
    s.name = Ansi("本社 <&> \"'.xml");
    s.serial = "5A0012F3";
    s.model = "QZ-800C";
    s.baseName = Ansi("本社①～");
    s.timeDiff = -18000;
    s.stdBias = -1;
    s.dstBias = 32767;
    s.timeZone = Ansi("東京 (標準時)");
    for (int gi = 0; gi < 2; ++gi) {
      GroupSpec g{static_cast<std::uint16_t>(gi + 1), Ansi(gi == 0 ? "倉庫A" : "a<b>&c"), {}};
      for (int ri = 0; ri < 2; ++ri) {
        RemoteSpec r;
        // Serials differ per unit: group 1, remote 0 gives 3A1022B0.
        r.serial = std::string("3A1022") + char('A' + gi) + char('0' + ri);
        r.model = ri == 0 ? "QZ-826" : "QZ-831";
        r.num = static_cast<std::uint16_t>(ri + 1);
        r.name = Ansi(ri == 0 ? "冷蔵庫①" : "x\"y'z");
        r.rssi = static_cast<std::int16_t>(-40 - ri);
        for (int ci = 0; ci < 2; ++ci) {
          ChSpec c;
          c.num = static_cast<std::uint8_t>(ci + 1);
          c.scaleExpr = ci == 0 ? "" : "y=1.5x+0.2 & <z>";
          c.name = Ansi(ci == 0 ? "温度" : "湿度～");
          // Times are unique per channel: group 1, remote 1, channel 1 gives 1700000111; the
          // record starts four 600-second intervals earlier.
          c.unixTime = 1700000000 + gi * 100 + ri * 10 + ci;
          c.timeStr = Ansi("2023年11月15日 07:13");
          c.value = ci == 0 ? "-12.5" : ">99";
          c.valid = ci == 0 ? "true" : "false";
          c.unit = Ansi(ci == 0 ? "℃" : "%RH");
          c.batt = static_cast<std::int16_t>(ri + ci);
          c.withRecord = true;
          c.type = ci == 0 ? 13 : 208;
          c.recTime = c.unixTime - 4 * 600;
          c.dataId = static_cast<std::uint16_t>(100 + ci);
          c.interval = 600;
          c.count = 5;
          // Five 2-byte samples for both types 13 and 208, so all 10 bytes are kept; the seed gi·4
          // + ri·2 + ci runs 0 to 7, one per channel.
          c.data = Bytes(10, static_cast<unsigned>(gi * 4 + ri * 2 + ci));
          r.channels.push_back(c);
        }
        g.remotes.push_back(r);
      }
      s.groups.push_back(g);
    }
    cases.push_back({"escape.xml", 0, s});
    // push_back copied the escape spec, so renaming here changes only the sjis.xml case, saved
    // with encoding 1.
    s.name = Ansi("本社①～.xml");
    cases.push_back({"sjis.xml", 1, s});
  }

  // Indentation off.
  {
    DocSpec s;
    s.indent = false;
    s.version = "1.22";
    s.name = "noindent.xml";
    s.serial = "5A0012F3";
    s.model = "QZ-800C";
    s.baseName = "B";
    ChSpec c;
    c.num = 1;
    c.name = "T";
    c.unixTime = 1700000000;
    c.timeStr = "2023/11/15 07:13:20";
    c.value = "21.5";
    c.valid = "true";
    c.unit = "C";
    c.batt = 2;
    c.withRecord = true;
    c.type = 13;
    c.recTime = 1699997600;
    c.dataId = 12;
    c.interval = 600;
    c.count = 5;
    c.data = Bytes(10, 9);
    s.groups.push_back({1, "G", {{"3A10220B", "QZ-826", 1, "R", -55, {c}}}});
    cases.push_back({"noindent.xml", 0, s});
  }
  return cases;
}

// Binary read of the whole file; a path that cannot be opened yields an empty string, not an
// error, which is why the golden test asserts a non-empty result.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Binary and truncating, so content replaces the file byte for byte, with no newline translation.
void WriteFile(const std::string &path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// mkdtemp fills in the XXXXXX of the pattern in place and creates the folder with owner-only
// access; failure throws.
TempDir::TempDir() {
  std::string pattern = "/tmp/snapfile_test.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

// Removes each top-level entry, then the folder itself.
TempDir::~TempDir() {
  for (const std::string &name : Entries()) std::remove(File(name).c_str());
  rmdir(path_.c_str());
}

// Names in readdir order, without . and ..; a folder that cannot be opened gives an empty list.
std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  if (DIR *dir = opendir(path_.c_str())) {
    while (dirent *e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

}  // namespace qz::snaptest
