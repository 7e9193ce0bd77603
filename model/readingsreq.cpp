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

// Sets MAX and FORMAT; false for a format outside 0 to 5.
bool PrepareRequest(CmdEWRSC &command, int max, int format) {
  command.firstAct = 0;
  if (max >= -1 && max <= 255) command.max = max;
  if (format < 0 || format > 5) return false;
  command.format = format;
  return true;
}

// The reply of the command that has run.
ReadingsReply TakeReply(const std::shared_ptr<CmdEWRSC> &command) {
  ReadingsReply reply;
  reply.status = ReportedStatus(*command);
  // A request that ran out of time keeps the status of its last "busy" reply with the second
  // word cleared; only a completed exchange counts.
  if (reply.status != kStatusRadioDone || command->progress != kPhaseCommitted) {
    reply.result = -9;
    return reply;
  }
  GetItemInt("TIME", command.get(), reply.time);
  reply.data = GetDATA(command.get());
  GetItemInt("LAST", command.get(), reply.last);
  reply.result = 0;
  return reply;
}

std::shared_ptr<CmdEWRSC> MakeRequest(const PrmNetConfig &config, std::uint32_t serial, int format,
                                      int retries) {
  std::uint32_t base = 0;
  GetItemSerial(config.GetUINF().get(), base);
  auto cmd = MakeEWRSC(static_cast<std::int32_t>(base), retries);
  if (format >= 0 && format <= 5) SetWirelessTarget(config, serial, false, cmd);
  return cmd;
}

}  // namespace

int RunCurrentReadingsRequest(const std::shared_ptr<CmdEWRSC> &command, int max, int format,
                              int &time, Bytes &data, int &last, int &status) {
  time = 0;
  data.clear();
  if (!PrepareRequest(*command, max, format)) return -1;
  RunCommand(command);
  const ReadingsReply reply = TakeReply(command);
  status = reply.status;
  if (reply.result != 0) return reply.result;
  time = reply.time;
  data = reply.data;
  last = reply.last;
  return 0;
}

Task<ReadingsReply> RunCurrentReadingsRequestAsync(std::shared_ptr<CmdEWRSC> command, int max,
                                                   int format) {
  if (!PrepareRequest(*command, max, format)) co_return ReadingsReply{};
  co_await RunCommandAsync(command);
  co_return TakeReply(command);
}

Task<ReadingsReply> RequestCurrentReadingsAsync(const PrmNetConfig &config, std::uint32_t serial,
                                                int max, int format, int retries) {
  // The command is made before the first wait: the model is not read afterwards.
  return RunCurrentReadingsRequestAsync(MakeRequest(config, serial, format, retries), max, format);
}

int RequestCurrentReadings(const PrmNetConfig &config, std::uint32_t serial, int max, int format,
                           int &time, Bytes &data, int &last, int &status, int retries) {
  return RunCurrentReadingsRequest(MakeRequest(config, serial, format, retries), max, format, time,
                                   data, last, status);
}

}  // namespace qz
