// The optical download of the remote unit lying on the base unit, and the unit information it
// reads first.
#pragma once

#include "common/task.h"
#include "model/dlcommon.h"
#include "model/netconfig.h"
#include "model/prmrecords.h"
#include "model/regcodec.h"
#include "model/session.h"
#include "protocol/cmdjob.h"
#include "protocol/commands.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qz {

// ---------------------------------------------------------------------------------------------
// Optical download of the remote unit lying on the base unit.

// Unit-information bytes as the EISET reply brings them; shorter data cannot be decoded.
constexpr std::size_t kOpticalUnitInfoSize = 64;

// Fills the fields that the unit-information bytes hold into the target (serial, number, name,
// radio channel, intervals, the judgement times and limits of channels 1 and 2 in limit blocks
// 0 and 1, optical flag). False, with the target untouched, when the bytes are too short.
bool DecodeOpticalUnitFields(const Bytes &info, std::uint32_t serial, RegRemoteUnit &target);

// Group identifier (bytes 44-51) of unit-information bytes as two 32-bit halves.
void OpticalUnitGroupId(const Bytes &info, std::uint32_t &low, std::uint32_t &high);

// The EISUC that downloads a unit's records through the base unit's optical port, or null when
// units of the serial's model cannot be downloaded. A negative range asks for everything.
std::shared_ptr<CmdEISUC> MakeOpticalDownloadCommand(std::uint32_t baseSerial, int retries,
                                                     std::uint32_t unitSerial, int range);

// The outcome of a finished optical download job (every result but kDownloadGap); fills `out`.
// Empties the job's command list.
DownloadResult FinishOpticalDownloadJob(CmdJob &job, const std::shared_ptr<CmdEISUC> &command,
                                        DownloadFields &out);

// The operations of the optical download dialog, on the base unit named by the SER item of the
// model's UINF record.

// Asks which unit lies on the base unit (EISER) and, when a target is given, its unit
// information (EISET), in one job; waits for it while events keep being delivered. kDownloadOk with
// the unit's serial (0: none) and, for a serial not 0 and a target, the information bytes decoded
// into the target; kDownloadFailed when a command did not answer 50000 or the information is too
// short
// (`status` holds the combined status of EISER, or of EISET once EISER was answered).
DownloadResult ReadOpticalUnitInfo(RegRemoteUnit *target, Bytes &info, int retries,
                                   const PrmNetConfig &config, std::uint32_t &serial, int &status);

// ReadOpticalUnitInfo without a wait on the calling thread: the two commands run on a thread of
// their own that the task awaits (common/threadcall.h), for at most OpticalUnitInfoBoundMs(); a
// link call that has not returned by then is left to end on its thread (its job is cancelled)
// and the read ends as kDownloadFailed with `timedOut` set. `target` (may be null) is written on
// the calling thread once the commands have ended; the caller keeps it and `config` until the
// task has ended.
struct OpticalUnitRead {
  DownloadResult result = kDownloadFailed;
  std::uint32_t serial = 0;
  int status = 0;
  Bytes info;
  bool timedOut = false;
};
Task<OpticalUnitRead> ReadOpticalUnitInfoAsync(RegRemoteUnit *target, int retries,
                                               const PrmNetConfig &config);
// The bound of the read above: the commands' repeat deadline (DefaultRepeatDeadlineMs) and two
// reply time-outs each, with room to spare.
std::int64_t OpticalUnitInfoBoundMs();

// Fills the target from unit-information bytes, then its group name from the registered group
// with the identifier of bytes 44-51 and, when the unit is registered, its route, switches and
// the limit switches of blocks 0 to 3 from the registration. Short bytes change nothing.
void DecodeOpticalUnitInfo(const Bytes &info, const PrmNetConfig &config, RegRemoteUnit &target,
                           std::uint32_t serial);

// Starts the download of the unit's records on the session's optical job. `range` 0 asks for
// every record, another value for those of the last `range` minutes.
DownloadStart StartOpticalDownload(CmdSession &session, const PrmNetConfig &config,
                                   std::uint32_t unitSerial, int range, QObject *owner);

// The outcome of the session's optical download once its job has ended (see
// FinishOpticalDownloadJob).
DownloadResult FinishOpticalDownload(CmdSession &session, DownloadFields &out);

}  // namespace qz
