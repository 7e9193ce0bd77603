// The files the writer produces, compared byte for byte with the committed golden files, checked
// by xmllint, and read back through Load.

#include "snapfile/snapfile.h"
#include "tests/snapfile/testdoc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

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

// The host program's locale decides how the C library changes the case of letters: a Turkish
// one has no upper case "I" for "i". A file the library saved in Shift_JIS, with characters only
// CP932 has ("①"), loads all the same, and so does one whose declaration spells the name in
// lower case.
TEST(SnapfileGolden, ShiftJisFileLoadsUnderATurkishLocale) {
  struct TurkishCharacterTypes {
    TurkishCharacterTypes() : previous(std::setlocale(LC_CTYPE, nullptr)) {
      active = std::setlocale(LC_CTYPE, "tr_TR.UTF-8") != nullptr;
    }
    ~TurkishCharacterTypes() { std::setlocale(LC_CTYPE, previous.c_str()); }
    std::string previous;
    bool active = false;
  } turkish;
  ASSERT_TRUE(turkish.active)
      << "the locale tr_TR.UTF-8 is not installed (scripts/setup installs it)";
  const std::vector<GoldenCase> cases = GoldenCases();
  const auto sjis = std::find_if(cases.begin(), cases.end(), [](const GoldenCase &c) {
    return std::string(c.file) == "sjis.xml";
  });
  ASSERT_NE(sjis, cases.end());
  TempDir dir;
  const std::string saved = dir.File("saved.xml");
  {
    CSnapfile file;
    Fill(sjis->spec, file);
    ASSERT_TRUE(file.Save(saved.c_str(), 1));
  }
  std::string lower = ReadFile(saved);
  const std::string declared = "encoding=\"Shift_JIS\"";
  const std::size_t at = lower.find(declared);
  ASSERT_NE(at, std::string::npos);
  lower.replace(at, declared.size(), "encoding=\"shift_jis\"");
  WriteFile(dir.File("lower.xml"), lower);
  for (const std::string &path : {saved, dir.File("lower.xml")}) {
    SCOPED_TRACE(path);
    CSnapfile file;
    EXPECT_TRUE(file.Load(path.c_str(), 1));
    ExpectLoaded(sjis->spec, file);
  }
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
