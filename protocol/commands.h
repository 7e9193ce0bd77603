// The commands exchanged with the base unit and the settings records, with factories and getters.
#pragma once

#include "protocol/cmdbase.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qz {

// Result of CheckStatus when an accepted reply's DATA is too short for the fields read from it.
constexpr int kReplyDataShort = 160;

// A byte count the worker thread writes while the user-interface thread reads it for a progress
// display. Copying takes the value at that moment.
class ProgressCounter {
 public:
  ProgressCounter() = default;
  ProgressCounter(std::int32_t value) : value_(value) {}  // NOLINT: used like a plain int
  ProgressCounter(const ProgressCounter &other) : value_(other.Get()) {}
  ProgressCounter &operator=(const ProgressCounter &other) {
    Set(other.Get());
    return *this;
  }
  ProgressCounter &operator=(std::int32_t value) {
    Set(value);
    return *this;
  }
  operator std::int32_t() const { return Get(); }  // NOLINT: used like a plain int

  std::int32_t Get() const { return value_.load(std::memory_order_relaxed); }
  void Set(std::int32_t value) { value_.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<std::int32_t> value_{0};
};

// Bytes one reading of the channel kind in a record-header byte takes (0 for an unknown kind).
using ReadingSizeFn = int (*)(int kindByte);

// ---------------------------------------------------------------------------------------------
// Commands exchanged with the base unit.

class CmdRUST : public CmdBase {
 public:
  std::shared_ptr<CmdBase> Clone() const override;

 protected:
  using CmdBase::CmdBase;
};

// Base-unit check.
class CmdRRUST : public CmdRUST {
 public:
  CmdRRUST(std::int32_t link, std::int32_t retries);
  std::shared_ptr<CmdBase> Clone() const override;
};

// Serial of the remote unit lying on the base unit (optical link).
class CmdEISER : public CmdBase {
 public:
  CmdEISER(std::int32_t link, std::int32_t retries);
  std::shared_ptr<CmdBase> Clone() const override;
};

// Registration data of the remote unit lying on the base unit (optical link).
class CmdEISET : public CmdBase {
 public:
  CmdEISET(std::int32_t link, std::int32_t retries);
  std::shared_ptr<CmdBase> Clone() const override;
  int BuildRequest(CmdPhase phase, Bytes &out) override;
};

// Recorded data over the optical link: the first reply brings the record header and the data
// size, each repeated request (MODE 9) one more piece of the data.
class CmdEISUC : public CmdBase {
 public:
  CmdEISUC(std::int32_t link, std::int32_t retries);
  std::shared_ptr<CmdBase> Clone() const override;
  int Prepare() override;
  int BuildRequest(CmdPhase phase, Bytes &out) override;
  int CheckStatus(CmdPhase phase) override;
  int Timeout(CmdPhase phase) override;
  int RepeatPause() override;
  bool More() override;
  // A repeated reply brings progress only when it carries data.
  bool ReplyBroughtProgress() const override;

  // Sets lastRecordTime from header; `now` is the PC's present time.
  void ComputeOpticalLastRecordTime(std::int64_t now);
  // Time of the first record held in data.
  std::int64_t GetOpticalFirstRecordTime() const;

  Bytes header;
  Bytes data;
  // Bytes of record data the transfer delivers, and the bytes of `data` so far: the progress
  // that may be read while the job runs.
  ProgressCounter expectedDataBytes;
  ProgressCounter receivedBytes;
  std::int32_t mode = 0;
  std::int32_t range = 0;
  std::int64_t lastRecordTime = 0;
  // Sizes of the channel kinds named by the header; without it records are not counted.
  ReadingSizeFn readingSize = nullptr;

 private:
  bool progressed_ = true;
};

// Radio command addressed to one remote unit through the base unit (group byte, group
// identifier, relay route, remote number). Its repeated replies are accepted with the status
// 40000 or 40001 and go on, 500 ms apart, while the unit answers 40001.
class CmdWireless : public CmdBase {
 public:
  std::shared_ptr<CmdBase> Clone() const override;
  int BuildRequest(CmdPhase phase, Bytes &out) override;
  int CheckStatus(CmdPhase phase) override;
  int RepeatPause() override;
  bool More() override;

