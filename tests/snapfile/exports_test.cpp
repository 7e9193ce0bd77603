// The shared library exports the members of CSnapfile and nothing else of C++.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

namespace {

TEST(SnapfileExports, OnlyClassMembersAreExported) {
  // nm lists the dynamic symbols, demangled, that the library itself defines.
  std::string command = std::string("nm -DC --defined-only '") + SNAPFILE_LIBRARY_PATH + "'";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> members;
  char line[4096];
  // "address type name"; the name may hold blanks (argument lists).
  const std::regex symbol(R"(^[0-9a-fA-F]+ +([A-Za-z]) +(.*)$)");
  const std::regex plainC(R"(^[A-Za-z_.][A-Za-z0-9_.@]*$)");
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, symbol)) << text;
    std::string name = m[2];
    // Strips the 11-character class prefix and any argument list, so overloads collapse into one
    // entry: "CSnapfile::Load(char const*, int)" becomes "Load". A name with no '(' keeps its
    // whole remainder.
    if (name.rfind("CSnapfile::", 0) == 0) {
      members.insert(name.substr(11, name.find('(') - 11));
      continue;
    }
    // Anything else must be a plain C symbol of the toolchain (_init, _fini and the like),
    // never a C++ name.
    EXPECT_TRUE(std::regex_match(name, plainC) && name.rfind("_Z", 0) != 0) << name;
  }
  // pclose returns nm's exit status. A nonzero status means the listing itself failed.
  ASSERT_EQ(pclose(pipe), 0);
  // Equality with this set also fails when a member is missing.
  const std::set<std::string> expected = {"CSnapfile",
                                          "~CSnapfile",
                                          "SetProperty",
                                          "SetFileAttribute",
                                          "GetFileAttribute",
                                          "PrepareFirst",
                                          "SetBaseInf",
                                          "GetBaseInf",
                                          "SetBaseGsmInf",
                                          "GetBaseGsmInf",
                                          "PrepareGroup",
                                          "SetGroupInf",
                                          "StoreGroup",
                                          "GetGroupInf",
                                          "GetGroupCount",
                                          "PrepareRemote",
                                          "SetRemoteInf",
                                          "StoreRemote",
                                          "GetRemoteInf",
                                          "GetRemoteCount",
                                          "PrepareCh",
                                          "SetChInf",
                                          "SetChCurrentInf",
                                          "SetChRecordInf",
                                          "StoreCh",
                                          "GetChInf",
                                          "GetChCurrentInf",
                                          "GetChRecordInf",
                                          "GetChRecordData",
                                          "GetChCount",
                                          "Save",
                                          "Load",
                                          "Test"};
  EXPECT_EQ(members, expected);
}

TEST(SnapfileExports, LinksNoQtAndNoProjectLibrary) {
  // Any dependency line that mentions Qt or qz_ fails the test. The status of ldd is not checked.
  std::string command = std::string("ldd '") + SNAPFILE_LIBRARY_PATH + "'";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    EXPECT_EQ(text.find("Qt"), std::string::npos) << text;
    EXPECT_EQ(text.find("qz_"), std::string::npos) << text;
  }
  pclose(pipe);
}

}  // namespace
