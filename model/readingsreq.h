// The current-readings request (EWRSC) to the base unit for the units of one group and route.
#pragma once

#include "common/task.h"
#include "protocol/cmdbase.h"

#include <cstdint>
#include <memory>

namespace qz {

class CmdEWRSC;
class PrmNetConfig;

// Asks the base unit named by the model's UINF SER for the current readings of the group and
// relay route of the unit with this serial, in one of the formats 0 to 5 (1 and 5 monitoring,
// 2 warning details, 3 integrated illuminance and UV); `max` is the highest remote number asked
// for (-1: not sent); `retries` the further attempts after a failed one (the program-wide
// session's count). Runs while events keep being delivered. 0 when the base unit answered
// 40000 (time, data and last filled); -9 with the status of the last reply (0 when none was
// accepted, a link failure included) otherwise; -1 for a format outside 0 to 5, with nothing
// sent.
int RequestCurrentReadings(const PrmNetConfig &config, std::uint32_t serial, int max, int format,
                           int &time, Bytes &data, int &last, int &status, int retries);

// Runs a current-readings request whose command already carries its addressing: sets MAX (for
// a max of -1 to 255; -1 and other values leave it out) and FORMAT, runs the command while
// events keep being delivered, and hands out the reply. Results as RequestCurrentReadings.
// Absent TIME and LAST items read as 0.
int RunCurrentReadingsRequest(const std::shared_ptr<CmdEWRSC> &command, int max, int format,
                              int &time, Bytes &data, int &last, int &status);

// The reply of a current-readings request run as a task: `result` as RequestCurrentReadings
// returns it, the others as its outputs.
struct ReadingsReply {
  int result = -1;
  int time = 0;
  Bytes data;
  int last = 0;
  int status = 0;
};

// RequestCurrentReadings and RunCurrentReadingsRequest as tasks (common/task.h): the command
// runs while the task is suspended.
Task<ReadingsReply> RequestCurrentReadingsAsync(const PrmNetConfig &config, std::uint32_t serial,
                                                int max, int format, int retries);
Task<ReadingsReply> RunCurrentReadingsRequestAsync(std::shared_ptr<CmdEWRSC> command, int max,
                                                   int format);

}  // namespace qz