  std::int32_t firstAct = 0;
  std::int32_t ch = 0;
  Bytes id = Bytes(8, 0);
  Bytes relay = Bytes(1, 0);
  std::int32_t num = -1;
  std::int32_t max = -1;

 protected:
  using CmdBase::CmdBase;
  // Fills paramMap with the addressing items and ACT for the phase; 1 for a phase not served.
  int FillAddressItems(CmdPhase phase);
};

// Recorded data by radio.
class CmdEWSUC : public CmdWireless {
 public:
  CmdEWSUC(std::int32_t link, std::int32_t retries);
  std::shared_ptr<CmdBase> Clone() const override;
  int Prepare() override;
  int BuildRequest(CmdPhase phase, Bytes &out) override;
  int BuildFinishRequest(CmdPhase phase, Bytes &out) override;
  int CheckStatus(CmdPhase phase) override;
  int RepeatPause() override;
  bool More() override;
  // A reply brings progress only when it carries the header or data.
  bool ReplyBroughtProgress() const override;

  // Sets lastRecordTime from header, firstReplyTime and the TIME item of the first data reply.
  void ComputeRadioLastRecordTime();
  // Time of the first record held in data.
  std::int64_t GetRadioFirstRecordTime() const;

  Bytes header;
  Bytes data;
  // Progress that may be read while the job runs (see CmdEISUC).
  ProgressCounter expectedDataBytes;
  ProgressCounter receivedBytes;
  std::int32_t mode = 0;
  std::int32_t range = 0;
  std::int64_t lastRecordTime = 0;
  std::int64_t firstReplyTime = 0;
  ReadingSizeFn readingSize = nullptr;

 private:
  bool progressed_ = true;
};

// Current readings by radio.
class CmdEWRSC : public CmdWireless {
 public:
  CmdEWRSC(std::int32_t link, std::int32_t retries);
  std::shared_ptr<CmdBase> Clone() const override;
  int BuildRequest(CmdPhase phase, Bytes &out) override;

  std::int32_t format = 0;
};

// ---------------------------------------------------------------------------------------------
// Settings records of the parameter set. They are never exchanged; their item maps hold the
// base unit's settings.

#define QZ_SETTINGS_FAMILY(Family)                   \
  class Cmd##Family : public CmdBase {               \
   public:                                           \
    std::shared_ptr<CmdBase> Clone() const override; \
                                                     \
   protected:                                        \
    using CmdBase::CmdBase;                          \
  };

QZ_SETTINGS_FAMILY(UINF)
QZ_SETTINGS_FAMILY(NETP)
QZ_SETTINGS_FAMILY(NSRV)
QZ_SETTINGS_FAMILY(WLAN)
QZ_SETTINGS_FAMILY(WARP)
QZ_SETTINGS_FAMILY(CURP)
QZ_SETTINGS_FAMILY(SUCP)
QZ_SETTINGS_FAMILY(DTIM)
QZ_SETTINGS_FAMILY(SETF)
QZ_SETTINGS_FAMILY(GSMP)
#undef QZ_SETTINGS_FAMILY

class CmdRUINF : public CmdUINF {
 public:
  CmdRUINF(std::int32_t link, std::int32_t retries);
  std::shared_ptr<CmdBase> Clone() const override;
};

#define QZ_SETTINGS_READ(Family)                     \
  class CmdR##Family : public Cmd##Family {          \
   public:                                           \
    CmdR##Family();                                  \
    std::shared_ptr<CmdBase> Clone() const override; \
  };

QZ_SETTINGS_READ(NETP)
QZ_SETTINGS_READ(NSRV)
QZ_SETTINGS_READ(WLAN)
QZ_SETTINGS_READ(WARP)
QZ_SETTINGS_READ(CURP)
QZ_SETTINGS_READ(SUCP)
QZ_SETTINGS_READ(DTIM)
QZ_SETTINGS_READ(SETF)
QZ_SETTINGS_READ(GSMP)
#undef QZ_SETTINGS_READ

