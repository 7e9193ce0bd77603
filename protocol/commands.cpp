/*
 * Implements the base-unit commands: how each one builds its request frame for a phase, checks a
 * reply and decides whether to repeat. For the two recorded-data transfers, it also gathers the
 * record header and data and dates the records. CmdEISUC (optical link) and CmdEWSUC (radio) each
 * take one reply that brings the record header, then repeated replies whose DATA pieces are
 * appended to data until expectedDataBytes is reached. receivedBytes follows data's size so
 * another thread can show progress. Both set lastRecordTime as soon as the header arrives and
 * later derive the first record's time from the bytes actually received. The rest are Clone
 * overrides, factories, settings records with defaults, and getters that give an empty value for a
 * null command.
 */
#include "protocol/commands.h"

#include "common/clock.h"
#include "common/modelcode.h"
#include "protocol/recordheader.h"

namespace qz {

namespace {

constexpr int kKindCo2 = 66;
constexpr std::uint8_t kQz828LateMark = 0xA5;

// Bytes one record takes by the two channel kinds of the header.
int RecordBytesOf(const RecordHeader &h, ReadingSizeFn readingSize) {
  // Without a size function a record counts as 0 bytes; a kind byte the header lacks is sized as
  // kind 0.
  if (!readingSize) return 0;
  return readingSize(h.Kind1().value_or(0)) + readingSize(h.Kind2().value_or(0));
}

// Newest-record time from the header's oldest-record time and the memory's record count; 0 when
// it cannot be had.
std::int64_t TimeFromRecordCount(const RecordHeader &h, ReadingSizeFn readingSize) {
  const std::int64_t interval = h.Interval().value_or(0);
  std::int64_t t = h.OldestTime().value_or(0);
  // An implausible oldest time gives 0 at once, so no offset is ever applied to it.
  if (!IsPlausibleTime(t)) return 0;
  const std::int64_t records =
      RecordCountOf(h.MemoryBytes().value_or(0), RecordBytesOf(h, readingSize));
  // The oldest time is stepped forward by records − 1 intervals: 10 records 600 s apart put the
  // newest 9 × 600 = 5400 s after the oldest. One record, or none, leaves the oldest time as it
  // is.
  if (records > 1) t = OffsetTime(t, records - 1, interval);
  // For the QZ828 with this machine-code byte, the time moves on by one more interval; a result of
  // 0 stays 0.
  if (t != 0 && h.ModelCode() == kModelQz828 && h.MachineCode() == kQz828LateMark)
    t = OffsetTime(t, 1, interval);
  return t;
}

// Counts back from the newest-record time over the bytes actually received. For example, last
// 10000 with 5 records and interval 60 gives 10000 − 4 × 60 = 9760. An implausible last gives 0; a
// header too short to parse, or at most one record, gives last unchanged.
std::int64_t FirstRecordTime(const Bytes &header, std::size_t dataBytes, std::int64_t last,
                             ReadingSizeFn readingSize) {
  if (!IsPlausibleTime(last)) return 0;
  if (header.size() < kRecordHeaderSize) return last;
  const RecordHeader h = RecordHeader::Of(header);
  const std::int64_t records =
      RecordCountOf(static_cast<std::int64_t>(dataBytes), RecordBytesOf(h, readingSize));
  if (records <= 1 || last == 0) return last;
  return OffsetTime(last, -(records - 1), h.Interval().value_or(0));
}

// present + extra - the header's seconds back; 0 when it is not a plausible time.
std::int64_t TimeBeforeNow(std::int64_t present, std::int64_t extra, const RecordHeader &h) {
  std::int64_t t = 0;
  // An overflowing sum yields 0 instead of a wrapped time.
  if (__builtin_add_overflow(present, extra, &t)) return 0;
  return OffsetTime(t, -1, h.SecondsBack().value_or(0));
}

// Pointer into replyMap, valid only until the map changes; null when the key is absent.
const Bytes *ReplyItem(const CmdBase &cmd, const char *key) {
  auto it = cmd.replyMap.find(key);
  return it == cmd.replyMap.end() ? nullptr : &it->second;
}

// An absent item reads as 0; otherwise the item's exact byte range is parsed, with no terminator
// needed.
int ReplyItemInt(const CmdBase &cmd, const char *key) {
  const Bytes *v = ReplyItem(cmd, key);
  if (!v) return 0;
  const char *p = reinterpret_cast<const char *>(v->data());
  return AtoiBytes(p, p + v->size());
}

void Append(Bytes &to, const Bytes &from) {
  to.insert(to.end(), from.begin(), from.end());
}

std::int64_t PresentTime() {
  return NowSeconds();
}

QString ItemText(const CmdBase *cmd, const std::string &key) {
  QString text;
  if (cmd) GetItemText(key, cmd, text);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::shared_ptr<CmdBase> CmdRUST::Clone() const {
  // Copy-constructs the same dynamic type, so the copy keeps every override and the current field
  // values.
  return std::make_shared<CmdRUST>(*this);
}

CmdRRUST::CmdRRUST(std::int32_t link, std::int32_t retries) : CmdRUST(link, "RRUST", retries) {}
std::shared_ptr<CmdBase> CmdRRUST::Clone() const {
  return std::make_shared<CmdRRUST>(*this);
}

CmdEISER::CmdEISER(std::int32_t link, std::int32_t retries) : CmdBase(link, "EISER", retries) {}
std::shared_ptr<CmdBase> CmdEISER::Clone() const {
  return std::make_shared<CmdEISER>(*this);
}

CmdEISET::CmdEISET(std::int32_t link, std::int32_t retries) : CmdBase(link, "EISET", retries) {}
std::shared_ptr<CmdBase> CmdEISET::Clone() const {
  return std::make_shared<CmdEISET>(*this);
}

// Sends paramMap as the caller filled it, whatever the phase.
int CmdEISET::BuildRequest(CmdPhase, Bytes &out) {
  out = BuildRequestFrame(Name(), paramMap);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// EISUC

CmdEISUC::CmdEISUC(std::int32_t link, std::int32_t retries) : CmdBase(link, "EISUC", retries) {}
std::shared_ptr<CmdBase> CmdEISUC::Clone() const {
  return std::make_shared<CmdEISUC>(*this);
}

// Empties what an earlier run gathered, so each run starts with no header and a progress count of
// 0.
int CmdEISUC::Prepare() {
  header.clear();
  data.clear();
  receivedBytes = 0;
  return 0;
}

// Only the first send and the repeated sends build a frame; any other phase returns 1. The first
// send carries MODE and RANGE; each repeat carries only MODE 9, which asks for the next piece.
int CmdEISUC::BuildRequest(CmdPhase phase, Bytes &out) {
  if (phase != kPhaseSend && phase != kPhaseRepeatSend) return 1;
  paramMap.clear();
  if (phase == kPhaseSend) {
    paramMap["MODE"] = IntToItemBytes(mode);
    paramMap["RANGE"] = IntToItemBytes(range);
  } else {
    paramMap["MODE"] = IntToItemBytes(9);
  }
  out = BuildRequestFrame(Name(), paramMap);
  return 0;
}

int CmdEISUC::CheckStatus(CmdPhase phase) {
  // Checked before the base check: an accepted first reply must carry at least a full record
  // header in DATA, or kReplyDataShort is returned.
  if (phase == kPhaseCheck && statusB == 0) {
    const Bytes *d = ReplyItem(*this, "DATA");
    if (!d || d->size() < kRecordHeaderSize) return kReplyDataShort;
  }
  if (int r = CmdBase::CheckStatus(phase); r != 0) return r;
  // Set to true on every accepted reply; only a repeated reply with an empty piece clears it.
  progressed_ = true;
  if (phase == kPhaseCheck) {
    // The first reply's whole DATA is kept as header. SIZE gives the record bytes to come, and
    // More() keeps the repeats going until data reaches it.
    header = GetDATA(this);
    int size = 0;
    GetItemInt("SIZE", this, size);
    expectedDataBytes = size;
    // Dated with the PC clock at the moment the header arrives.
    ComputeOpticalLastRecordTime(PresentTime());
  } else if (phase == kPhaseRepeatCheck) {
    const Bytes piece = GetDATA(this);
    // An empty piece counts as no progress, but the loop still goes on as long as More() says so.
    progressed_ = !piece.empty();
    Append(data, piece);
    receivedBytes = static_cast<std::int32_t>(data.size());
  }
  return 0;
}

bool CmdEISUC::ReplyBroughtProgress() const {
  return progressed_;
}

int CmdEISUC::Timeout(CmdPhase phase) {
  // Repeated sends get 10, every other phase gets 5, in the units the worker applies.
  return phase == kPhaseRepeatSend ? 10 : 5;
}

// 1 ms between repeated requests.
int CmdEISUC::RepeatPause() {
  return 1;
}

bool CmdEISUC::More() {
  // Done once data holds at least the first reply's SIZE; a SIZE of 0 ends the transfer after the
  // first reply.
  return static_cast<std::int64_t>(data.size()) < expectedDataBytes;
}

void CmdEISUC::ComputeOpticalLastRecordTime(std::int64_t now) {
  // Without a full header, lastRecordTime keeps its earlier value.
  if (header.size() < kRecordHeaderSize) return;
  const RecordHeader h = RecordHeader::Of(header);
  const int model = h.ModelCode().value_or(0);
  const bool fullCapable = model == kModelQz821 || model == kModelQz822 || model == kModelQz826 ||
                           model == kModelQz828 || model == kModelQz831;
  // Memory counts as full only for these models when they report exactly 32000 bytes.
  const bool full = fullCapable && h.MemoryBytes() == 32000;
  // With full memory and Status11 0, or with no oldest time, the newest record is dated as now
  // minus the header's seconds back. Otherwise its time is counted up from the oldest record.
  if ((h.Status11() == 0 && full) || h.OldestTime() == 0) {
    lastRecordTime = TimeBeforeNow(now, 0, h);
    return;
  }
  lastRecordTime = TimeFromRecordCount(h, readingSize);
}

std::int64_t CmdEISUC::GetOpticalFirstRecordTime() const {
  // Counts the records in the bytes actually received in data, not in expectedDataBytes.
  return FirstRecordTime(header, data.size(), lastRecordTime, readingSize);
}

// ---------------------------------------------------------------------------------------------
// Radio commands

std::shared_ptr<CmdBase> CmdWireless::Clone() const {
  return std::make_shared<CmdWireless>(*this);
}

// Phases 3, 7 and 15 send ACT as firstAct, 1 and 2. Any other phase returns 1 and leaves paramMap
// as it was.
int CmdWireless::FillAddressItems(CmdPhase phase) {
  int act = 0;
  switch (phase) {
    case 3:
      act = firstAct;
      break;
    case 7:
      act = 1;
      break;
    case 15:
      act = 2;
      break;
    default:
      return 1;
  }
  // Rebuilt from scratch for each phase, so no item of an earlier request or reply stays. NUM and
  // MAX are sent only when 0 or more.
  paramMap.clear();
  paramMap["CH"] = IntToItemBytes(ch);
  paramMap["ID"] = id;
  paramMap["RELAY"] = relay;
  if (num >= 0) paramMap["NUM"] = IntToItemBytes(num);
  if (max >= 0) paramMap["MAX"] = IntToItemBytes(max);
  paramMap["ACT"] = IntToItemBytes(act);
  return 0;
}

int CmdWireless::BuildRequest(CmdPhase phase, Bytes &out) {
  if (int r = FillAddressItems(phase); r != 0) return r;
  out = BuildRequestFrame(Name(), paramMap);
  return 0;
}

int CmdWireless::CheckStatus(CmdPhase phase) {
  // Only repeated replies get the radio rule; every other phase keeps the base check.
  if (phase != kPhaseRepeatCheck) return CmdBase::CheckStatus(phase);
  const int status = CombinedStatus();
  // Any status other than done or busy is rejected without the base check. An accepted reply's
  // items become paramMap for the next request.
  if (status != kStatusRadioDone && status != kStatusBusy) return kStatusRejected;
  paramMap = replyMap;
  return 0;
}

int CmdWireless::RepeatPause() {
  // 500 ms between repeated requests while the unit answers busy.
  return 500;
}

bool CmdWireless::More() {
  return CombinedStatus() == kStatusBusy;
}

// EWSUC

CmdEWSUC::CmdEWSUC(std::int32_t link, std::int32_t retries) : CmdWireless(link, "EWSUC", retries) {}
std::shared_ptr<CmdBase> CmdEWSUC::Clone() const {
  return std::make_shared<CmdEWSUC>(*this);
}

// Empties what an earlier run gathered, so each run starts with no header and a progress count of
// 0.
int CmdEWSUC::Prepare() {
  header.clear();
  data.clear();
  receivedBytes = 0;
  return 0;
}

int CmdEWSUC::BuildRequest(CmdPhase phase, Bytes &out) {
  if (int r = CmdWireless::BuildRequest(phase, out); r != 0) return r;
  // Only a send with firstAct 0 rebuilds the frame with MODE and RANGE added to the address items;
  // otherwise the plain address frame stands.
  if (phase == kPhaseSend && firstAct == 0) {
    paramMap["MODE"] = IntToItemBytes(mode);
    paramMap["RANGE"] = IntToItemBytes(range);
    out = BuildRequestFrame(Name(), paramMap);
  }
  return 0;
}

int CmdEWSUC::BuildFinishRequest(CmdPhase, Bytes &out) {
  // The items of the last accepted reply go back with ACT 2.
  paramMap["ACT"] = IntToItemBytes(2);
  out = BuildRequestFrame(Name(), paramMap);
  return 0;
}

int CmdEWSUC::CheckStatus(CmdPhase phase) {
  if (phase == kPhaseCheck) {
    // The radio dating counts from this moment, the first reply, not from when the header arrives.
    firstReplyTime = PresentTime();
    return CmdBase::CheckStatus(phase);
  }
  if (phase != kPhaseRepeatCheck) return CmdBase::CheckStatus(phase);

  // The unit is not ready yet: accepted, nothing collected.
  progressed_ = false;
  if (CombinedStatus() == kStatusBusy) return 0;

  std::int64_t headerBytes = 0;
  if (statusB == 0 && header.empty()) {
    // The first data reply carries the whole record header followed by the first piece of data.
    const Bytes *d = ReplyItem(*this, "DATA");
    // The header's transfer field gives the record bytes, and SIZE minus that field is the
    // header's length. For example, SIZE 1100 and a transfer of 1000 give 100 header bytes. That
    // length must be at least kRecordHeaderSize and no more than DATA holds, else kReplyDataShort
    // is returned.
    const auto transfer = d ? ReadLe16(*d, hdr::kTransferBytes) : std::nullopt;
    if (!transfer) return kReplyDataShort;
    headerBytes = static_cast<std::int64_t>(ReplyItemInt(*this, "SIZE")) - *transfer;
    if (headerBytes < static_cast<std::int64_t>(kRecordHeaderSize) ||
        headerBytes > static_cast<std::int64_t>(d->size())) {
      return kReplyDataShort;
    }
  }
  if (int r = CmdBase::CheckStatus(phase); r != 0) return r;

  Bytes reply = GetDATA(this);
  // The reply that supplies the header always counts as progress; later replies count only when
  // their DATA is not empty.
  progressed_ = header.empty() || !reply.empty();
  if (header.empty()) {
    // expectedDataBytes comes from the header's transfer field; everything in DATA past
    // headerBytes is the first data piece.
    expectedDataBytes = static_cast<std::int32_t>(ReadLe16(reply, hdr::kTransferBytes).value_or(0));
    header.assign(reply.begin(), reply.begin() + headerBytes);
    data.assign(reply.begin() + headerBytes, reply.end());
    ComputeRadioLastRecordTime();
  } else {
    Append(data, reply);
  }
  // Updated after every accepted data reply, so a progress display sees each piece arrive.
  receivedBytes = static_cast<std::int32_t>(data.size());
  return 0;
}

bool CmdEWSUC::ReplyBroughtProgress() const {
  return progressed_;
}

int CmdEWSUC::RepeatPause() {
  // 1000 ms between requests while waiting for the header, then 1 ms between data pieces.
  return header.empty() ? 1000 : 1;
}

bool CmdEWSUC::More() {
  // Repeats until the header has come and data reaches its transfer size.
  return header.empty() || static_cast<std::int64_t>(data.size()) < expectedDataBytes;
}

void CmdEWSUC::ComputeRadioLastRecordTime() {
  if (header.size() < kRecordHeaderSize) return;
  const RecordHeader h = RecordHeader::Of(header);
  const int model = h.ModelCode().value_or(0);
  const std::uint32_t n = h.MemoryBytes().value_or(0);
  bool full = false;
  // Radio adds the QZ852 to the 32000-byte models. The QZ857 is full at 16000 bytes when its first
  // channel kind is kKindCo2, else at 32000. Any other model is never full.
  if (model == kModelQz821 || model == kModelQz822 || model == kModelQz826 ||
      model == kModelQz852 || model == kModelQz828 || model == kModelQz831) {
    full = n == 32000;
  } else if (model == kModelQz857) {
    full = n == (h.Kind1() == kKindCo2 ? 16000u : 32000u);
  }
  if ((h.Status11() == 0 && full) || h.OldestTime() == 0) {
    int unitTime = 0;
    // The reply's TIME item is added to firstReplyTime before the header's seconds back are taken
    // off.
    GetItemInt("TIME", this, unitTime);
    lastRecordTime = TimeBeforeNow(firstReplyTime, unitTime, h);
    return;
  }
  lastRecordTime = TimeFromRecordCount(h, readingSize);
}

std::int64_t CmdEWSUC::GetRadioFirstRecordTime() const {
  // Counts the records in the bytes actually received in data, not in expectedDataBytes.
  return FirstRecordTime(header, data.size(), lastRecordTime, readingSize);
}

// EWRSC

CmdEWRSC::CmdEWRSC(std::int32_t link, std::int32_t retries) : CmdWireless(link, "EWRSC", retries) {}
std::shared_ptr<CmdBase> CmdEWRSC::Clone() const {
  return std::make_shared<CmdEWRSC>(*this);
}

int CmdEWRSC::BuildRequest(CmdPhase phase, Bytes &out) {
  if (int r = CmdWireless::BuildRequest(phase, out); r != 0) return r;
  // Only a send with firstAct 0 rebuilds the frame with FORMAT added to the address items.
  if (phase == kPhaseSend && firstAct == 0) {
    paramMap["FORMAT"] = IntToItemBytes(format);
    out = BuildRequestFrame(Name(), paramMap);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Settings records

#define QZ_SETTINGS_FAMILY_CLONE(Family)                \
  std::shared_ptr<CmdBase> Cmd##Family::Clone() const { \
    return std::make_shared<Cmd##Family>(*this);        \
  }
// Each settings family's Clone copies its own dynamic type.
QZ_SETTINGS_FAMILY_CLONE(UINF)
QZ_SETTINGS_FAMILY_CLONE(NETP)
QZ_SETTINGS_FAMILY_CLONE(NSRV)
QZ_SETTINGS_FAMILY_CLONE(WLAN)
QZ_SETTINGS_FAMILY_CLONE(WARP)
QZ_SETTINGS_FAMILY_CLONE(CURP)
QZ_SETTINGS_FAMILY_CLONE(SUCP)
QZ_SETTINGS_FAMILY_CLONE(DTIM)
QZ_SETTINGS_FAMILY_CLONE(SETF)
QZ_SETTINGS_FAMILY_CLONE(GSMP)
#undef QZ_SETTINGS_FAMILY_CLONE

CmdRUINF::CmdRUINF(std::int32_t link, std::int32_t retries) : CmdUINF(link, "RUINF", retries) {}
std::shared_ptr<CmdBase> CmdRUINF::Clone() const {
  return std::make_shared<CmdRUINF>(*this);
}

#define QZ_SETTINGS_READ_DEF(Family)                               \
  CmdR##Family::CmdR##Family() : Cmd##Family(0, "R" #Family, 0) {} \
  std::shared_ptr<CmdBase> CmdR##Family::Clone() const {           \
    return std::make_shared<CmdR##Family>(*this);                  \
  }
// Read records are built with link 0, retries 0 and the name R followed by the family.
QZ_SETTINGS_READ_DEF(NETP)
QZ_SETTINGS_READ_DEF(NSRV)
QZ_SETTINGS_READ_DEF(WLAN)
QZ_SETTINGS_READ_DEF(WARP)
QZ_SETTINGS_READ_DEF(CURP)
QZ_SETTINGS_READ_DEF(SUCP)
QZ_SETTINGS_READ_DEF(DTIM)
QZ_SETTINGS_READ_DEF(SETF)
QZ_SETTINGS_READ_DEF(GSMP)
#undef QZ_SETTINGS_READ_DEF

CmdEBSTS::CmdEBSTS(std::int32_t link, std::int32_t retries) : CmdBase(link, "EBSTS", retries) {}
std::shared_ptr<CmdBase> CmdEBSTS::Clone() const {
  return std::make_shared<CmdEBSTS>(*this);
}

CmdQZ800Prm::CmdQZ800Prm() : CmdBase(0, "QZ800Prm", 0) {
  // Defaults: a monitor interval of 600, empty texts and every switch and format set to 0.
  paramMap["MonitorInterval"] = IntToItemBytes(600);
  paramMap["DateTimeFormat"] = TextToItemBytes("");
  paramMap["SendMonitoringFile"] = IntToItemBytes(0);
  paramMap["SaveMonitoringFile"] = IntToItemBytes(0);
  paramMap["MonitoringSaveDir"] = TextToItemBytes("");
  paramMap["SendDownloadFile"] = IntToItemBytes(0);
  paramMap["SaveDownloadFile"] = IntToItemBytes(0);
  paramMap["DownloadSaveDir"] = TextToItemBytes("");
  paramMap["SaveDownloadText"] = IntToItemBytes(0);
  paramMap["DownloadSaveTextDir"] = TextToItemBytes("");
  paramMap["DownloadFormat"] = IntToItemBytes(0);
  paramMap["DownloadDelimiter"] = IntToItemBytes(0);
}
std::shared_ptr<CmdBase> CmdQZ800Prm::Clone() const {
  return std::make_shared<CmdQZ800Prm>(*this);
}

// ---------------------------------------------------------------------------------------------
// Factories

std::shared_ptr<CmdRRUST> MakeRRUST(std::int32_t link, std::int32_t retries) {
  return std::make_shared<CmdRRUST>(link, retries);
}
std::shared_ptr<CmdEISER> MakeEISER(std::int32_t link, std::int32_t retries) {
  return std::make_shared<CmdEISER>(link, retries);
}
std::shared_ptr<CmdEISET> MakeEISET(std::int32_t link, std::int32_t retries) {
  return std::make_shared<CmdEISET>(link, retries);
}
std::shared_ptr<CmdEISUC> MakeEISUC(std::int32_t link, std::int32_t retries) {
  return std::make_shared<CmdEISUC>(link, retries);
}
std::shared_ptr<CmdEWSUC> MakeEWSUC(std::int32_t link, std::int32_t retries) {
  return std::make_shared<CmdEWSUC>(link, retries);
}
std::shared_ptr<CmdEWRSC> MakeEWRSC(std::int32_t link, std::int32_t retries) {
  return std::make_shared<CmdEWRSC>(link, retries);
}
// Copy-constructs the command, so the new one's progress counters take the source's values at that
// moment; a null source gives null.
std::shared_ptr<CmdEWSUC> CloneEWSUC(const std::shared_ptr<CmdEWSUC> &cmd) {
  if (!cmd) return nullptr;
  return std::make_shared<CmdEWSUC>(*cmd);
}

std::shared_ptr<CmdRUINF> MakeRUINF(std::int32_t link, std::int32_t retries) {
  return std::make_shared<CmdRUINF>(link, retries);
}
std::shared_ptr<CmdRNETP> MakeRNETP() {
  return std::make_shared<CmdRNETP>();
}
std::shared_ptr<CmdRNSRV> MakeRNSRV() {
  return std::make_shared<CmdRNSRV>();
}
std::shared_ptr<CmdRWLAN> MakeRWLAN() {
  return std::make_shared<CmdRWLAN>();
}
std::shared_ptr<CmdRWARP> MakeRWARP() {
  return std::make_shared<CmdRWARP>();
}
std::shared_ptr<CmdRCURP> MakeRCURP() {
  return std::make_shared<CmdRCURP>();
}
std::shared_ptr<CmdRSUCP> MakeRSUCP() {
  return std::make_shared<CmdRSUCP>();
}
std::shared_ptr<CmdRDTIM> MakeRDTIM() {
  return std::make_shared<CmdRDTIM>();
}
std::shared_ptr<CmdEBSTS> MakeEBSTS(std::int32_t link, std::int32_t retries) {
  return std::make_shared<CmdEBSTS>(link, retries);
}
std::shared_ptr<CmdRSETF> MakeRSETF() {
  return std::make_shared<CmdRSETF>();
}
std::shared_ptr<CmdRGSMP> MakeRGSMP() {
  return std::make_shared<CmdRGSMP>();
}
std::shared_ptr<CmdQZ800Prm> MakeQZ800Prm() {
  return std::make_shared<CmdQZ800Prm>();
}

// ---------------------------------------------------------------------------------------------
// Item setter and getters

int SetActOne(CmdBase *cmd) {
  // ACT is stored as the text "1", not through IntToItemBytes; a null command is ignored and 0 is
  // still returned.
  if (cmd) cmd->paramMap["ACT"] = TextToItemBytes("1");
  return 0;
}

QString GetSBJ(const CmdBase *cmd) {
  return ItemText(cmd, "SBJ");
}
QString GetATTACH(const CmdBase *cmd) {
  return ItemText(cmd, "ATTACH");
}
QString GetDIR(const CmdBase *cmd) {
  return ItemText(cmd, "DIR");
}
QString GetFNAME(const CmdBase *cmd) {
  return ItemText(cmd, "FNAME");
}

QString GetEVT(const CmdBase *cmd, int index) {
  // Index 0 to 7 maps to EVT1 to EVT8; an index out of range gives an empty text without any
  // lookup.
  if (index < 0 || index > 7) return QString();
  return ItemText(cmd, "EVT" + std::to_string(index + 1));
}

QString GetNAME(const CmdBase *cmd) {
  return ItemText(cmd, "NAME");
}
QString GetBODY(const CmdBase *cmd) {
  return ItemText(cmd, "BODY");
}
QString GetTO1(const CmdBase *cmd) {
  return ItemText(cmd, "TO1");
}
QString GetTO2(const CmdBase *cmd) {
  return ItemText(cmd, "TO2");
}
QString GetTO3(const CmdBase *cmd) {
  return ItemText(cmd, "TO3");
}
QString GetTO4(const CmdBase *cmd) {
  return ItemText(cmd, "TO4");
}
QString GetFTPSV(const CmdBase *cmd) {
  return ItemText(cmd, "FTPSV");
}
QString GetFTPID(const CmdBase *cmd) {
  return ItemText(cmd, "FTPID");
}
QString GetFTPPW(const CmdBase *cmd) {
  return ItemText(cmd, "FTPPW");
}
QString GetSMTPSV(const CmdBase *cmd) {
  return ItemText(cmd, "SMTPSV");
}
QString GetAUTHID(const CmdBase *cmd) {
  return ItemText(cmd, "AUTHID");
}
QString GetAUTHPW(const CmdBase *cmd) {
  return ItemText(cmd, "AUTHPW");
}
QString GetFROM(const CmdBase *cmd) {
  return ItemText(cmd, "FROM");
}
QString GetPOPSV(const CmdBase *cmd) {
  return ItemText(cmd, "POPSV");
}
QString GetPOPID(const CmdBase *cmd) {
  return ItemText(cmd, "POPID");
}
QString GetPOPPW(const CmdBase *cmd) {
  return ItemText(cmd, "POPPW");
}
QString GetDateTimeFormat(const CmdBase *cmd) {
  return ItemText(cmd, "DateTimeFormat");
}
QString GetMonitoringSaveDir(const CmdBase *cmd) {
  return ItemText(cmd, "MonitoringSaveDir");
}
QString GetDownloadSaveDir(const CmdBase *cmd) {
  return ItemText(cmd, "DownloadSaveDir");
}
QString GetDownloadSaveTextDir(const CmdBase *cmd) {
  return ItemText(cmd, "DownloadSaveTextDir");
}

Bytes GetDATA(const CmdBase *cmd) {
  Bytes out;
  // A null command or an absent DATA item leaves the result empty.
  if (cmd) LookupItem("DATA", cmd, out);
  return out;
}

}  // namespace qz
