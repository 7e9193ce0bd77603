/*
 * Serializes scaled-format channels into blocks of a ChannelFileWriter and reads them back. The
 * writer keeps one Gh8Channel in its State: StartSetRecord clears it, the Set calls fill it, and
 * SaveChannel encodes it in a fixed field order as one block; ReadGh8File decodes each block in
 * that same order. Calls run WriteOpen, StartSetHeader, RegistChannelNo for each channel and
 * SaveHeader. Then, for each channel, StartSetRecord, the Set calls and SaveChannel, with Close
 * last.
 */
#include "download/gh8file.h"

#include "download/binio.h"
#include "download/filecommit.h"

#include <atomic>

namespace qz {
namespace {

constexpr std::size_t kNameField = 16;
constexpr std::size_t kUnitField = 24;
// Shared by every writer in the process: the n-th SaveChannel call of a writer fails; 0 never
// matches, since the count is at least 1 when compared.
std::atomic<int> g_refuseChannel{0};

// Keeps at most field - 1 bytes, e.g. 15 of a 16-byte name field; a null text gives an empty
// string.
std::string Cut(const char *text, std::size_t field) {
  return text ? std::string(text).substr(0, field - 1) : std::string();
}

}  // namespace

struct CFileGH8::State {
  ChannelFileWriter file{kScaledFormat, kScaledFormatVersion};
  Gh8Channel channel;
  // Counts SaveChannel calls, refused ones included, for the refusal test.
  int saveCalls = 0;
};

CFileGH8::CFileGH8() : s_(std::make_unique<State>()) {}
CFileGH8::~CFileGH8() = default;

void CFileGH8::RefuseChannelForTesting(int n) {
  g_refuseChannel = n;
}

int CFileGH8::WriteOpen(const char *path) {
  return s_->file.Open(path) ? 1 : 0;
}
void CFileGH8::StartSetHeader() {
  s_->file.StartHeader();
}
void CFileGH8::RegistChannelNo(int number) {
  s_->file.Register(number);
}

int CFileGH8::SaveHeader() {
  return s_->file.SaveHeader();
}

void CFileGH8::StartSetRecord() {
  // Resets every field, so nothing from the previous channel carries into this one when a Set call
  // is skipped.
  s_->channel = Gh8Channel{};
}
void CFileGH8::SetChannelName(int number, const char *name) {
  s_->channel.number = number;
  s_->channel.name = Cut(name, kNameField);
}
void CFileGH8::SetVersion(int a, int b, int c, int machineCode) {
  // Each part keeps its low 8 bits and the machine code its low 16: a part of 0x1FF is stored as
  // 0xFF.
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
  // The flag is set even for a null pointer, which stores four zero bytes.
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
void CFileGH8::SetPulseState(int state) {
  s_->channel.pulseState = state & 0xFFFF;
}
void CFileGH8::SetChAttr55(int kind) {
  s_->channel.chAttr55 = kind & 0xFFFF;
}
void CFileGH8::SetLastDataNumber(int number) {
  s_->channel.lastNumber = number & 0xFFFF;
}
void CFileGH8::SetLimitData(int upper, int lower) {
  s_->channel.limitPresent = true;
  s_->channel.upper = static_cast<std::uint16_t>(upper);
  s_->channel.lower = static_cast<std::uint16_t>(lower);
}
void CFileGH8::SetGroupName(int, const char *name) {
  s_->channel.groupName = Cut(name, kNameField);
}
void CFileGH8::SetMachineName(int, const char *name) {
  s_->channel.machineName = Cut(name, kNameField);
}
void CFileGH8::SetRawData(std::uint32_t start, int count, const std::uint16_t *readings) {
  s_->channel.rawStart = start;
  s_->channel.raw.clear();
  // A null pointer or a count of 0 or less leaves no readings; otherwise exactly count values are
  // copied from the pointer.
  if (count > 0 && readings) s_->channel.raw.assign(readings, readings + count);
}

int CFileGH8::SaveChannel() {
  ++s_->saveCalls;
  // A channel is only written after SaveHeader succeeded; a refused channel also marks the file
  // failed.
  if (!s_->file.HeaderSaved() || s_->saveCalls == g_refuseChannel.load()) {
    s_->file.MarkFailed();
    return 0;
  }
  const Gh8Channel &c = s_->channel;
  binio::Writer w;
  // The field order here must match ReadGh8File byte for byte; adding or moving a field changes
  // both.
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
  // The signed values travel as 16-bit patterns and come back through I16: -100 is written as
  // 0xFF9C.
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

  return s_->file.SaveBlock(w.Data());
}

int CFileGH8::Close() {
  return s_->file.Close() ? 1 : 0;
}

bool ReadGh8File(const QString &path, Gh8FileData &out, QString *error) {
  // Cleared first, so nothing from an earlier read is left in out.
  out = Gh8FileData{};
  return ReadChannelFile(
      path, kScaledFormat, kScaledFormatVersion, "scaled-format", out.version, out.registered,
      [&out](binio::Reader &block) -> const char * {
        Gh8Channel c;
        c.number = static_cast<int>(block.U16());
        c.name = block.Text(kNameField);
        for (int &v : c.version) v = static_cast<int>(block.U8());
        c.machineCode = static_cast<int>(block.U16());
        block.Bytes(c.status.data(), 4);
        c.interval = block.U32();
        c.interval2 = block.U32();
        c.start.year = static_cast<int>(block.U16());
        for (int *v :
             {&c.start.month, &c.start.day, &c.start.hour, &c.start.minute, &c.start.second})
          *v = static_cast<int>(block.U8());
        c.startExtra = block.U32();
        c.headPart36Present = block.U8() != 0;
        block.Bytes(c.headPart36.data(), 4);
        c.unitText = block.Text(kUnitField);
        c.value1 = block.I16();
        c.digits1 = static_cast<int>(block.U8());
        c.value2 = block.I16();
        c.digits2 = static_cast<int>(block.U8());
        c.pulseState = static_cast<int>(block.U16());
        c.chAttr55 = static_cast<int>(block.U16());
        c.lastNumber = static_cast<int>(block.U16());
        c.limitPresent = block.U8() != 0;
        c.upper = static_cast<std::uint16_t>(block.U16());
        c.lower = static_cast<std::uint16_t>(block.U16());
        c.groupName = block.Text(kNameField);
        c.machineName = block.Text(kNameField);
        c.rawStart = block.U32();
        // A non-null reason stops the read with that text; nullptr reports the block as read.
        if (const char *why = ReadBlockReadings(block, c.raw)) return why;
        out.channels.push_back(std::move(c));
        return nullptr;
      },
      error);
}

}  // namespace qz
