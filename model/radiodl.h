// The radio download of one or both remote numbers of a unit through the base unit.
#pragma once

#include "model/dlcommon.h"
#include "model/netconfig.h"
#include "model/session.h"
#include "protocol/cmdjob.h"
#include "protocol/commands.h"

#include <cstdint>
#include <memory>

namespace qz {

// The EWSUC that downloads a unit's records by radio, without its addressing, or null when
// units of the serial's model cannot be downloaded. Mode 0 to 2 and a range of 0 or more are
// taken; other values leave the command's defaults.
std::shared_ptr<CmdEWSUC> MakeRadioDownloadCommand(std::uint32_t baseSerial, int retries,
                                                   std::uint32_t unitSerial, int mode, int range);

// The second command of a two-number download: a copy of the first that asks for the next
// remote number (the same number when the first is 255).
std::shared_ptr<CmdEWSUC> MakePairSecondCommand(const std::shared_ptr<CmdEWSUC> &first);

// Progress of a two-number download: the bytes both commands have received, and the total
// they expect (the first command's count twice while the second has not read its header).
// Both 0 while either command is missing. May be called while the job runs.
void PairDownloadProgress(const std::shared_ptr<CmdEWSUC> &first,
                          const std::shared_ptr<CmdEWSUC> &second, int &received, int &total);

// The outcome of one finished radio download command (every result of DownloadResult); fills
// `out` and empties the job's command list. The gap check runs when `check` is set for a command
// of mode 1 with a range above 0: it fails (kDownloadGap) when the oldest-record time of the
// header is set, differs from the first-record time and is later than `referenceTime`.
DownloadResult FinishRadioDownloadJob(CmdJob &job, const std::shared_ptr<CmdEWSUC> &command,
                                      DownloadFields &out, std::int64_t referenceTime, bool check);

// The operations of the radio download dialog and the automatic download, on the base unit
// named by the SER item of the model's UINF record. Both kinds run on the session's radio job.

// Starts the download of one remote number of the unit: its own (number 0) or the given one.
// `mode` 1 asks for the records from data number `range` on, 2 for those of the last `range`
// hours (0: all).
DownloadStart StartRadioDownload(CmdSession &session, const PrmNetConfig &config,
                                 std::uint32_t unitSerial, int mode, int range, QObject *owner,
                                 int number);

// Starts the download of both remote numbers of a two-number unit, one after the other in one
// job; results as StartRadioDownload.
DownloadStart StartRadioDownloadPair(CmdSession &session, const PrmNetConfig &config,
                                     std::uint32_t unitSerial, int mode, int range, QObject *owner);

// Progress of the session's two-number download (see PairDownloadProgress).
void GetPairDownloadProgress(const CmdSession &session, int &received, int &total);

// The outcome of the session's single download once its job has ended (see
// FinishRadioDownloadJob).
DownloadResult FinishRadioDownload(CmdSession &session, DownloadFields &out,
                                   std::int64_t referenceTime, bool check);

// Which command of a two-number download a result is asked for.
enum class PairPart { kFirst, kSecond };

// The outcome of one command of the session's two-number download; ask for the first, and for
// the second when the first gave 0.
DownloadResult FinishRadioDownloadPair(CmdSession &session, PairPart which, DownloadFields &out,
                                       std::int64_t referenceTime, bool check);

}  // namespace qz
