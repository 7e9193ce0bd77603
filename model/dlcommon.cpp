/*
 * Shared download helpers: which model codes can be downloaded, the reading size of a channel kind
 * byte, the error code for the phase a failed command stopped at, and filling and starting a
 * command job.
 */
#include "model/dlcommon.h"

#include "common/modelcode.h"
#include "model/chtype.h"

namespace qz {

bool IsDownloadableModel(int modelCode) {
  switch (modelCode) {
    case kModelQz821:
    case kModelQz822:
    case kModelQz826:
    case kModelQz852:
    case kModelQz828:
    case kModelQz857:
    case kModelQz831:
      return true;
    default:
      return false;
  }
}

int ReadingSizeOfKind(int kindByte) {
  return ChannelKindFor(kindByte).BytesPerReading();
}

int DownloadErrorCode(int base, CmdPhase phase) {
  // Phases after kPhaseFinishReceive are numbered two lower, so their codes follow on from the
  // earlier range; every other phase falls to base + 89.
  if (phase >= kPhaseOpen && phase < kPhaseFinishSend) return base + phase;
  if (phase > kPhaseFinishReceive && phase <= kPhaseRepeatLimit) return base + phase - 2;
  return base + 89;
}

DownloadStart StartDownloadJob(CmdJob &job, const std::vector<CmdPtr> &commands, QObject *owner) {
  job.commands.clear();
  for (const CmdPtr &c : commands) AddCommand(job, c);
  job.owner = owner;
  return StartCmdJob(job) ? kDownloadStarted : kDownloadThreadFailed;
}

}  // namespace qz
