#include "download/gh8file.h"

#include "download/binio.h"
#include "download/filecommit.h"

#include <atomic>

namespace qz {
namespace {

constexpr std::size_t kNameField = 16;
constexpr std::size_t kUnitField = 24;
std::atomic<int> g_refuseChannel{0};

std::string Cut(const char *text, std::size_t field) {
  return text ? std::string(text).substr(0, field - 1) : std::string();
}

}  // namespace

struct CFileGH8::State {
  PendingDataFile file;
  std::vector<int> registered;
  Gh8Channel channel;
  bool headerSaved = false;
  int channelsSaved = 0;
  int saveCalls = 0;
};

CFileGH8::CFileGH8() : s_(std::make_unique<State>()) {}
CFileGH8::~CFileGH8() { s_->file.Close(false); }

void CFileGH8::RefuseChannelForTesting(int n) { g_refuseChannel = n; }

int CFileGH8::WriteOpen(const char *ansiPath) { return s_->file.Open(ansiPath) ? 1 : 0; }
void CFileGH8::StartSetHeader() { s_->registered.clear(); }
void CFileGH8::RegistChannelNo(int number) { s_->registered.push_back(number); }

int CFileGH8::SaveHeader() {
  if (!s_->file.IsOpen() || s_->headerSaved || s_->registered.empty()) {
    s_->file.MarkFailed();
    return 0;
  }
  binio::Writer w;
  w.Bytes(reinterpret_cast<const std::uint8_t *>(kDataFileMagic), 4);
  w.U16(kScaledFormatId);
  w.U16(kScaledFormatVersion);
  w.U16(static_cast<unsigned>(s_->registered.size()));
  for (int n : s_->registered) w.U16(static_cast<unsigned>(n));
  if (!s_->file.Append(w.Data())) return 0;
  s_->headerSaved = true;
  return 1;
}

void CFileGH8::StartSetRecord() { s_->channel = Gh8Channel{}; }
void CFileGH8::SetChannelName(int number, const char *name) {
  s_->channel.number = number;
  s_->channel.name = Cut(name, kNameField);
}
void CFileGH8::SetVersion(int a, int b, int c, int machineCode) {
  s_->channel.version = {a & 0xFF, b & 0xFF, c & 0xFF};
  s_->channel.machineCode = machineCode & 0xFFFF;
}
void CFileGH8::SetStatusVal(int a, int b, int c, int d) {
  s_->channel.status = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                        static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
}
void CFileGH8::SetRecordInterval(std::uint32_t seconds, std::uint32_t second) {
  s_->channel.interval = seconds;
  s_->channel.interval2 = second;
}
void CFileGH8::SetRecSTime(const Gh8Time &local, std::uint32_t extra) {
  s_->channel.start = local;
  s_->channel.startExtra = extra;
}
void CFileGH8::SetHeadPart36(const std::uint8_t *fourBytes) {
  s_->channel.headPart36Present = true;
  for (int i = 0; i < 4; ++i) s_->channel.headPart36[i] = fourBytes ? fourBytes[i] : 0;
}
void CFileGH8::SetUnitInfo(const char *text, int value1, int digits1, int value2, int digits2) {
  s_->channel.unitText = Cut(text, kUnitField);
  s_->channel.value1 = static_cast<std::int16_t>(value1);
  s_->channel.digits1 = digits1 & 0xFF;
  s_->channel.value2 = static_cast<std::int16_t>(value2);
  s_->channel.digits2 = digits2 & 0xFF;
}
void CFileGH8::SetPulseState(int state) { s_->channel.pulseState = state & 0xFFFF; }
void CFileGH8::SetChAttr55(int kind) { s_->channel.chAttr55 = kind & 0xFFFF; }
void CFileGH8::SetLastDataNumber(int number) { s_->channel.lastNumber = number & 0xFFFF; }
void CFileGH8::SetLimitData(int upper, int lower) {
  s_->channel.limitPresent = true;
  s_->channel.upper = static_cast<std::uint16_t>(upper);
  s_->channel.lower = static_cast<std::uint16_t>(lower);
}
void CFileGH8::SetGroupName(int, const char *name) { s_->channel.groupName = Cut(name, kNameField); }
void CFileGH8::SetMachineName(int, const char *name) {
  s_->channel.machineName = Cut(name, kNameField);
}
void CFileGH8::SetRawData(std::uint32_t start, int count, const std::uint16_t *readings) {
  s_->channel.rawStart = start;
  s_->channel.raw.clear();
  if (count > 0 && readings) s_->channel.raw.assign(readings, readings + count);
}

int CFileGH8::SaveChannel() {
  ++s_->saveCalls;
  if (!s_->headerSaved || s_->saveCalls == g_refuseChannel.load()) {
    s_->file.MarkFailed();
    return 0;
  }
  const Gh8Channel &c = s_->channel;
  binio::Writer w;
  w.U16(static_cast<unsigned>(c.number));
  w.Text(c.name, kNameField);
  for (int v : c.version) w.U8(static_cast<unsigned>(v));
  w.U16(static_cast<unsigned>(c.machineCode));
  w.Bytes(c.status.data(), 4);
  w.U32(c.interval);
  w.U32(c.interval2);
  w.U16(static_cast<unsigned>(c.start.year));
  for (int v : {c.start.month, c.start.day, c.start.hour, c.start.minute, c.start.second})
    w.U8(static_cast<unsigned>(v));
  w.U32(c.startExtra);
  w.U8(c.headPart36Present ? 1 : 0);
  w.Bytes(c.headPart36.data(), 4);
  w.Text(c.unitText, kUnitField);
  w.U16(static_cast<std::uint16_t>(c.value1));
  w.U8(static_cast<unsigned>(c.digits1));
  w.U16(static_cast<std::uint16_t>(c.value2));
  w.U8(static_cast<unsigned>(c.digits2));
  w.U16(static_cast<unsigned>(c.pulseState));
  w.U16(static_cast<unsigned>(c.chAttr55));
  w.U16(static_cast<unsigned>(c.lastNumber));
  w.U8(c.limitPresent ? 1 : 0);
  w.U16(c.upper);
  w.U16(c.lower);
  w.Text(c.groupName, kNameField);
  w.Text(c.machineName, kNameField);
  w.U32(c.rawStart);
  w.U32(static_cast<std::uint32_t>(c.raw.size()));
  for (auto v : c.raw) w.U16(v);

  binio::Writer block;
  block.U32(static_cast<std::uint32_t>(w.Data().size()));
  block.Bytes(w.Data().data(), w.Data().size());
  if (!s_->file.Append(block.Data())) return 0;
  ++s_->channelsSaved;
  return 1;
}

void CFileGH8::Close() {
  const bool complete = s_->headerSaved &&
                        s_->channelsSaved == static_cast<int>(s_->registered.size());
  s_->file.Close(complete);
}

bool ReadGh8File(const QString &path, Gh8FileData &out, QString *error) {
  out = Gh8FileData{};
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
  if (r.U16() != kScaledFormatId) return fail("not a scaled-format file");
  out.version = r.U16();
  if (out.version != kScaledFormatVersion) return fail("unknown scaled-format version");
  const unsigned count = r.U16();
  for (unsigned i = 0; i < count && !r.Failed(); ++i) out.registered.push_back(r.U16());
  while (!r.Failed() && r.Left() > 0) {
    const std::uint32_t size = r.U32();
    if (r.Failed() || size > r.Left()) return fail("truncated channel block");
    binio::Reader b(bytes.data() + r.Pos(), size);
    std::vector<std::uint8_t> skip(size);
    r.Bytes(skip.data(), size);
    Gh8Channel c;
    c.number = static_cast<int>(b.U16());
    c.name = b.Text(kNameField);
    for (int &v : c.version) v = static_cast<int>(b.U8());
    c.machineCode = static_cast<int>(b.U16());
    b.Bytes(c.status.data(), 4);
    c.interval = b.U32();
    c.interval2 = b.U32();
    c.start.year = static_cast<int>(b.U16());
    for (int *v : {&c.start.month, &c.start.day, &c.start.hour, &c.start.minute,
                   &c.start.second})
      *v = static_cast<int>(b.U8());
    c.startExtra = b.U32();
    c.headPart36Present = b.U8() != 0;
    b.Bytes(c.headPart36.data(), 4);
    c.unitText = b.Text(kUnitField);
    c.value1 = b.I16();
    c.digits1 = static_cast<int>(b.U8());
    c.value2 = b.I16();
    c.digits2 = static_cast<int>(b.U8());
    c.pulseState = static_cast<int>(b.U16());
    c.chAttr55 = static_cast<int>(b.U16());
    c.lastNumber = static_cast<int>(b.U16());
    c.limitPresent = b.U8() != 0;
    c.upper = static_cast<std::uint16_t>(b.U16());
    c.lower = static_cast<std::uint16_t>(b.U16());
    c.groupName = b.Text(kNameField);
    c.machineName = b.Text(kNameField);
    c.rawStart = b.U32();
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
