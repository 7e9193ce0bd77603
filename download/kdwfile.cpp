#include "download/kdwfile.h"

#include "download/binio.h"
#include "download/filecommit.h"

#include <atomic>

namespace qz {
namespace {

constexpr std::size_t kNameField = 16;
std::atomic<int> g_refuseChannel{0};

}  // namespace

struct CFileKdw::State {
  PendingDataFile file;
  std::vector<int> registered;
  KdwChannel channel;
  bool headerSaved = false;
  int channelsSaved = 0;
  int saveCalls = 0;
};

CFileKdw::CFileKdw() : s_(std::make_unique<State>()) {}
CFileKdw::~CFileKdw() { s_->file.Close(false); }

void CFileKdw::RefuseChannelForTesting(int n) { g_refuseChannel = n; }

int CFileKdw::WriteOpen(const char *ansiPath) { return s_->file.Open(ansiPath) ? 1 : 0; }
void CFileKdw::StartSetHeader() { s_->registered.clear(); }
void CFileKdw::RegistChannelNo(int number) { s_->registered.push_back(number); }

int CFileKdw::SaveHeader() {
  if (!s_->file.IsOpen() || s_->headerSaved || s_->registered.empty()) {
    s_->file.MarkFailed();
    return 0;
  }
  binio::Writer w;
  w.Bytes(reinterpret_cast<const std::uint8_t *>(kDataFileMagic), 4);
  w.U16(kLoggerFormatId);
  w.U16(kLoggerFormatVersion);
  w.U16(static_cast<unsigned>(s_->registered.size()));
  for (int n : s_->registered) w.U16(static_cast<unsigned>(n));
  if (!s_->file.Append(w.Data())) return 0;
  s_->headerSaved = true;
  return 1;
}

void CFileKdw::StartSetParameter() { s_->channel = KdwChannel{}; }
void CFileKdw::SetChannel(int number, const char *name) {
  s_->channel.number = number;
  s_->channel.name = name ? std::string(name).substr(0, kNameField - 1) : std::string();
}
void CFileKdw::SetDate(const std::int32_t *startTime) {
  s_->channel.startTime = startTime ? *startTime : 0;
}
void CFileKdw::SetRecordInterval(int seconds) {
  s_->channel.interval = static_cast<std::uint32_t>(seconds);
}
void CFileKdw::SetUnit(int kind) { s_->channel.unit = kind & 0xFFFF; }
void CFileKdw::SetUnitSub(int sub) { s_->channel.unitSub = sub & 0xFF; }
void CFileKdw::SetMachineCode(int code) { s_->channel.machineCode = code & 0xFFFF; }
void CFileKdw::SetStatusVal(int a, int b, int c, int d) {
  s_->channel.status = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                        static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
}
void CFileKdw::SetCalibrateInfo(int present, std::uint32_t value, const std::uint16_t *four) {
  s_->channel.calibPresent = present != 0;
  s_->channel.calibValue = value;
  for (int i = 0; i < 4; ++i) s_->channel.calib[i] = four ? four[i] : 0;
}
void CFileKdw::SetSampleNum(int count) {
  s_->channel.sampleNum = static_cast<std::uint32_t>(count < 0 ? 0 : count);
}
void CFileKdw::SetLastDataNumber(int index, int number) {
  s_->channel.lastNumberIndex = index & 0xFFFF;
  s_->channel.lastNumber = number & 0xFFFF;
}
void CFileKdw::SetRawData(int count, const std::uint16_t *readings) {
  s_->channel.raw.clear();
  if (count > 0 && readings) s_->channel.raw.assign(readings, readings + count);
}
void CFileKdw::SetUniqueSerial(int index, const std::uint8_t *fourBytes) {
  s_->channel.serialIndex = index & 0xFFFF;
  for (int i = 0; i < 4; ++i) s_->channel.serial[i] = fourBytes ? fourBytes[i] : 0;
}
void CFileKdw::SetLimit(int upper, int lower, char letter) {
  s_->channel.limitPresent = true;
  s_->channel.upper = static_cast<std::int16_t>(upper);
  s_->channel.lower = static_cast<std::int16_t>(lower);
  s_->channel.limitLetter = letter;
}
void CFileKdw::SetIntegVal(int value) {
  s_->channel.integPresent = true;
  s_->channel.integValue = value & 0xFFFF;
}

int CFileKdw::SaveChannel() {
  ++s_->saveCalls;
  if (!s_->headerSaved || s_->saveCalls == g_refuseChannel.load()) {
    s_->file.MarkFailed();
    return 0;
  }
  const KdwChannel &c = s_->channel;
  binio::Writer w;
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
  w.U32(static_cast<std::uint32_t>(c.raw.size()));
  for (auto v : c.raw) w.U16(v);

  binio::Writer block;
  block.U32(static_cast<std::uint32_t>(w.Data().size()));
  block.Bytes(w.Data().data(), w.Data().size());
  if (!s_->file.Append(block.Data())) return 0;
  ++s_->channelsSaved;
  return 1;
}

void CFileKdw::Close() {
  const bool complete = s_->headerSaved &&
                        s_->channelsSaved == static_cast<int>(s_->registered.size());
  s_->file.Close(complete);
}

bool ReadKdwFile(const QString &path, KdwFileData &out, QString *error) {
  out = KdwFileData{};
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, error)) return false;
  auto fail = [&](const char *why) {
    if (error) *error = QString::fromLatin1(why);
    return false;
  };
  binio::Reader r(bytes.data(), bytes.size());
  std::uint8_t magic[4] = {};
  if (!r.Bytes(magic, 4) || std::string(reinterpret_cast<char *>(magic), 4) !=
                                std::string(kDataFileMagic, 4))
    return fail("not a data file");
  if (r.U16() != kLoggerFormatId) return fail("not a logger-format file");
  out.version = r.U16();
  if (out.version != kLoggerFormatVersion) return fail("unknown logger-format version");
  const unsigned count = r.U16();
  for (unsigned i = 0; i < count && !r.Failed(); ++i) out.registered.push_back(r.U16());
  while (!r.Failed() && r.Left() > 0) {
    const std::uint32_t size = r.U32();
    if (r.Failed() || size > r.Left()) return fail("truncated channel block");
    binio::Reader b(bytes.data() + r.Pos(), size);
    std::vector<std::uint8_t> skip(size);
    r.Bytes(skip.data(), size);
    KdwChannel c;
    c.number = static_cast<int>(b.U16());
    c.name = b.Text(kNameField);
    c.startTime = b.I64();
    c.interval = b.U32();
    c.unit = static_cast<int>(b.U16());
    c.unitSub = static_cast<int>(b.U8());
    c.machineCode = static_cast<int>(b.U16());
    b.Bytes(c.status.data(), 4);
    c.calibPresent = b.U8() != 0;
    c.calibValue = b.U32();
    for (auto &v : c.calib) v = static_cast<std::uint16_t>(b.U16());
    c.sampleNum = b.U32();
    c.lastNumberIndex = static_cast<int>(b.U16());
    c.lastNumber = static_cast<int>(b.U16());
    c.serialIndex = static_cast<int>(b.U16());
    b.Bytes(c.serial.data(), 4);
    c.limitPresent = b.U8() != 0;
    c.limitLetter = static_cast<char>(b.U8());
    c.upper = b.I16();
    c.lower = b.I16();
    c.integPresent = b.U8() != 0;
    c.integValue = static_cast<int>(b.U16());
    const std::uint32_t n = b.U32();
    if (b.Failed() || n > b.Left() / 2) return fail("truncated readings");
    c.raw.resize(n);
    for (auto &v : c.raw) v = static_cast<std::uint16_t>(b.U16());
    if (b.Failed() || b.Left() != 0) return fail("malformed channel block");
    out.channels.push_back(std::move(c));
  }
  if (r.Failed()) return fail("truncated file header");
  if (out.channels.size() != out.registered.size()) return fail("channel count mismatch");
  return true;
}

}  // namespace qz
