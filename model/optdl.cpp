/*
 * Reads which remote unit lies on the base unit, and its unit information, and downloads its
 * records through the base unit's optical port. A read builds an EISER command, plus an EISET
 * command when a target is given. It runs them as one job, either on the calling thread
 * (ReadOpticalUnitInfo) or on a worker thread awaited within a bound (ReadOpticalUnitInfoAsync).
 * TakeOpticalInfo then checks the statuses and decodes the EISET data at fixed offsets, and
 * switches are copied from the unit's registration. A download stores its EISUC on the session and
 * starts it on the session's optical job. FinishOpticalDownload later turns the ended job into a
 * DownloadResult and DownloadFields.
 */
#include "model/optdl.h"

#include "common/ansitext.h"
#include "common/logcat.h"
#include "common/modelcode.h"
#include "common/threadcall.h"
#include "model/chtype.h"
#include "protocol/cmdworker.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qz {

namespace {

// The combined status that a command here must report to count as done.
constexpr int kStatusOpticalDone = 50000;
// The base passed to DownloadErrorCode when a download fails.
constexpr int kOpticalErrorBase = 8110;

// Callers have checked that the unit information holds kOpticalUnitInfoSize bytes.
std::uint16_t InfoU16(const Bytes &b, std::size_t at) {
  return ReadLe16(b, at).value_or(0);
}

std::uint32_t InfoU32(const Bytes &b, std::size_t at) {
  return ReadLe32(b, at).value_or(0);
}

// A signed byte widened to the 16-bit field it is stored in.
std::uint16_t SignExtended16(std::uint8_t b) {
  // Example: byte 0xFE is -2 as int8 and stays -2 as int16, so it is stored as 0xFFFE. Byte 0x05
  // becomes 0x0005.
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(b)));
}

}  // namespace

bool DecodeOpticalUnitFields(const Bytes &info, std::uint32_t serial, RegRemoteUnit &target) {
  // This check comes before any write, so short data leaves the target untouched.
  if (info.size() < kOpticalUnitInfoSize) return false;
  target.serial = serial;
  // Byte 60 is read as signed, so values above 127 become negative.
  target.number = static_cast<std::int8_t>(info[60]);
  const char *name = reinterpret_cast<const char *>(info.data() + 52);
  // The name is at most 8 bytes from offset 52 and ends earlier at a zero byte, so a name that
  // fills all 8 bytes needs no terminator.
  target.name = AnsiToWideString(std::string_view(name, strnlen(name, 8)));
  target.channel = info[61];
  target.recordInterval = InfoU16(info, 0);
  target.interval2 = static_cast<std::int8_t>(info[18]);
  target.limits[0].judgeTime = SignExtended16(info[19]);
  target.limits[0].lower = InfoU16(info, 20);
  target.limits[0].upper = InfoU16(info, 22);
  target.limits[1].judgeTime = SignExtended16(info[24]);
  // Block 1's 16-bit limits start at odd offsets 25 and 27. Blocks 2 and 3 are not filled from the
  // bytes.
  target.limits[1].lower = InfoU16(info, 25);
  target.limits[1].upper = InfoU16(info, 27);
  // Any of the low four bits of byte 63 being set gives 1.
  target.opticalFlag = (info[63] & 0x0F) != 0 ? 1 : 0;
  return true;
}

// Both halves are zeroed first, so short data yields 0 and 0. The halves are read little-endian,
// the same layout MakeGroupId writes.
void OpticalUnitGroupId(const Bytes &info, std::uint32_t &low, std::uint32_t &high) {
  low = 0;
  high = 0;
  if (info.size() < kOpticalUnitInfoSize) return;
  low = InfoU32(info, 44);
  high = InfoU32(info, 48);
}

std::shared_ptr<CmdEISUC> MakeOpticalDownloadCommand(std::uint32_t baseSerial, int retries,
                                                     std::uint32_t unitSerial, int range) {
  // The model comes from the unit's serial. A unit that cannot be downloaded gets no command,
  // which StartOpticalDownload reports as kDownloadNotSupported.
  if (!IsDownloadableModel(ModelCodeOf(unitSerial))) return nullptr;
  auto cmd = MakeEISUC(static_cast<std::int32_t>(baseSerial), retries);
  cmd->readingSize = &ReadingSizeOfKind;
  cmd->mode = 2;
  // A negative range keeps the range the command was made with.
  if (range >= 0) cmd->range = range;
  return cmd;
}

