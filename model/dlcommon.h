// What the optical and the radio download share: the start and finish results, the fields a
// finished download hands over, and the model and phase rules of both.
#pragma once

#include "protocol/cmdjob.h"
#include "protocol/cmdworker.h"
#include "protocol/recordheader.h"

#include <QObject>

#include <cstdint>
#include <vector>

namespace qz {

// How long a download window, once it has asked a download's job to stop, waits for the job to
// end (on the steady clock).
constexpr std::int64_t kDownloadStopWaitMs = 20000;

// Result of starting a download.
enum DownloadStart : int {
  kDownloadStarted = 0,
  kDownloadNotSupported = -1,  // the unit's model cannot be downloaded this way; nothing is sent
  kDownloadThreadFailed = -2,  // the worker thread could not be started
};

// Result of a finished download.
enum DownloadResult : int {
  kDownloadOk = 0,            // data received
  kDownloadNoCommand = -2,    // no command in the session's slot
  kDownloadNoRecords = -3,    // the unit has no recorded data
  kDownloadNothingSent = -4,  // the transfer delivered no data
  kDownloadGap = -5,          // an incremental request does not join the previous download
  kDownloadCancelled = -8,    // the job was cancelled
  kDownloadFailed = -9,       // the command failed; `errorCode` tells the phase
};

// What a finished download hands over. Every finisher resets all fields first; times are
// seconds since 1970 (UTC), 0 when unknown.
struct DownloadFields {
  RecordHeader headerRecord;    // the first at most 128 bytes of `header`, fields bounds-checked
  Bytes header;                 // the header bytes as they came
  Bytes data;                   // the record data
  std::int64_t firstTime = 0;   // time of the first record in `data`
  std::int64_t newestTime = 0;  // time of the newest record
  int status = 0;               // combined status of the command's last reply
  int errorCode = 0;  // with kDownloadFailed: 8010/8110 + the phase (see DownloadErrorCode)
};

// Whether units of the model code keep recorded data that can be downloaded (optically and by
// radio).
bool IsDownloadableModel(int modelCode);

// Bytes one reading of the channel kind in a record-header byte takes.
int ReadingSizeOfKind(int kindByte);

// Error code of a failed download command from the phase it stopped at: `base` + phase for the
// phases 1 to 14, `base` + 15 to 17 for the phases 17 to 19, `base` + 89 otherwise.
int DownloadErrorCode(int base, CmdPhase phase);

// Puts the commands into the job (emptied first), sets the owner and starts the worker thread.
DownloadStart StartDownloadJob(CmdJob &job, const std::vector<CmdPtr> &commands, QObject *owner);

}  // namespace qz
