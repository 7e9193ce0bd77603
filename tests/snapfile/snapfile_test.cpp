// The document held behind CSnapfile, its setters and getters, and Save.

#include "snapfile/snapfile.h"
#include "tests/snapfile/testdoc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace qz::snaptest {
namespace {

// Reads a record block's bytes through a fresh object; the getter reports the byte count in size,
// which sets the string length, and 1024 bytes bound what can be returned.
std::string RecordData(int group, int remote, int ch) {
  unsigned char buf[1024];
  std::size_t size = 0;
  EXPECT_TRUE(CSnapfile().GetChRecordData(group, remote, ch, buf, sizeof buf, &size));
  return std::string(reinterpret_cast<char *>(buf), size);
}

// count starts at -1 so a getter that leaves it untouched shows up as -1, never as a stored 0.
std::int32_t RecordCount(int group, int remote, int ch) {
  std::int16_t type;
  std::int64_t time;
  std::uint16_t dataId;
  std::int32_t interval, count = -1;
  EXPECT_TRUE(CSnapfile().GetChRecordInf(group, remote, ch, type, time, dataId, interval, count));
  return count;
}

// One group with one remote unit holding one channel whose record block is set by `record`.
template <typename F>
bool StoreOneChannel(F record) {
  // The object is dropped on return, but what it stored stays in the shared document for the
  // caller to read through other objects.
  CSnapfile file;
  file.PrepareFirst();
  file.PrepareGroup();
  file.PrepareRemote();
  file.PrepareCh();
  // The setter runs after the whole Prepare chain and before the Store chain, inner before outer,
  // so the channel lands as group 0, remote 0, channel 0 of the document PrepareFirst just
  // cleared.
  bool result = record(file);
  file.StoreCh();
  file.StoreRemote();
  file.StoreGroup();
  return result;
}

// A newly constructed object resets file attributes, base info and the scratch records, while the
// stored group list survives.
TEST(SnapfileDocument, SecondObjectResetsAttributesAndScratchButKeepsGroups) {
  CSnapfile first;
  first.PrepareFirst();
  first.SetProperty(false, false);
  first.SetFileAttribute("x", "1.22", "a.xml");
  first.SetBaseInf("S", "M", "N", 1, 2, 3, "Z");
  first.PrepareGroup();
  first.SetGroupInf(4, "G");
  first.StoreGroup();
  first.PrepareRemote();
  first.SetRemoteInf("RS", "RM", 9, "RN", 10);

  CSnapfile second;
  EXPECT_EQ(second.GetGroupCount(), 1);
  char format[32], version[32], name[32];
  ASSERT_TRUE(second.GetFileAttribute(format, 32, version, 32, name, 32));
  EXPECT_STREQ(format, "current_readings");
  EXPECT_STREQ(version, "");
  EXPECT_STREQ(name, "");
  std::int32_t timeDiff = -1;
  std::int16_t stdBias = -1, dstBias = -1;
  char serial[32], model[32], zone[32];
  ASSERT_TRUE(
      second.GetBaseInf(serial, 32, model, 32, name, 32, timeDiff, stdBias, dstBias, zone, 32));
  EXPECT_STREQ(serial, "");
  EXPECT_EQ(timeDiff, 0);
  // The scratch remote unit was reset: storing it now gives empty texts and signal 255.
  second.PrepareGroup();
  second.StoreRemote();
  second.StoreGroup();
  std::uint16_t num = 1;
  std::int16_t rssi = 0;
  ASSERT_TRUE(second.GetRemoteInf(1, 0, serial, 32, model, 32, num, name, 32, rssi));
  EXPECT_STREQ(serial, "");
  EXPECT_EQ(num, 0);
  EXPECT_EQ(rssi, 255);
}

// Store appends a copy of the scratch record without emptying it, so storing the channel twice
// gives two channels and storing the group twice gives two equal groups.
TEST(SnapfileDocument, StoringTwiceAppendsTwoEqualCopies) {
  CSnapfile file;
  file.PrepareFirst();
  file.PrepareGroup();
  file.SetGroupInf(3, "G");
  file.PrepareRemote();
  file.SetRemoteInf("S1", "QZ-826", 1, "R", -50);
  file.PrepareCh();
  file.SetChInf(1, "", "T");
  file.StoreCh();
  file.StoreCh();
  file.StoreRemote();
  file.StoreGroup();
  file.StoreGroup();
  ASSERT_EQ(file.GetGroupCount(), 2);
  for (int g = 0; g < 2; ++g) {
    std::uint16_t num = 0;
    char name[8];
    ASSERT_TRUE(file.GetGroupInf(g, num, name, sizeof name));
    EXPECT_EQ(num, 3);
    ASSERT_EQ(file.GetRemoteCount(g), 1);
    EXPECT_EQ(file.GetChCount(g, 0), 2);
  }
  // PrepareFirst starts a new document.
  file.PrepareFirst();
  EXPECT_EQ(file.GetGroupCount(), 0);
}

// An empty or null format reads back as current_readings; null version and name read back as empty
// strings, which fit 4-byte buffers.
TEST(SnapfileDocument, NullTextsAndEmptyFormat) {
  CSnapfile file;
  file.SetFileAttribute("", nullptr, nullptr);
  char format[32], version[4], name[4];
  ASSERT_TRUE(
      file.GetFileAttribute(format, sizeof format, version, sizeof version, name, sizeof name));
  EXPECT_STREQ(format, "current_readings");
  EXPECT_STREQ(version, "");
  EXPECT_STREQ(name, "");
  file.SetFileAttribute(nullptr, "v", "n");
  ASSERT_TRUE(
      file.GetFileAttribute(format, sizeof format, version, sizeof version, name, sizeof name));
  EXPECT_STREQ(format, "current_readings");
  EXPECT_STREQ(version, "v");
}

TEST(SnapfileDocument, RecordBlockRules) {
  const unsigned char bytes[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    const char *what;
    std::int16_t type;
    std::int32_t count;
    const unsigned char *data;
    std::size_t size;
    bool result;
    std::int32_t storedCount;
    std::size_t dataBytes;
  };
  // Sample size follows the type: 2 bytes by default, 4 for 333 and 334, 10 for 341, 12 for 589
  // and 590. Data must reach count × size; a longer buffer is cut to that, so 334 with count 1
  // keeps 4 of 64 bytes, while 589 with count 2 needs 24, fails on 23 and stores no data but keeps
  // the count. A count of 0 or below fails and stores 0.
  const Case cases[] = {
      {"count 0 with data", 13, 0, bytes, 64, false, 0, 0},
      {"negative count", 13, -3, bytes, 64, false, 0, 0},
      {"no data", 13, 5, nullptr, 0, true, 5, 0},
      {"2-byte samples", 13, 5, bytes, 10, true, 5, 10},
      {"4-byte samples", 333, 3, bytes, 12, true, 3, 12},
      {"10-byte samples", 341, 2, bytes, 20, true, 2, 20},
      {"12-byte samples", 590, 1, bytes, 12, true, 1, 12},
      {"longer buffer: only count samples", 334, 1, bytes, 64, true, 1, 4},
      {"data shorter than the samples", 589, 2, bytes, 23, false, 2, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh one-channel document for each case, so no case sees the block of the one before.
    bool result = StoreOneChannel([&](CSnapfile &f) {
      return f.SetChRecordInf(c.type, 100, 1, 0, 60, 0, c.count, c.data, c.size);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(RecordCount(0, 0, 0), c.storedCount);
    EXPECT_EQ(RecordData(0, 0, 0), std::string(reinterpret_cast<const char *>(bytes), c.dataBytes));
  }
}

TEST(SnapfileDocument, FailedRecordBlockLeavesNoStaleData) {
  const unsigned char bytes[4] = {9, 9, 9, 9};
  CSnapfile file;
  file.PrepareFirst();
  file.PrepareGroup();
  file.PrepareRemote();
  file.PrepareCh();
  // Two 2-byte samples: all four bytes are taken.
  ASSERT_TRUE(file.SetChRecordInf(13, 1, 1, 0, 60, 0, 2, bytes, 4));
  // count 0 keeps the data text as it was; short data empties it.
  EXPECT_FALSE(file.SetChRecordInf(13, 1, 1, 0, 60, 0, 0, bytes, 4));
  // Channel 0 is stored with the first block's four bytes of 9, untouched by the failed count-0
  // call.
  file.StoreCh();
  // Three samples need 6 bytes but only 4 are given: the call fails and channel 1 is stored with
  // empty data.
  EXPECT_FALSE(file.SetChRecordInf(13, 1, 1, 0, 60, 0, 3, bytes, 4));
  file.StoreCh();
  file.StoreRemote();
  file.StoreGroup();
  EXPECT_EQ(RecordData(0, 0, 0), std::string(4, '\x09'));
  EXPECT_EQ(RecordData(0, 0, 1), "");
}

TEST(SnapfileDocument, GettersRefuseShortBuffers) {
  CSnapfile file;
  file.PrepareFirst();
  file.SetBaseInf("12345678", "QZ-800C", "Base", 7, 8, 9, "Zone");
  // Sizes are each text's length plus one: 9 for the 8-character serial, 5 for Base and Zone.
  char serial[9], model[8], name[5], zone[5];
  std::int32_t timeDiff = -1;
  std::int16_t stdBias = -1, dstBias = -1;
  // Every text fits exactly, terminating zero included.
  ASSERT_TRUE(file.GetBaseInf(serial, 9, model, 8, name, 5, timeDiff, stdBias, dstBias, zone, 5));
  EXPECT_STREQ(serial, "12345678");
  EXPECT_STREQ(zone, "Zone");
  EXPECT_EQ(dstBias, 9);
  // The name is one byte short: false, and nothing after it is written.
  std::strcpy(zone, "----");
  timeDiff = -1;
  EXPECT_FALSE(file.GetBaseInf(serial, 9, model, 8, name, 4, timeDiff, stdBias, dstBias, zone, 5));
  EXPECT_EQ(timeDiff, -1);
  EXPECT_STREQ(zone, "----");
  // A null buffer fails even with enough room given.
  EXPECT_FALSE(file.GetBaseInf(nullptr, 9, model, 8, name, 5, timeDiff, stdBias, dstBias, zone, 5));

  const unsigned char bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // StoreOneChannel's PrepareFirst replaces the document, so file now reads this one channel.
  StoreOneChannel([&](CSnapfile &f) {
    f.SetChInf(1, "scale", "name");
    return f.SetChRecordInf(13, 1, 1, 0, 60, 0, 5, bytes, 10);
  });
  std::uint8_t num = 0;
  char scale[8], chName[4];
  // chName holds 4 bytes but name needs 5, so GetChInf fails.
  EXPECT_FALSE(file.GetChInf(0, 0, 0, num, scale, sizeof scale, chName, sizeof chName));
  unsigned char buf[10];
  std::size_t size = 0;
  // Five 2-byte samples are 10 bytes; with room for 9 the call fails yet still reports the needed
  // size, so a caller can retry with a buffer that fits.
  EXPECT_FALSE(file.GetChRecordData(0, 0, 0, buf, 9, &size));
  EXPECT_EQ(size, 10u);
  EXPECT_TRUE(file.GetChRecordData(0, 0, 0, buf, 10, &size));
  EXPECT_EQ(std::memcmp(buf, bytes, 10), 0);
}

TEST(SnapfileDocument, IndexesOutsideTheListsFail) {
  StoreOneChannel([](CSnapfile &) { return true; });
  CSnapfile file;
  char a[64], b[64], c[64], d[64];
  std::uint16_t num;
  std::uint8_t chNum;
  std::int16_t rssi, type, batt;
  std::int64_t time;
  std::int32_t interval, count;
  // The document has exactly one group, remote and channel, so index 1 or -1 at any level fails,
  // and counts under a missing parent are 0.
  EXPECT_FALSE(file.GetGroupInf(1, num, a, 64));
  EXPECT_FALSE(file.GetGroupInf(-1, num, a, 64));
  EXPECT_FALSE(file.GetRemoteInf(0, 1, a, 64, b, 64, num, c, 64, rssi));
  EXPECT_FALSE(file.GetChInf(0, 0, 1, chNum, a, 64, b, 64));
  EXPECT_FALSE(file.GetChCurrentInf(0, 0, 1, time, a, 64, b, 64, c, 64, d, 64, batt));
  EXPECT_FALSE(file.GetChRecordInf(1, 0, 0, type, time, num, interval, count));
  EXPECT_FALSE(file.GetChRecordData(0, -1, 0, nullptr, 0));
  EXPECT_EQ(file.GetRemoteCount(5), 0);
  EXPECT_EQ(file.GetChCount(0, 5), 0);
}

class SnapfileSave : public testing::Test {
 protected:
  // Fills the shared document through file_: version 1.22, the given name and one group without
  // remotes; tests then save through other objects.
  void FillSmall(const char *name) {
    DocSpec spec;
    spec.version = "1.22";
    spec.name = name;
    spec.groups.push_back({1, "G", {}});
    Fill(spec, file_);
  }
  CSnapfile file_;
  TempDir dir_;
};

TEST_F(SnapfileSave, ReplacesAnExistingFileAndLeavesNoTemporaryFile) {
  std::string path = dir_.File("out.xml");
  WriteFile(path, "old content that is longer than nothing");
  // Save keeps the existing file's 0640 mode, leaves only out.xml in the folder, and saving twice
  // gives the same bytes.
  chmod(path.c_str(), 0640);
  FillSmall("first");
  ASSERT_TRUE(file_.Save(path.c_str(), 0));
  std::string first = ReadFile(path);
  EXPECT_NE(first.find("name=\"first\""), std::string::npos);
  ASSERT_TRUE(file_.Save(path.c_str(), 0));
  EXPECT_EQ(ReadFile(path), first);  // saving twice gives identical files
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.xml"});
}

TEST_F(SnapfileSave, FailedSaveKeepsTheOldFile) {
  std::string path = dir_.File("out.xml");
  FillSmall("good");
  ASSERT_TRUE(file_.Save(path.c_str(), 0));
  std::string good = ReadFile(path);

  const std::string tooLong(256, 'x');
  const struct {
    const char *what;
    std::string text;
  } bad[] = {{"256 characters", tooLong}, {"control character", "a\x01z"}};
  for (const auto &b : bad) {
    SCOPED_TRACE(b.what);
    CSnapfile file;
    file.PrepareGroup();
    // A group name of 256 characters or with byte 0x01 makes Save fail in either encoding, and
    // out.xml keeps the earlier good content.
    file.SetGroupInf(2, b.text.c_str());
    file.StoreGroup();
    EXPECT_FALSE(file.Save(path.c_str(), 0));
    EXPECT_FALSE(file.Save(path.c_str(), 1));
    EXPECT_EQ(ReadFile(path), good);
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.xml"});
    // Clears the shared document so the next case starts without this bad group.
    file.PrepareFirst();
  }
  // 255 characters, Japanese ones counted as one each, are within the limit.
  CSnapfile file;
  file.PrepareFirst();
  std::string japanese;
  // Ansi gives the CP932 bytes, 2 per character, so the serial is 510 bytes long.
  for (int i = 0; i < 255; ++i) japanese += Ansi("温");
  file.SetBaseInf(japanese.c_str(), "", "", 0, 0, 0, "");
  EXPECT_TRUE(file.Save(path.c_str(), 0));
  EXPECT_TRUE(file.Save(path.c_str(), 1));
}

TEST_F(SnapfileSave, UnwritablePlacesFail) {
  FillSmall("x");
  CSnapfile file;
  // A missing parent folder, a folder path, an empty path and a null path all make Save return
  // false.
  EXPECT_FALSE(file.Save(dir_.File("missing/out.xml").c_str(), 0));
  EXPECT_FALSE(file.Save(dir_.path().c_str(), 0));  // a folder
  EXPECT_FALSE(file.Save("", 0));
  EXPECT_FALSE(file.Save(nullptr, 0));
}

TEST_F(SnapfileSave, PathsAreTakenLiterallyAndConvertedFromTheAnsiCodePage) {
  FillSmall("x");
  CSnapfile file;
  // Not a URI: "%41" stays as it is.
  ASSERT_TRUE(file.Save(dir_.File("a%41.xml").c_str(), 0));
  // A CP932 file name becomes its UTF-8 name on disk.
  ASSERT_TRUE(file.Save(dir_.File(Ansi("本社.xml")).c_str(), 0));
  // readdir order is unspecified, so the names are sorted before comparing.
  std::vector<std::string> names = dir_.Entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a%41.xml", "本社.xml"}));
  EXPECT_TRUE(file.Load(dir_.File("a%41.xml").c_str(), 0));
  // Load takes the same CP932 path and finds the UTF-8 name; the shared document then holds
  // FillSmall's single group again.
  EXPECT_TRUE(file.Load(dir_.File(Ansi("本社.xml")).c_str(), 0));
  EXPECT_EQ(file.GetGroupCount(), 1);
}

}  // namespace
}  // namespace qz::snaptest
