// The run paths of the build tree's programs and library: every entry is an absolute folder or
// one relative to the program's own ($ORIGIN). An empty entry means the current folder, so a
// program started in a folder that another user can write would load that user's libraries.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The output of a command; its status in `status`.
std::string Output(const std::string &command, int &status) {
  std::string out;
  FILE *pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  status = ::pclose(pipe);
  return out;
}

// The RUNPATH and RPATH entries of an ELF file as readelf shows them, in order.
std::vector<std::string> RunPathEntries(const std::string &dynamicSection) {
  std::vector<std::string> entries;
  static const std::regex line(R"(\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\])");
  for (std::sregex_iterator it(dynamicSection.begin(), dynamicSection.end(), line), end; it != end;
       ++it) {
    // Split at every colon: an empty entry at the end counts too.
    const std::string text = (*it)[1].str();
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = text.find(':', start);
      entries.push_back(text.substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return entries;
}

bool IsElf(const fs::path &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char magic[4] = {};
  const bool elf = std::fread(magic, 1, 4, f) == 4 && magic[0] == 0x7F && magic[1] == 'E' &&
                   magic[2] == 'L' && magic[3] == 'F';
  std::fclose(f);
  return elf;
}

TEST(BuildTreeRunPath, EveryEntryIsAbsoluteOrRelativeToTheProgram) {
  // The reading itself: an empty entry at the start, in the middle and at the end is found.
  EXPECT_EQ(RunPathEntries(" 0x1d (RUNPATH)            Library runpath: [:/a::$ORIGIN/b:]"),
            (std::vector<std::string>{"", "/a", "", "$ORIGIN/b", ""}));

  std::vector<fs::path> files;
  for (const fs::path &folder : {fs::path(QZ_BINARY_DIR) / "bin", fs::path(QZ_BINARY_DIR) / "lib"})
    for (const auto &entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file() && !entry.is_symlink() && IsElf(entry.path()))
        files.push_back(entry.path());
  ASSERT_GE(files.size(), 7u);  // the six programs and the library
  bool programWithRunPath = false;
  for (const fs::path &file : files) {
    SCOPED_TRACE(file.string());
    int status = 0;
    const std::string dynamic = Output("readelf -d '" + file.string() + "'", status);
    ASSERT_EQ(status, 0) << dynamic;
    const std::vector<std::string> entries = RunPathEntries(dynamic);
    if (file.parent_path().filename() == "bin") programWithRunPath |= !entries.empty();
    for (const std::string &entry : entries) {
      EXPECT_FALSE(entry.empty()) << dynamic;
      EXPECT_TRUE(entry.rfind('/', 0) == 0 || entry.rfind("$ORIGIN", 0) == 0) << entry;
    }
  }
  // The programs find the library beside them through their run path.
  EXPECT_TRUE(programWithRunPath);
}

}  // namespace
