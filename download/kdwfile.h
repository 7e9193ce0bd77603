#pragma once
// The logger-format data-file library (".kdw", ".lmo"): a writer with the call sequence of the
// logger writers, and a reader. The byte layout is described in docs/logger-format.md.

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qz {

// First bytes of both binary data formats, and their format ids.
constexpr char kDataFileMagic[4] = {'Q', 'Z', 'D', 'F'};
constexpr unsigned kLoggerFormat = 1;
constexpr unsigned kScaledFormat = 2;
constexpr unsigned kLoggerFormatVersion = 1;

// One channel of a logger-format file.
struct KdwChannel {
  int number = 0;
  std::string name;  // ANSI
  std::int64_t startTime = 0;
  std::uint32_t interval = 0;
  int unit = 0;  // channel kind
  int unitSub = 0;
  int machineCode = 0;
  std::array<std::uint8_t, 4> status{};
  bool calibPresent = false;
  std::uint32_t calibValue = 0;
  std::array<std::uint16_t, 4> calib{};
  std::uint32_t sampleNum = 0;
  int lastNumberIndex = 0;
  int lastNumber = 0;
  int serialIndex = 0;
  std::array<std::uint8_t, 4> serial{};
  bool limitPresent = false;
  char limitLetter = 0;
  std::int16_t upper = 0;
  std::int16_t lower = 0;
  bool integPresent = false;
  int integValue = 0;
  std::vector<std::uint16_t> raw;

  bool operator==(const KdwChannel &) const = default;
};

struct KdwFileData {
  unsigned version = 0;
  std::vector<int> registered;  // channel numbers of the file header
  std::vector<KdwChannel> channels;
};

// The writer. WriteOpen, SaveHeader and SaveChannel return 0 on failure. The file is written to
// a temporary name and appears under its own name only when Close follows a complete file
// (header and every registered channel saved without a failure); otherwise nothing is left.
class CFileKdw {
 public:
  CFileKdw();
  ~CFileKdw();
  CFileKdw(const CFileKdw &) = delete;
  CFileKdw &operator=(const CFileKdw &) = delete;

  // The path as the file system names it (UTF-8).
  int WriteOpen(const char *path);
  void StartSetHeader();
  void RegistChannelNo(int number);
  int SaveHeader();
  void StartSetParameter();
  void SetChannel(int number, const char *name);
  void SetDate(const std::int64_t *startTime);
  void SetRecordInterval(int seconds);
  void SetUnit(int kind);
  void SetUnitSub(int sub);
  void SetMachineCode(int code);
  void SetStatusVal(int a, int b, int c, int d);
  void SetCalibrateInfo(int present, std::uint32_t value, const std::uint16_t *four);
  void SetSampleNum(int count);
  void SetLastDataNumber(int index, int number);
  void SetRawData(int count, const std::uint16_t *readings);
  void SetUniqueSerial(int index, const std::uint8_t *fourBytes);
  void SetLimit(int upper, int lower, char letter);
  void SetIntegVal(int value);
  int SaveChannel();
  // 1 when the file now stands under its name (the rename at the end can fail too), else 0.
  int Close();

  // Tests: the n-th SaveChannel call (from 1) of every writer refuses; 0 switches it off.
  static void RefuseChannelForTesting(int n);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Reads a logger-format file; false with a reason on any fault.
bool ReadKdwFile(const QString &path, KdwFileData &out, QString *error = nullptr);

}  // namespace qz
