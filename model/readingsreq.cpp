#include "model/readings.h"

#include "protocol/cmdjob.h"
#include "protocol/commands.h"

namespace qz {

namespace {

constexpr int kStatusRadioDone = 40000;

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
  if (status != kStatusRadioDone) return -9;
  GetItemInt("TIME", command.get(), time);
  data = GetDATA(command.get());
  int lastItem = 0;
  GetItemInt("LAST", command.get(), lastItem);
  last = lastItem;
  return 0;
}

}  // namespace qz
