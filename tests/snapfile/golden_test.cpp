// The files the writer produces, compared byte for byte with the committed golden files, checked
// by xmllint, and read back through Load.

#include "snapfile/snapfile.h"
#include "tests/snapfile/testdoc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qz::snaptest {
namespace {

const std::string kGoldenDir = std::string(QZ_SOURCE_DIR) + "/tests/snapfile/golden/";

bool XmllintAccepts(const std::string &path) {
  std::string command = "/usr/bin/xmllint --noout '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST(SnapfileGolden, SavedFilesMatchGoldenFiles) {
  TempDir dir;
  bool update = std::getenv("SNAPFILE_UPDATE_GOLDEN") != nullptr;
  for (const GoldenCase &c : GoldenCases()) {
    SCOPED_TRACE(c.file);
    CSnapfile file;
    Fill(c.spec, file);
    std::string out = dir.File(c.file);
    ASSERT_TRUE(file.Save(out.c_str(), c.encoding));
    if (update) WriteFile(kGoldenDir + c.file, ReadFile(out));
    std::string golden = ReadFile(kGoldenDir + c.file);
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(ReadFile(out), golden);
  }
}

TEST(SnapfileGolden, GoldenFilesAreWellFormed) {
  TempDir dir;
  for (const GoldenCase &c : GoldenCases()) {
    SCOPED_TRACE(c.file);
    std::string path = kGoldenDir + c.file;
    std::string content = ReadFile(path);
    if (c.encoding == 0) {
      const std::string start = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
      EXPECT_EQ(content.substr(0, start.size()), start);
      EXPECT_TRUE(XmllintAccepts(path));
    } else {
      // xmllint reads "Shift_JIS" with the plain converter, which lacks "①": check the same
      // text converted from CP932.
      const std::string decl = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n";
      ASSERT_EQ(content.substr(0, decl.size()), decl);
      EXPECT_NE(content.find("\x87\x40\x81\x60"), std::string::npos);  // "①～"
      std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
                         Utf8(std::string_view(content).substr(decl.size()));
      WriteFile(dir.File("converted.xml"), utf8);
      EXPECT_TRUE(XmllintAccepts(dir.File("converted.xml")));
    }
  }
}

TEST(SnapfileGolden, GoldenFilesLoadBack) {
  for (const GoldenCase &c : GoldenCases()) {
    SCOPED_TRACE(c.file);
    std::string path = kGoldenDir + c.file;
    CSnapfile file;
    ASSERT_TRUE(file.Load(path.c_str(), 1));
    ExpectLoaded(c.spec, file);
    if (c.encoding == 0) {
      ASSERT_TRUE(file.Load(path.c_str(), 0));
      ExpectLoaded(c.spec, file);
    }
  }
}

TEST(SnapfileGolden, ShiftJisFileNeedsMultiLanguageReading) {
  std::string path = kGoldenDir + "sjis.xml";
  CSnapfile file;
  EXPECT_FALSE(file.Load(path.c_str(), 0));
  EXPECT_EQ(file.GetGroupCount(), 0);
  EXPECT_TRUE(file.Load(path.c_str(), 1));
  EXPECT_EQ(file.GetGroupCount(), 2);
}

TEST(SnapfileGolden, LoadedGoldenFileSavesIdentically) {
  // Load keeps everything Save writes except the validity flags, which the escape document
  // leaves at 0: saving it again gives the same bytes.
  TempDir dir;
  for (const char *name : {"escape.xml", "sjis.xml", "base64.xml"}) {
    SCOPED_TRACE(name);
    CSnapfile file;
    ASSERT_TRUE(file.Load((kGoldenDir + name).c_str(), 1));
    file.SetProperty(true, false);
    std::string out = dir.File(name);
    ASSERT_TRUE(file.Save(out.c_str(), std::string(name) == "sjis.xml" ? 1 : 0));
    EXPECT_EQ(ReadFile(out), ReadFile(kGoldenDir + name));
  }
}

}  // namespace
}  // namespace qz::snaptest