DownloadResult FinishOpticalDownloadJob(CmdJob &job, const std::shared_ptr<CmdEISUC> &command,
                                        DownloadFields &out) {
  // `out` is reset first, so every early return leaves it holding defaults.
  out = DownloadFields();
  if (!command) return kDownloadNoCommand;
  // The command list is emptied before the cancel check, so even a cancelled job ends holding no
  // commands.
  job.commands.clear();
  if (job.cancel.load()) return kDownloadCancelled;
  out.status = command->CombinedStatus();
  // A command that did not complete (reply data too short, time-out) may still carry the
  // status of its last accepted reply.
  if (out.status != kStatusOpticalDone || command->progress != kPhaseCommitted) {
    // The error code is built from the base and the phase the command reached.
    out.errorCode = DownloadErrorCode(kOpticalErrorBase, static_cast<CmdPhase>(command->progress));
    return kDownloadFailed;
  }
  out.header = command->header;
  out.headerRecord = RecordHeader::Of(out.header);
  out.data = command->data;
  out.firstTime = command->GetOpticalFirstRecordTime();
  out.newestTime = command->lastRecordTime;
  // A header whose memory byte count is 0 or unreadable ends as kDownloadNoRecords before the
  // transfer count is looked at.
  if (out.headerRecord.MemoryBytes().value_or(0) == 0) return kDownloadNoRecords;
  if (out.headerRecord.TransferBytes().value_or(0) == 0) return kDownloadNothingSent;
  return kDownloadOk;
}

namespace {

// `serial` starts at 0 and is read from the SER item of the UINF record.
std::uint32_t BaseSerialOf(const PrmNetConfig &config) {
  std::uint32_t serial = 0;
  GetItemSerial(config.GetUINF().get(), serial);
  return serial;
}

}  // namespace

namespace {

// Keeps one read's commands together, so that the synchronous and the asynchronous read build and
// judge them the same way.
struct OpticalInfoCommands {
  std::shared_ptr<CmdEISER> eiser;
  std::shared_ptr<CmdEISET> eiset;  // null when no information is asked for
};

OpticalInfoCommands MakeOpticalInfoCommands(const PrmNetConfig &config, int retries,
                                            bool withInfo) {
  const auto base = static_cast<std::int32_t>(BaseSerialOf(config));
  OpticalInfoCommands c;
  c.eiser = MakeEISER(base, retries);
  c.eiser->abortJobOnFailure = 1;
  if (withInfo) {
    c.eiset = MakeEISET(base, retries);
    SetActOne(c.eiset.get());
  }
  return c;
}

DownloadResult TakeOpticalInfo(const OpticalInfoCommands &c, RegRemoteUnit *target, Bytes &info,
                               const PrmNetConfig &config, std::uint32_t &serial, int &status) {
  // `serial` is zeroed first, so every failure reports 0.
  serial = 0;
  status = c.eiser->CombinedStatus();
  const bool eiserDone = status == kStatusOpticalDone;
  // `status` holds EISER's status until EISER is done and EISET's status after that, so the caller
  // sees the status of the command that stopped the read.
  if (eiserDone && c.eiset) status = c.eiset->CombinedStatus();
  if (!eiserDone || (c.eiset && c.eiset->CombinedStatus() != kStatusOpticalDone))
    return kDownloadFailed;
  GetItemSerial(c.eiser.get(), serial);
  // With serial 0 (no unit on the base unit) or no target, nothing is copied or decoded, the
  // result is still kDownloadOk, and `info` keeps what the caller passed.
  if (serial != 0 && target) {
    Bytes bytes = GetDATA(c.eiset.get());
    // Data shorter than kOpticalUnitInfoSize fails before `info` is written.
    if (bytes.size() < kOpticalUnitInfoSize) return kDownloadFailed;
    info = bytes;
    DecodeOpticalUnitInfo(info, config, *target, serial);
  }
  return kDownloadOk;
}

}  // namespace

DownloadResult ReadOpticalUnitInfo(RegRemoteUnit *target, Bytes &info, int retries,
                                   const PrmNetConfig &config, std::uint32_t &serial, int &status) {
  // A null target builds no EISET, so EISER runs alone.
  const OpticalInfoCommands c = MakeOpticalInfoCommands(config, retries, target != nullptr);
  if (c.eiset) {
    RunCommandPair(c.eiser, c.eiset);
  } else {
    RunCommand(c.eiser);
  }
  return TakeOpticalInfo(c, target, info, config, serial, status);
}

