// A current-readings document described as plain data: filled through CSnapfile's setters and
// compared with what its getters hand out after a load.
#pragma once

#include "snapfile/snapfile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::snaptest {

// CP932 bytes of a UTF-8 text (the narrow texts of the library's interface).
std::string Ansi(std::string_view utf8);
// UTF-8 of CP932 bytes.
std::string Utf8(std::string_view ansi);

struct ChSpec {
  std::uint8_t num = 0;
  std::string scaleExpr, name;
  std::int64_t unixTime = 0;
  std::string timeStr, value, valid, unit;
  std::int16_t batt = 255;
  bool withRecord = false;  // SetChRecordInf is called
  std::int16_t type = 0;
  std::int64_t recTime = 0;
  std::uint16_t dataId = 0;
  std::uint8_t dataIdFlag = 0;
  std::int32_t interval = 0;
  std::uint8_t intervalFlag = 0;
  std::int32_t count = 0;
  std::vector<unsigned char> data;
};

struct RemoteSpec {
  std::string serial, model;
  std::uint16_t num = 0;
  std::string name;
  std::int16_t rssi = 255;
  std::vector<ChSpec> channels;
};

struct GroupSpec {
  std::uint16_t num = 0;
  std::string name;
  std::vector<RemoteSpec> remotes;
};

struct DocSpec {
  bool indent = true;
  bool gsm = false;
  std::string format = "current_readings", version, name;
  std::string serial, model, baseName;
  std::int32_t timeDiff = 0;
  std::int16_t stdBias = 0, dstBias = 0;
  std::string timeZone;
  bool setGsm = false;  // SetBaseGsmInf is called
  std::uint8_t extPs = 0, batt = 0, input = 0, output = 0;
  std::string lat, lon;
  std::vector<GroupSpec> groups;
};

// Builds the document in the library the way the program does, starting from PrepareFirst.
// A CSnapfile constructed later resets the options, attributes and base record, so the same
// object saves the document.
void Fill(const DocSpec &spec, CSnapfile &file);
// Checks every getter against the document description, as a saved and loaded file gives it back.
void ExpectLoaded(const DocSpec &spec, const CSnapfile &file);

// The documents kept as golden files, by file name, with the encoding argument of Save.
struct GoldenCase {
  const char *file;
  int encoding;
  DocSpec spec;
};
std::vector<GoldenCase> GoldenCases();

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, std::string_view content);
// A fresh folder for one test, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

}  // namespace qz::snaptest
