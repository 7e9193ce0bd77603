/*
 * Builds, starts and finishes radio downloads of a remote unit's records through the base unit,
 * for one remote number or for a pair run in one job. A start call builds an EWSUC command
 * addressed through the network configuration and stores it in the session, in radioCommand or in
 * pairFirst and pairSecond. It then hands the command to the session's radio job. The matching
 * finish call reads the same session field after the job ends, so each finish must follow its own
 * kind of start. FinishRadioDownloadJob turns a finished command into a result code and the fields
 * of its reply.
 */
#include "model/radiodl.h"

#include "common/modelcode.h"
#include "model/radioaddr.h"
#include "model/regcodec.h"
#include "protocol/cmdworker.h"

namespace qz {

namespace {

// Passed with the command's phase to DownloadErrorCode to form the error code of a failed
// download.
constexpr int kRadioErrorBase = 8010;

}  // namespace

std::shared_ptr<CmdEWSUC> MakeRadioDownloadCommand(std::uint32_t baseSerial, int retries,
                                                   std::uint32_t unitSerial, int mode, int range) {
  // The model comes from the unit's serial; an unsupported model yields null before any command is
  // made, which the start calls report as kDownloadNotSupported.
  if (!IsDownloadableModel(ModelCodeOf(unitSerial))) return nullptr;
  auto cmd = MakeEWSUC(static_cast<std::int32_t>(baseSerial), retries);
  cmd->readingSize = &ReadingSizeOfKind;
  cmd->firstAct = 0;
  // A mode such as 3 or a negative range is not written, so the command keeps what MakeEWSUC gave
  // it.
  if (mode >= 0 && mode <= 2) cmd->mode = mode;
  if (range >= 0) cmd->range = range;
  return cmd;
}

std::shared_ptr<CmdEWSUC> MakePairSecondCommand(const std::shared_ptr<CmdEWSUC> &first) {
  auto second = CloneEWSUC(first);
  // Example: a first command for number 3 gives a copy asking for number 4.
  if (second && first->num + 1 <= 255) second->num = first->num + 1;
  return second;
}

void PairDownloadProgress(const std::shared_ptr<CmdEWSUC> &first,
                          const std::shared_ptr<CmdEWSUC> &second, int &received, int &total) {
  received = 0;
  total = 0;
  if (!first || !second) return;
  received = first->receivedBytes.Get() + second->receivedBytes.Get();
  const int firstExpected = first->expectedDataBytes.Get();
  const int secondExpected = second->expectedDataBytes.Get();
  // Example: first expects 1000 and second still 0 gives a total of 2000; once the second has read
  // its header and expects 800, the total becomes 1800.
  total = firstExpected + (secondExpected != 0 ? secondExpected : firstExpected);
}

DownloadResult FinishRadioDownloadJob(CmdJob &job, const std::shared_ptr<CmdEWSUC> &command,
                                      DownloadFields &out, std::int64_t referenceTime, bool check) {
  // Reset first, so every early return leaves default fields.
  out = DownloadFields();
  if (!command) return kDownloadNoCommand;
  // The job's list is emptied before the cancel check, so a cancelled or failed job no longer
  // holds the command; the session field still does.
  job.commands.clear();
  if (job.cancel.load()) return kDownloadCancelled;
  out.status = command->CombinedStatus();
  // A command that did not complete (reply data too short, time-out) may still carry the
  // status of its last accepted reply.
  if (out.status != kStatusRadioDone || command->progress != kPhaseCommitted) {
    // The error code combines the base with the phase the command reached.
    out.errorCode = DownloadErrorCode(kRadioErrorBase, static_cast<CmdPhase>(command->progress));
    return kDownloadFailed;
  }
  out.header = command->header;
  out.headerRecord = RecordHeader::Of(out.header);
  out.data = command->data;
  out.firstTime = command->GetRadioFirstRecordTime();
  out.newestTime = command->lastRecordTime;
  if (check && command->mode == 1 && command->range > 0) {
    // An absent oldest time reads as 0 and fails the t > 0 test, so no gap is reported.
    const std::int64_t t = out.headerRecord.OldestTime().value_or(0);
    if (t > 0 && IsPlausibleTime(t) && t != out.firstTime && t > referenceTime) return kDownloadGap;
  }
  // Checked in this order: a unit with no records in memory reports kDownloadNoRecords even when
  // nothing was sent.
  if (out.headerRecord.MemoryBytes().value_or(0) == 0) return kDownloadNoRecords;
  if (out.headerRecord.TransferBytes().value_or(0) == 0) return kDownloadNothingSent;
  return kDownloadOk;
}

namespace {

// The command of one download, addressed to the unit; null when its model cannot be downloaded.
std::shared_ptr<CmdEWSUC> AddressedCommand(const CmdSession &session, const PrmNetConfig &config,
                                           std::uint32_t unitSerial, int mode, int range) {
  std::uint32_t base = 0;
  // base keeps 0 unless GetItemSerial writes the SER item's value.
  GetItemSerial(config.GetUINF().get(), base);
  auto cmd = MakeRadioDownloadCommand(base, session.retries, unitSerial, mode, range);
  // Addressing is added only after the model check has produced a command.
  if (cmd) SetWirelessTarget(config, unitSerial, true, cmd);
  return cmd;
}

}  // namespace

DownloadStart StartRadioDownload(CmdSession &session, const PrmNetConfig &config,
                                 std::uint32_t unitSerial, int mode, int range, QObject *owner,
                                 int number) {
  auto cmd = AddressedCommand(session, config, unitSerial, mode, range);
  if (!cmd) return kDownloadNotSupported;
  // Number 0 keeps the number the command was made with.
  if (number != 0) cmd->num = number;
  // Kept in the session so FinishRadioDownload can read this command after the job has ended.
  session.radioCommand = cmd;
  return StartDownloadJob(session.radioJob, {cmd}, owner);
}

DownloadStart StartRadioDownloadPair(CmdSession &session, const PrmNetConfig &config,
                                     std::uint32_t unitSerial, int mode, int range,
                                     QObject *owner) {
  auto first = AddressedCommand(session, config, unitSerial, mode, range);
  if (!first) return kDownloadNotSupported;
  session.pairFirst = first;
  // Cloned after the first is addressed, so the second carries the same addressing, mode and
  // range.
  session.pairSecond = MakePairSecondCommand(first);
  return StartDownloadJob(session.radioJob, {session.pairFirst, session.pairSecond}, owner);
}

void GetPairDownloadProgress(const CmdSession &session, int &received, int &total) {
  PairDownloadProgress(session.pairFirst, session.pairSecond, received, total);
}

DownloadResult FinishRadioDownload(CmdSession &session, DownloadFields &out,
                                   std::int64_t referenceTime, bool check) {
  return FinishRadioDownloadJob(session.radioJob, session.radioCommand, out, referenceTime, check);
}

DownloadResult FinishRadioDownloadPair(CmdSession &session, PairPart which, DownloadFields &out,
                                       std::int64_t referenceTime, bool check) {
  const auto &cmd = which == PairPart::kFirst ? session.pairFirst : session.pairSecond;
  // Each call clears the job's command list, but the command itself comes from the session, so
  // asking for the second after the first still finds it.
  return FinishRadioDownloadJob(session.radioJob, cmd, out, referenceTime, check);
}

}  // namespace qz