class CmdEBSTS : public CmdBase {
 public:
  CmdEBSTS(std::int32_t link, std::int32_t retries);
  std::shared_ptr<CmdBase> Clone() const override;
};

// The program's own settings for one base unit, with their defaults.
class CmdQZ800Prm : public CmdBase {
 public:
  CmdQZ800Prm();
  std::shared_ptr<CmdBase> Clone() const override;
};

// ---------------------------------------------------------------------------------------------
// Factories.

std::shared_ptr<CmdRRUST> MakeRRUST(std::int32_t link, std::int32_t retries);
std::shared_ptr<CmdEISER> MakeEISER(std::int32_t link, std::int32_t retries);
std::shared_ptr<CmdEISET> MakeEISET(std::int32_t link, std::int32_t retries);
std::shared_ptr<CmdEISUC> MakeEISUC(std::int32_t link, std::int32_t retries);
std::shared_ptr<CmdEWSUC> MakeEWSUC(std::int32_t link, std::int32_t retries);
std::shared_ptr<CmdEWRSC> MakeEWRSC(std::int32_t link, std::int32_t retries);
// A new command that owns a copy of `cmd` (null for null).
std::shared_ptr<CmdEWSUC> CloneEWSUC(const std::shared_ptr<CmdEWSUC> &cmd);

std::shared_ptr<CmdRUINF> MakeRUINF(std::int32_t link, std::int32_t retries);
std::shared_ptr<CmdRNETP> MakeRNETP();
std::shared_ptr<CmdRNSRV> MakeRNSRV();
std::shared_ptr<CmdRWLAN> MakeRWLAN();
std::shared_ptr<CmdRWARP> MakeRWARP();
std::shared_ptr<CmdRCURP> MakeRCURP();
std::shared_ptr<CmdRSUCP> MakeRSUCP();
std::shared_ptr<CmdRDTIM> MakeRDTIM();
std::shared_ptr<CmdEBSTS> MakeEBSTS(std::int32_t link, std::int32_t retries);
std::shared_ptr<CmdRSETF> MakeRSETF();
std::shared_ptr<CmdRGSMP> MakeRGSMP();
std::shared_ptr<CmdQZ800Prm> MakeQZ800Prm();

// ---------------------------------------------------------------------------------------------
// Item setter and named getters. A null command or an absent key reads as an empty text.

// Stores ACT = "1"; returns 0.
int SetActOne(CmdBase *cmd);

QString GetSBJ(const CmdBase *cmd);
QString GetATTACH(const CmdBase *cmd);
QString GetDIR(const CmdBase *cmd);
QString GetFNAME(const CmdBase *cmd);
// EVT1 to EVT8 for the index 0 to 7; any other index gives an empty text.
QString GetEVT(const CmdBase *cmd, int index);
QString GetNAME(const CmdBase *cmd);
QString GetBODY(const CmdBase *cmd);
QString GetTO1(const CmdBase *cmd);
QString GetTO2(const CmdBase *cmd);
QString GetTO3(const CmdBase *cmd);
QString GetTO4(const CmdBase *cmd);
QString GetFTPSV(const CmdBase *cmd);
QString GetFTPID(const CmdBase *cmd);
QString GetFTPPW(const CmdBase *cmd);
QString GetSMTPSV(const CmdBase *cmd);
QString GetAUTHID(const CmdBase *cmd);
QString GetAUTHPW(const CmdBase *cmd);
QString GetFROM(const CmdBase *cmd);
QString GetPOPSV(const CmdBase *cmd);
QString GetPOPID(const CmdBase *cmd);
QString GetPOPPW(const CmdBase *cmd);
QString GetDateTimeFormat(const CmdBase *cmd);
QString GetMonitoringSaveDir(const CmdBase *cmd);
QString GetDownloadSaveDir(const CmdBase *cmd);
QString GetDownloadSaveTextDir(const CmdBase *cmd);

// A copy of the DATA item's bytes; empty when absent.
Bytes GetDATA(const CmdBase *cmd);

}  // namespace qz
