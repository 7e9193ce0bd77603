/*
 * Implements CFileKdw on top of ChannelFileWriter. The call order is WriteOpen, a header listing
 * the registered channel numbers, then one binary block per channel, then Close. The Set... calls
 * fill one pending KdwChannel held in State, StartSetParameter resets it, and SaveChannel
 * serializes it field by field into a block. ReadKdwFile reads the blocks back in the same field
 * order through ReadChannelFile, so the two sequences must be changed together. A process-wide
 * counter lets tests make the n-th SaveChannel call of every writer fail.
 */
#include "download/kdwfile.h"

#include "download/binio.h"
#include "download/filecommit.h"

#include <atomic>

namespace qz {
namespace {

// A name is written into 16 bytes, and SetChannel keeps at most 15 of its characters.
constexpr std::size_t kNameField = 16;
// Shared by every writer in the process; atomic so a test can set it from another thread. Since
// saveCalls is incremented before the comparison, the first call compares 1 and the value 0 never
// matches.
std::atomic<int> g_refuseChannel{0};

}  // namespace

struct CFileKdw::State {
  // The format id and version go into the file, and ReadKdwFile checks them against the same
  // constants.
  ChannelFileWriter file{kLoggerFormat, kLoggerFormatVersion};
  KdwChannel channel;
  // Counts every SaveChannel call on this writer, failed ones included.
  int saveCalls = 0;
};

CFileKdw::CFileKdw() : s_(std::make_unique<State>()) {}
CFileKdw::~CFileKdw() = default;

void CFileKdw::RefuseChannelForTesting(int n) {
  g_refuseChannel = n;
}

int CFileKdw::WriteOpen(const char *path) {
  return s_->file.Open(path) ? 1 : 0;
}
void CFileKdw::StartSetHeader() {
  s_->file.StartHeader();
}
void CFileKdw::RegistChannelNo(int number) {
  s_->file.Register(number);
}

int CFileKdw::SaveHeader() {
  return s_->file.SaveHeader();
}

void CFileKdw::StartSetParameter() {
  // Every field goes back to its default, so any Set... call skipped for this channel leaves, for
  // example, limitPresent and integPresent false.
  s_->channel = KdwChannel{};
}
void CFileKdw::SetChannel(int number, const char *name) {
  s_->channel.number = number;
  // A null name is stored as empty; a 20-character name keeps its first 15 characters.
  s_->channel.name = name ? std::string(name).substr(0, kNameField - 1) : std::string();
}
void CFileKdw::SetDate(const std::int64_t *startTime) {
  // A null pointer stores 0.
  s_->channel.startTime = startTime ? *startTime : 0;
}
void CFileKdw::SetRecordInterval(int seconds) {
  s_->channel.interval = static_cast<std::uint32_t>(seconds);
}
void CFileKdw::SetUnit(int kind) {
  // Kept to its low 16 bits because it is written as a U16: 0x12345 becomes 0x2345.
  s_->channel.unit = kind & 0xFFFF;
}
void CFileKdw::SetUnitSub(int sub) {
  s_->channel.unitSub = sub & 0xFF;
}
void CFileKdw::SetMachineCode(int code) {
  s_->channel.machineCode = code & 0xFFFF;
}
void CFileKdw::SetStatusVal(int a, int b, int c, int d) {
  s_->channel.status = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                        static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
}
void CFileKdw::SetCalibrateInfo(int present, std::uint32_t value, const std::uint16_t *four) {
  s_->channel.calibPresent = present != 0;
  s_->channel.calibValue = value;
  // A null array stores four zeros.
  for (int i = 0; i < 4; ++i) s_->channel.calib[i] = four ? four[i] : 0;
}
void CFileKdw::SetSampleNum(int count) {
  // A negative count is stored as 0.
  s_->channel.sampleNum = static_cast<std::uint32_t>(count < 0 ? 0 : count);
}
void CFileKdw::SetLastDataNumber(int index, int number) {
  // Both values are kept to 16 bits, matching their U16 fields in the block.
  s_->channel.lastNumberIndex = index & 0xFFFF;
  s_->channel.lastNumber = number & 0xFFFF;
}
void CFileKdw::SetRawData(int count, const std::uint16_t *readings) {
  s_->channel.raw.clear();
  // Cleared first, so a zero count or a null pointer leaves no readings behind from an earlier
  // SetRawData call.
  if (count > 0 && readings) s_->channel.raw.assign(readings, readings + count);
}
void CFileKdw::SetUniqueSerial(int index, const std::uint8_t *fourBytes) {
  s_->channel.serialIndex = index & 0xFFFF;
  for (int i = 0; i < 4; ++i) s_->channel.serial[i] = fourBytes ? fourBytes[i] : 0;
}
void CFileKdw::SetLimit(int upper, int lower, char letter) {
  // Calling SetLimit is what marks the limits present. The values are narrowed to int16, so 0x8000
  // (32768) is stored as -32768.
  s_->channel.limitPresent = true;
  s_->channel.upper = static_cast<std::int16_t>(upper);
  s_->channel.lower = static_cast<std::int16_t>(lower);
  s_->channel.limitLetter = letter;
}
void CFileKdw::SetIntegVal(int value) {
  // As with SetLimit, calling SetIntegVal marks the value present.
  s_->channel.integPresent = true;
  s_->channel.integValue = value & 0xFFFF;
}

int CFileKdw::SaveChannel() {
  ++s_->saveCalls;
  // A channel saved before the header, or refused by the test counter, marks the whole file
  // failed, so a later Close does not keep it.
  if (!s_->file.HeaderSaved() || s_->saveCalls == g_refuseChannel.load()) {
    s_->file.MarkFailed();
    return 0;
  }
  const KdwChannel &c = s_->channel;
  binio::Writer w;
  // This order and these widths are the block layout; the reader lambda in ReadKdwFile must read
  // the same fields in the same order.
  w.U16(static_cast<unsigned>(c.number));
  w.Text(c.name, kNameField);
  w.I64(c.startTime);
  w.U32(c.interval);
  w.U16(static_cast<unsigned>(c.unit));
  w.U8(static_cast<unsigned>(c.unitSub));
  w.U16(static_cast<unsigned>(c.machineCode));
  w.Bytes(c.status.data(), 4);
  w.U8(c.calibPresent ? 1 : 0);
  w.U32(c.calibValue);
  for (auto v : c.calib) w.U16(v);
  w.U32(c.sampleNum);
  w.U16(static_cast<unsigned>(c.lastNumberIndex));
  w.U16(static_cast<unsigned>(c.lastNumber));
  w.U16(static_cast<unsigned>(c.serialIndex));
  w.Bytes(c.serial.data(), 4);
  w.U8(c.limitPresent ? 1 : 0);
  w.U8(static_cast<unsigned char>(c.limitLetter));
  w.U16(static_cast<std::uint16_t>(c.upper));
  w.U16(static_cast<std::uint16_t>(c.lower));
  w.U8(c.integPresent ? 1 : 0);
  w.U16(static_cast<unsigned>(c.integValue));
  // The number of values written is raw.size(), which need not equal sampleNum.
  w.U32(static_cast<std::uint32_t>(c.raw.size()));
  for (auto v : c.raw) w.U16(v);

  return s_->file.SaveBlock(w.Data());
}

int CFileKdw::Close() {
  return s_->file.Close() ? 1 : 0;
}

bool ReadKdwFile(const QString &path, KdwFileData &out, QString *error) {
  // out is reset first, so nothing from an earlier read is mixed into the result.
  out = KdwFileData{};
  return ReadChannelFile(
      path, kLoggerFormat, kLoggerFormatVersion, "logger-format", out.version, out.registered,
      [&out](binio::Reader &block) -> const char * {
        KdwChannel c;
        c.number = static_cast<int>(block.U16());
        c.name = block.Text(kNameField);
        c.startTime = block.I64();
        c.interval = block.U32();
        c.unit = static_cast<int>(block.U16());
        c.unitSub = static_cast<int>(block.U8());
        c.machineCode = static_cast<int>(block.U16());
        block.Bytes(c.status.data(), 4);
        c.calibPresent = block.U8() != 0;
        c.calibValue = block.U32();
        for (auto &v : c.calib) v = static_cast<std::uint16_t>(block.U16());
        c.sampleNum = block.U32();
        c.lastNumberIndex = static_cast<int>(block.U16());
        c.lastNumber = static_cast<int>(block.U16());
        c.serialIndex = static_cast<int>(block.U16());
        block.Bytes(c.serial.data(), 4);
        c.limitPresent = block.U8() != 0;
        c.limitLetter = static_cast<char>(block.U8());
        c.upper = block.I16();
        c.lower = block.I16();
        c.integPresent = block.U8() != 0;
        c.integValue = static_cast<int>(block.U16());
        // ReadBlockReadings reads the count and the values that SaveChannel wrote last; its
        // reason, if any, becomes the read's reason.
        if (const char *why = ReadBlockReadings(block, c.raw)) return why;
        out.channels.push_back(std::move(c));
        return nullptr;
      },
      error);
}

}  // namespace qz
