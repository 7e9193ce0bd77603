#pragma once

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

// The 64-byte header of a remote unit's recorded data that comes with a download
// (little-endian).
struct RecordHeader {
  std::array<std::uint8_t, 64> bytes{};

  // Bytes 0-1: recording interval in seconds.
  int Interval() const { return U16(0); }
  // Bytes 2-9: time of the oldest record in the unit's memory, seconds since 1970.
  std::int64_t OldestTime() const;
  // Bytes 30-31: bytes of record data the download delivered.
  int TransferBytes() const { return U16(30); }
  // Bytes 32-33: bytes of record data in the unit's memory.
  int MemoryBytes() const { return U16(32); }
  // Bytes 36-39: the unit serial.
  std::uint32_t Serial() const;
  // Bytes 42 and 43: the channel kinds of channels 1 and 2.
  int Kind1() const { return bytes[42]; }
  int Kind2() const { return bytes[43]; }

 private:
  int U16(std::size_t at) const { return bytes[at] | (bytes[at + 1] << 8); }
};

// Whether units of the model code keep recorded data that can be downloaded (optically and by
// radio).
bool IsDownloadableModel(int modelCode);

// Bytes one reading of the channel kind in a record-header byte takes.
int ReadingSizeOfKind(int kindByte);

// Error code of a failed download command from the phase it stopped at: `base` + phase for the
// phases 1 to 14, `base` + 15 to 17 for the phases 17 to 19, `base` + 89 otherwise.
int DownloadErrorCode(int base, int phase);

// Puts the commands into the job (emptied first), sets the owner and starts the worker thread.
// 0, or -2 when the thread could not be started.
int StartDownloadJob(CmdJob &job, const std::vector<CmdPtr> &commands, QObject *owner);

// The first at most 64 bytes of `header` (the rest zero).
RecordHeader HeaderRecordOf(const Bytes &header);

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

// The outcome of a finished optical download job: 0 data received, -2 no command, -3 the unit
// has no recorded data, -4 the transfer delivered none, -8 cancelled, -9 the command failed
// (`errorCode` tells the phase). Empties the job's command list.
int FinishOpticalDownloadJob(CmdJob &job, const std::shared_ptr<CmdEISUC> &command,
                             RecordHeader &headerRecord, Bytes &header, Bytes &data,
                             std::int64_t &firstTime, std::int64_t &newestTime, int &status,
                             int &errorCode);

// The operations of the optical download dialog, on the base unit named by the SER item of the
// model's UINF record.

// Asks which unit lies on the base unit (EISER) and, when a target is given, its unit
// information (EISET), in one job; waits for it while events keep being delivered. 0 with the
// unit's serial (0: none) and, for a serial not 0 and a target, the information bytes decoded
// into the target; -9 when a command did not answer 50000 or the information is too short
// (`status` holds the combined status of EISER, or of EISET once EISER was answered).
int ReadOpticalUnitInfo(RegRemoteUnit *target, Bytes &info, int retries, const PrmNetConfig &config,
                        std::uint32_t &serial, int &status);

// Fills the target from unit-information bytes, then its group name from the registered group
// with the identifier of bytes 44-51 and, when the unit is registered, its route, switches and
// the limit switches of blocks 0 to 3 from the registration. Short bytes change nothing.
void DecodeOpticalUnitInfo(const Bytes &info, const PrmNetConfig &config, RegRemoteUnit &target,
                           std::uint32_t serial);

// Starts the download of the unit's records on the session's optical job: 0 started, -1 the
// unit's model cannot be downloaded (nothing is sent), -2 the worker could not be started.
int StartOpticalDownload(CmdSession &session, const PrmNetConfig &config, std::uint32_t unitSerial,
                         int range, QObject *owner);

// The outcome of the session's optical download once its job has ended (see
// FinishOpticalDownloadJob).
int FinishOpticalDownload(CmdSession &session, RecordHeader &headerRecord, Bytes &header,
                          Bytes &data, std::int64_t &firstTime, std::int64_t &newestTime,
                          int &status, int &errorCode);

}  // namespace qz