std::int64_t OpticalUnitInfoBoundMs() {
  constexpr std::int64_t kReplyMs = 5000;  // a command's reply time-out
  // With a repeat deadline of D ms, the bound is D + 4 × 5000 + 10000 = D + 30000 ms.
  return static_cast<std::int64_t>(DefaultRepeatDeadlineMs()) + 4 * kReplyMs + 10'000;
}

Task<OpticalUnitRead> ReadOpticalUnitInfoAsync(RegRemoteUnit *target, int retries,
                                               const PrmNetConfig &config) {
  OpticalUnitRead out;
  const OpticalInfoCommands c = MakeOpticalInfoCommands(config, retries, target != nullptr);
  // The job record goes with the thread: a call that never returns keeps it, and nothing here.
  auto job = std::make_shared<CmdJob>();
  AddCommand(*job, c.eiser);
  if (c.eiset) AddCommand(*job, c.eiset);
  ThreadCall thread([job] { CmdWorkerProc(job.get()); });
  // Let go of before its end (past the bound, or the task destroyed where it waits), the job is
  // asked to stop at its next look at the flag.
  struct CancelUnlessReturned {
    const ThreadCall &thread;
    CmdJob &job;
    ~CancelUnlessReturned() {
      // The guard is declared after `thread`, so it is destroyed first and its reference to the
      // thread is still valid when it checks Returned().
      if (!thread.Returned()) job.cancel.store(1);
    }
  } cancelOnExit{thread, *job};
  // When the bound passes first, the commands may still be running. Their statuses are not read,
  // and `result` keeps its default of kDownloadFailed.
  if (!co_await thread.Ended(OpticalUnitInfoBoundMs())) {
    qCWarning(lcModel,
              "the question which unit lies on the base unit did not end within %lld ms; it is "
              "left to end",
              static_cast<long long>(OpticalUnitInfoBoundMs()));
    out.timedOut = true;
    co_return out;
  }
  // This is reached only after the thread has ended, so the commands hold their final statuses and
  // data.
  out.result = TakeOpticalInfo(c, target, out.info, config, out.serial, out.status);
  co_return out;
}

void DecodeOpticalUnitInfo(const Bytes &info, const PrmNetConfig &config, RegRemoteUnit &target,
                           std::uint32_t serial) {
  // Short bytes return here before anything is written.
  if (!DecodeOpticalUnitFields(info, serial, target)) return;
  GroupId id{};
  // The group id is the 8 bytes at offset 44, the same bytes that OpticalUnitGroupId reads as two
  // halves.
  std::copy_n(info.begin() + 44, id.size(), id.begin());
  std::size_t pos = 0;
  // An unregistered group stops here, so route and switches are copied only when the group is
  // found, even if the unit itself is registered.
  if (!config.FindGroupById(id, pos)) return;
  target.groupName = config.groups[pos].name;
  if (!config.FindRemoteUnitBySerial(serial, pos)) return;
  const RegRemoteUnit &reg = config.remoteUnits[pos];
  target.route = reg.route;
  target.warningsOn = reg.warningsOn;
  target.autoDownloadOn = reg.autoDownloadOn;
  // Only the on/off switches of the four limit blocks come from the registration. The limit values
  // decoded for blocks 0 and 1 stay as they are.
  for (std::size_t i = 0; i < 4; ++i) {
    target.limits[i].upperOn = reg.limits[i].upperOn;
    target.limits[i].lowerOn = reg.limits[i].lowerOn;
  }
}

DownloadStart StartOpticalDownload(CmdSession &session, const PrmNetConfig &config,
                                   std::uint32_t unitSerial, int range, QObject *owner) {
  auto cmd = MakeOpticalDownloadCommand(BaseSerialOf(config), session.retries, unitSerial, range);
  if (!cmd) return kDownloadNotSupported;
  // The command is kept on the session so that FinishOpticalDownload can read its results after
  // the job ends.
  session.opticalCommand = cmd;
  return StartDownloadJob(session.opticalJob, {cmd}, owner);
}

DownloadResult FinishOpticalDownload(CmdSession &session, DownloadFields &out) {
  return FinishOpticalDownloadJob(session.opticalJob, session.opticalCommand, out);
}

}  // namespace qz
