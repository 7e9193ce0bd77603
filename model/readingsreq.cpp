#include "model/readings.h"

#include "model/netconfig.h"
#include "model/radioaddr.h"
#include "protocol/cmdjob.h"
#include "protocol/cmdworker.h"
#include "protocol/commands.h"

namespace qz {

namespace {

constexpr int kStatusRadioDone = 40000;
// Retry count of the program's process-wide session, which keeps its initial value.
constexpr int kProcessSessionRetries = 1;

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
  status = command->CombinedStatus();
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
                           int &time, Bytes &data, int &last, int &status) {
  std::uint32_t base = 0;
  GetItemSerial(config.GetUINF().get(), base);
  auto cmd = MakeEWRSC(static_cast<std::int32_t>(base), kProcessSessionRetries);
  if (format >= 0 && format <= 5) SetWirelessTarget(config, serial, false, cmd);
  return RunCurrentReadingsRequest(cmd, max, format, time, data, last, status);
}

}  // namespace qz
