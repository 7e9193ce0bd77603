#pragma once
// The scaled-format data-file library (".ghw", ".nbe"): a writer with the call sequence of the
// scaled writers, and a reader. The byte layout is described in docs/scaled-format.md.

#include "download/kdwfile.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qz {

constexpr unsigned kScaledFormatVersion = 1;

// Calendar fields of a start time as SetRecSTime receives them.
struct Gh8Time {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator==(const Gh8Time &) const = default;
};

// One channel of a scaled-format file.
struct Gh8Channel {
  int number = 0;
  std::string name;  // ANSI
  std::array<int, 3> version{};
  int machineCode = 0;
  std::array<std::uint8_t, 4> status{};
  std::uint32_t interval = 0;
  std::uint32_t interval2 = 0;
  Gh8Time start;
  std::uint32_t startExtra = 0;
  bool headPart36Present = false;
  std::array<std::uint8_t, 4> headPart36{};
  std::string unitText;  // ANSI
  std::int16_t value1 = 0;
  int digits1 = 0;
  std::int16_t value2 = 0;
  int digits2 = 0;
  int pulseState = 0;
  int chAttr55 = 0;
  int lastNumber = 0;
  bool limitPresent = false;
  std::uint16_t upper = 0;
  std::uint16_t lower = 0;
  std::string groupName;    // ANSI
  std::string machineName;  // ANSI
  std::uint32_t rawStart = 0;
  std::vector<std::uint16_t> raw;

  bool operator==(const Gh8Channel &) const = default;
};

struct Gh8FileData {
  unsigned version = 0;
  std::vector<int> registered;
  std::vector<Gh8Channel> channels;
};

// The writer; same file rules as CFileKdw. Names and texts are ANSI.
class CFileGH8 {
 public:
  CFileGH8();
  ~CFileGH8();
  CFileGH8(const CFileGH8 &) = delete;
  CFileGH8 &operator=(const CFileGH8 &) = delete;

  // The path as the file system names it (UTF-8).
  int WriteOpen(const char *path);
  void StartSetHeader();
  void RegistChannelNo(int number);
  int SaveHeader();
  void StartSetRecord();
  void SetChannelName(int number, const char *name);
  void SetVersion(int a, int b, int c, int machineCode);
  void SetStatusVal(int a, int b, int c, int d);
  void SetRecordInterval(std::uint32_t seconds, std::uint32_t second);
  void SetRecSTime(const Gh8Time &local, std::uint32_t extra);
  void SetHeadPart36(const std::uint8_t *fourBytes);
  void SetUnitInfo(const char *text, int value1, int digits1, int value2, int digits2);
  void SetPulseState(int state);
  void SetChAttr55(int kind);
  void SetLastDataNumber(int number);
  void SetLimitData(int upper, int lower);
  void SetGroupName(int number, const char *name);
  void SetMachineName(int number, const char *name);
  void SetRawData(std::uint32_t start, int count, const std::uint16_t *readings);
  int SaveChannel();
  // 1 when the file now stands under its name (the rename at the end can fail too), else 0.
  int Close();

  static void RefuseChannelForTesting(int n);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

bool ReadGh8File(const QString &path, Gh8FileData &out, QString *error = nullptr);

}  // namespace qz
