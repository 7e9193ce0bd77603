#include "model/dlcommon.h"

#include "model/chtype.h"

namespace qz {

bool IsDownloadableModel(int modelCode) {
  switch (modelCode) {
    case 92:
    case 93:
    case 94:
    case 96:
    case 97:
    case 98:
    case 99:
      return true;
    default:
      return false;
  }
}

int ReadingSizeOfKind(int kindByte) {
  return ChannelKindFor(kindByte).BytesPerReading();
}

int DownloadErrorCode(int base, CmdPhase phase) {
  if (phase >= 1 && phase <= 14) return base + phase;
  if (phase >= 17 && phase <= 19) return base + phase - 2;
  return base + 89;
}

DownloadStart StartDownloadJob(CmdJob &job, const std::vector<CmdPtr> &commands, QObject *owner) {
  job.commands.clear();
  for (const CmdPtr &c : commands) AddCommand(job, c);
  job.owner = owner;
  return StartCmdJob(job) ? kDownloadStarted : kDownloadThreadFailed;
}

}  // namespace qz
