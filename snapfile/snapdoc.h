#pragma once

// The process-wide current-readings document behind CSnapfile.

#include <cstdint>
#include <string>
#include <vector>

namespace qz::snap {

// Texts are narrow strings in the ANSI code page (CP932).
struct SnapBase {
  std::string serial;
  std::string model;
  std::string name;
  std::int32_t timeDiff = 0;
  std::int16_t stdBias = 0;
  std::int16_t dstBias = 0;
  std::string timeZone;
  std::uint8_t extPs = 0;
  std::uint8_t batt = 0;
  std::uint8_t input = 0;
  std::uint8_t output = 0;
  std::string lat;
  std::string lon;
};

inline constexpr std::int16_t kNoLevel = 255;   // rssi or battery that is written empty
inline constexpr std::uint8_t kNotValid = 255;  // data-id or interval flag: field written empty

struct SnapChannel {
  std::uint8_t num = 0;
  std::string scaleExpr;
  std::string name;
  // current reading
  std::int64_t unixTime = 0;
  std::string timeStr;
  std::string value;
  std::string valid;
  std::string unit;
  std::int16_t batt = kNoLevel;
  // record block
  std::int16_t recType = 0;
  std::int64_t recUnixTime = 0;
  std::uint16_t dataId = 0;
  std::uint8_t dataIdFlag = 0;
  std::int32_t interval = 0;
  std::uint8_t intervalFlag = 0;
  std::int32_t count = 0;
  std::string data;  // base64 text, CR LF after every line
};

struct SnapRemote {
  std::string serial;
  std::string model;
  std::uint16_t num = 0;
  std::string name;
  std::int16_t rssi = kNoLevel;
  std::vector<SnapChannel> channels;
};

struct SnapGroup {
  std::uint16_t num = 0;
  std::string name;
  std::vector<SnapRemote> remotes;
};

inline constexpr const char *kDefaultFormat = "current_readings";

struct SnapDocument {
  bool indent = true;
  bool gsm = true;
  std::string format = kDefaultFormat;
  std::string version;
  std::string name;
  SnapBase base;
  std::vector<SnapGroup> groups;
  SnapGroup scratchGroup;
  SnapRemote scratchRemote;
  SnapChannel scratchChannel;

  // Everything Load starts from: the constructor's state with an empty group list.
  void ResetAll();
};

SnapDocument &Document();

// Bytes per record sample of a record type.
int SampleSize(std::int16_t type);

// Writes the document; encoding 0 UTF-8, else Shift_JIS (CP932 bytes).
bool SaveDocument(const SnapDocument &doc, const char *path, int encoding);
// Reads a file into the document (which it resets first).
bool LoadDocument(SnapDocument &doc, const char *path, int useMultiLanguage);

}  // namespace qz::snap
