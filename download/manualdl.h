#pragma once
// Widget-free parts of the manual radio and optical download dialogs: hours and minutes rules,
// planned data-file paths, result texts, job-end tickets, the radio cancel flag, the start and
// finish of the downloads as the dialogs use them, and the battery report seam.

#include "download/savedata.h"
#include "model/dlcommon.h"
#include "model/netconfig.h"
#include "model/session.h"
#include "model/unittree.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qz {

// The hours text of the download dialogs: digits with blanks only before and after them, 1 to
// 65535. Empty for anything else.
std::optional<int> ParseDownloadHours(const QString &text);

// The range in minutes of an optical download: 0 for all data, else hours × 60, and 65535 when
// that exceeds 65532.
int OpticalRangeMinutes(bool allData, int hours);

// The index of the group item a remote-unit item belongs to (the nearest earlier "grp" item of
// a lower level); -1 for any other item or when there is none.
int GroupItemIndexOf(const std::vector<UnitTreeItem> &items, int index);

// The planned data-file path of a unit's download at a time: the unit's data folder, the name
// from the file-name template and the extension of the unit's model and the data format.
// `typeIndex` (when given) gets the extension's index (0 ".kdw" ... 6 ".nbe").
QString PlannedDataFilePath(const PrmNetConfig &config, std::uint32_t serial, std::int64_t time,
                            std::uint8_t *typeIndex = nullptr);

// The path a download of the unit into `path` ends up in when its record header names the
// usual channel kind of the unit's model: `path` with the model's extension appended unless it
// already ends with it. Overwrite questions and folder probes look at this path.
QString ExpectedDataFilePath(const QString &path, const PrmNetConfig &config, std::uint32_t serial);

// The result text of a radio download row for a finish result other than 0.
QString RadioRowResultText(DownloadResult result, int status, int errorCode);
// The result text of a row whose download could not be started.
QString RadioStartFailedText(int startResult);
// The message of a finished optical download that gave no data (result other than 0).
QString OpticalFinishMessage(DownloadResult result, int status, int errorCode);

// The radio cancel flag: set by the radio dialog's stop button, cleared when a run starts.
bool RadioCancelFlag();
void SetRadioCancelFlag(bool set);

// The owner of one download job. It hands the job's end to `onEnded` with its id, so that the
// end of an older job can be told apart from that of the current one.
class JobTicket : public QObject {
 public:
  JobTicket(std::uint64_t id, std::function<void(std::uint64_t id, int failures)> onEnded,
            QObject *parent)
      : QObject(parent), id_(id), onEnded_(std::move(onEnded)) {}
  std::uint64_t id() const { return id_; }

 protected:
  bool event(QEvent *event) override;

 private:
  std::uint64_t id_;
  std::function<void(std::uint64_t, int)> onEnded_;
};

// What a finished manual download hands to its dialog.
struct ManualDownloadResult {
  DownloadResult result = kDownloadNoCommand;
  DownloadHalf halves[2];  // the second only for a two-number download
  int status[2] = {0, 0};  // the reply status of each half
  int lastStatus = 0;      // the status of the last half finished (the failing one)
  int errorCode = 0;
  std::uint32_t serial = 0;  // header bytes 36-39 of the first half
};

// Starts the radio download of a unit in the given half mode (2 for both numbers of a
// two-number unit, 1 for its second number only, anything else its own number) with MODE 2
// and the hours as RANGE. The finishers' start results; -3 when the session's job still runs.
int StartManualRadioDownload(CmdSession &session, const PrmNetConfig &config, std::uint32_t serial,
                             int number, int halfMode, int hours, QObject *owner);
// The outcome of the session's radio download; `pair` for a two-number download, whose second
// half is finished only when the first gave 0.
ManualDownloadResult FinishManualRadioDownload(CmdSession &session, bool pair);
// Received and expected bytes of the session's radio download (both commands of a pair).
void ManualRadioProgress(const CmdSession &session, bool pair, int &received, int &total);

// Starts the optical download of the unit lying on the base unit; -3 when the job still runs.
int StartManualOpticalDownload(CmdSession &session, const PrmNetConfig &config,
                               std::uint32_t serial, int minutes, QObject *owner);
ManualDownloadResult FinishManualOpticalDownload(CmdSession &session);
void ManualOpticalProgress(const CmdSession &session, int &received, int &total);

// The "Channel Busy" notice for the unit named by a failed download's header (status 40021).
void ShowChannelBusyOfDownload(const PrmNetConfig &config, const Bytes &header, int status);

// True for a two-number unit model (QZ-852, QZ-857).
bool IsPairModel(std::uint32_t serial);

// The channel kind a radio download's file is named for: 73 for a QZ-852, 66 for a QZ-857,
// otherwise header byte 42 (0 without one).
int FileKindOfDownload(std::uint32_t serial, const Bytes &header);

// Battery report of a finished download. The battery view installs a reporter while it
// exists; without one nothing happens.
struct DownloadedUnit {
  std::uint32_t serial = 0;
  std::string unitName;  // ANSI, header bytes 52-59
  Bytes header;          // the record header as received
};
using DownloadBatteryReporter = std::function<void(const DownloadedUnit &unit)>;
// Installs the reporter (an empty one removes it) and returns the one before.
DownloadBatteryReporter SetDownloadBatteryReporter(DownloadBatteryReporter reporter);
bool HasDownloadBatteryReporter();
void ReportDownloadBattery(const DownloadedUnit &unit);
DownloadedUnit DownloadedUnitOf(const Bytes &header);

}  // namespace qz
