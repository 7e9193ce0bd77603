#include "model/readingsreq.h"

#include "model/netconfig.h"
#include "model/radioaddr.h"
#include "protocol/cmdjob.h"
#include "protocol/cmdworker.h"
#include "protocol/commands.h"

namespace qz {

namespace {

// The status the request reports: that of the last accepted reply, 0 when the attempt ended at
// the link before any reply was accepted (the worker then keeps the link library's failure code
// in the second status word and has cleared the first).
int ReportedStatus(const CmdBase &cmd) {
  switch (cmd.progress) {
    case kPhaseOpen:
    case kPhaseSend:
    case kPhaseReceive:
    case kPhaseRepeatSend:
    case kPhaseRepeatReceive:
    case kPhaseFinishSend:
    case kPhaseFinishReceive:
      if (cmd.statusA == 0) return 0;
      break;
    default:
      break;
  }
  return cmd.CombinedStatus();
}

}  // namespace

int RunCurrentReadingsRequest(const std::shared_ptr<CmdEWRSC> &command, int max, int format,
                              int &time, Bytes &data, int &last, int &status) {
  time = 0;
  data.clear();
  command->firstAct = 0;
  if (max >= -1 && max <= 255) command->max = max;
  if (format < 0 || format > 5) return -1;
  command->format = format;
  RunCommand(command);
  status = ReportedStatus(*command);
  // A request that ran out of time keeps the status of its last "busy" reply with the second
  // word cleared; only a completed exchange counts.
  if (status != kStatusRadioDone || command->progress != kPhaseCommitted) return -9;
  GetItemInt("TIME", command.get(), time);
  data = GetDATA(command.get());
  int lastItem = 0;
  GetItemInt("LAST", command.get(), lastItem);
  last = lastItem;
  return 0;
}

int RequestCurrentReadings(const PrmNetConfig &config, std::uint32_t serial, int max, int format,
                           int &time, Bytes &data, int &last, int &status, int retries) {
  std::uint32_t base = 0;
  GetItemSerial(config.GetUINF().get(), base);
  auto cmd = MakeEWRSC(static_cast<std::int32_t>(base), retries);
  if (format >= 0 && format <= 5) SetWirelessTarget(config, serial, false, cmd);
  return RunCurrentReadingsRequest(cmd, max, format, time, data, last, status);
}

}  // namespace qz
