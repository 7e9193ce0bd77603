// Load over a few thousand mutations of the golden files (fixed seed): it must never misbehave,
// and whatever it accepts keeps every text within its field's limit.

#include "snapfile/snapfile.h"
#include "tests/snapfile/testdoc.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qz::snaptest {
namespace {

// The seed files are read from the source tree, one for each golden case.
const std::string kFuzzGoldenDir = std::string(QZ_SOURCE_DIR) + "/tests/snapfile/golden/";

// These snippets are tags, entities, a huge number, stray bytes, line ends and attribute pieces
// that the Mutate function splices in.
const char *const kSnippets[] = {
    "<group>",
    "</group>",
    "<remote>",
    "</remote>",
    "<ch>",
    "</ch>",
    "<record>",
    "<current>",
    "<rssi/>",
    "<batt></batt>",
    "<data>",
    "</data>",
    "&amp;",
    "&#0;",
    "&#x87;",
    "&unknown;",
    "<![CDATA[x]]>",
    "<!-- c -->",
    "<!DOCTYPE file>",
    "99999999999999999999999",
    "-",
    "\x87\x40",
    "\xFF",
    "\r\n",
    "<file format=\"current_readings\">",
    "<value valid=\"",
    "\"",
    "=",
    "<?pi x?>",
};

std::string Mutate(std::string text, std::mt19937 &rng) {
  // Applies 1 to 4 edits and stops early if the text becomes empty. Each position is taken modulo
  // the current size.
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    std::size_t pos = rng() % text.size();
    switch (rng() % 7) {
      case 0:  // flip a bit
        text[pos] = static_cast<char>(text[pos] ^ (1u << (rng() % 8)));
        break;
      case 1:  // random byte
        text[pos] = static_cast<char>(rng() & 0xFF);
        break;
      case 2:  // delete a run
        text.erase(pos, 1 + rng() % 32);
        break;
      case 3:  // duplicate a run
        // Copies up to 200 bytes from a random start; substr clips the copy at the end of the
        // text.
        text.insert(pos, text.substr(rng() % text.size(), 1 + rng() % 200));
        break;
      case 4: {  // insert a piece of markup
        const char *s = kSnippets[rng() % (sizeof kSnippets / sizeof *kSnippets)];
        text.insert(pos, s);
        break;
      }
      case 5:  // cut off
        text.resize(pos);
        break;
      default: {  // long text
        // Inserts a run of 1 to 400 copies of one of the six listed characters.
        text.insert(pos, std::string(1 + rng() % 400, "Aa0=<\xE6"[rng() % 6]));
        break;
      }
    }
  }
  return text;
}

// Every getter with buffers of the field limits (Load refuses longer texts).
void WalkDocument(const CSnapfile &f) {
  // No size passed below exceeds 256, so every buffer can hold any limit it is given.
  char a[256], b[256], c[256], d[256];
  std::int32_t i32;
  std::int16_t i16a, i16b;
  std::uint8_t u8[4];
  EXPECT_TRUE(f.GetFileAttribute(a, 256, b, 256, c, 256));
  EXPECT_TRUE(f.GetBaseInf(a, 32, b, 32, c, 64, i32, i16a, i16b, d, 128));
  EXPECT_TRUE(f.GetBaseGsmInf(u8[0], u8[1], u8[2], u8[3], a, 32, b, 32));
  for (int g = 0; g < f.GetGroupCount(); ++g) {
    std::uint16_t num;
    EXPECT_TRUE(f.GetGroupInf(g, num, a, 64));
    for (int r = 0; r < f.GetRemoteCount(g); ++r) {
      EXPECT_TRUE(f.GetRemoteInf(g, r, a, 32, b, 32, num, c, 64, i16a));
      for (int ch = 0; ch < f.GetChCount(g, r); ++ch) {
        std::int64_t time;
        std::int32_t interval, count;
        EXPECT_TRUE(f.GetChInf(g, r, ch, u8[0], a, 64, b, 64));
        EXPECT_TRUE(f.GetChCurrentInf(g, r, ch, time, a, 64, b, 32, c, 32, d, 32, i16a));
        EXPECT_TRUE(f.GetChRecordInf(g, r, ch, i16a, time, num, interval, count));
        EXPECT_GE(count, 0);
        unsigned char bytes[256];
        std::size_t size = 0;
        if (f.GetChRecordData(g, r, ch, bytes, sizeof bytes, &size)) {
          // Record data must fit in 192 bytes even though the buffer offers 256.
          EXPECT_LE(size, 192u);
        }
      }
    }
  }
}

TEST(SnapfileFuzz, LoadSurvivesMutatedGoldenFiles) {
  std::vector<std::string> seeds;
  for (const GoldenCase &c : GoldenCases()) seeds.push_back(ReadFile(kFuzzGoldenDir + c.file));
  TempDir dir;
  std::string path = dir.File("fuzz.xml");
  // A fixed seed makes a failing iteration repeat on every run.
  std::mt19937 rng(20240611u);
  int accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    // Cycles through the seed files by iteration number.
    std::string text = Mutate(seeds[i % seeds.size()], rng);
    WriteFile(path, text);
    CSnapfile file;
    // The second argument of Load is drawn as 0 or 1.
    bool ok = file.Load(path.c_str(), static_cast<int>(rng() % 2));
    accepted += ok ? 1 : 0;
    // The walk runs on refused files too, so a failed Load must still leave every getter working.
    WalkDocument(file);
    // Saves the first failing text as failed.xml and stops, rather than piling up thousands of
    // failures.
    if (HasFailure()) {
      WriteFile(dir.File("failed.xml"), text);
      FAIL() << "iteration " << i;
    }
  }
  // Some mutations leave a sound file behind; most do not.
  EXPECT_GT(accepted, 0);
  // Acceptance must land strictly between none and all of the iterations.
  EXPECT_LT(accepted, 3000);
}

}  // namespace
}  // namespace qz::snaptest
