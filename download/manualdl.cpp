/*
 * Backs the manual radio and optical download dialogs without any widgets. It checks their hour
 * inputs, builds data-file paths and result texts, starts and finishes downloads on a CmdSession's
 * radio or optical job, and passes finished downloads to an optional battery reporter. A start
 * function returns -3 while the job's worker still runs; otherwise it clears the job's commands
 * first. The matching finish function gathers the header, data, times and statuses into a
 * ManualDownloadResult. The radio cancel flag and the battery reporter are process-wide state
 * shared by every caller.
 */
#include "download/manualdl.h"

#include "common/asciicase.h"
#include "common/modelcode.h"
#include "common/msgbox.h"

#include "common/notice.h"
#include "common/parsers.h"
#include "common/resstring.h"
#include "download/filenames.h"
#include "model/netquery.h"
#include "model/optdl.h"
#include "model/radiodl.h"
#include "model/unitutil.h"
#include "protocol/cmdjob.h"
#include "protocol/recordheader.h"

namespace qz {
namespace {

// Process-wide, and read and written only through RadioCancelFlag and SetRadioCancelFlag.
bool g_radioCancel = false;

// A function-local static, so the reporter is created on first use and every accessor below shares
// the one instance.
DownloadBatteryReporter &Reporter() {
  static DownloadBatteryReporter reporter;
  return reporter;
}

// Gives 0 when the header yields no serial, instead of failing.
std::uint32_t SerialOfHeader(const Bytes &header) {
  return RecordHeader::Of(header).Serial().value_or(0);
}

}  // namespace

std::optional<int> ParseDownloadHours(const QString &text) {
  int value = 0;
  // The Japanese-UI flag goes to the integer parser; any text it rejects gives no value.
  if (!ParseIntegerText(value, text, IsJapaneseUi())) return std::nullopt;
  // The bounds are checked after parsing, so "0" and "65536" both give no value.
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

int OpticalRangeMinutes(bool allData, int hours) {
  if (allData) return 0;
  // Worked in long long so large hours cannot overflow int. For example, 1092 hours gives 65520
  // minutes; 1093 hours gives 65580, which is above 65532, so 65535 is returned.
  const long long minutes = static_cast<long long>(hours) * 60;
  return minutes > 65532 ? 65535 : static_cast<int>(minutes);
}

int GroupItemIndexOf(const std::vector<UnitTreeItem> &items, int index) {
  if (index < 0 || index >= static_cast<int>(items.size())) return -1;
  const UnitTreeItem &item = items[static_cast<std::size_t>(index)];
  // Items at level 1 or 2, group items and "80R" items never belong to a group.
  if (item.level <= 2 || item.kind == QLatin1String("grp") || item.kind == QLatin1String("80R"))
    return -1;
  // Walks backward, and the first "grp" item of lower level wins. For items [grp L3, unit L4, grp
  // L3, unit L4], index 3 gives 2, not 0.
  for (int i = index - 1; i >= 0; --i) {
    const UnitTreeItem &g = items[static_cast<std::size_t>(i)];
    if (g.kind == QLatin1String("grp") && g.level < item.level) return i;
  }
  return -1;
}

QString PlannedDataFilePath(const PrmNetConfig &config, std::uint32_t serial, std::int64_t time,
                            std::uint8_t *typeIndex) {
  QString path;
  // Builds the base path without an extension; the extension is added below from the unit's sensor
  // type and the configured format.
  MakeDownloadFileName(config, serial, time, nullptr, path);
  GroupInfo group;
  RemoteUnitInfo unit;
  // Looked up only for the sensor type the extension depends on; the group is not used.
  FindRemoteUnit(config, group, serial, unit);
  return path + ExtensionForModel(IsOldDownloadFormat(config), serial, unit.sensorType, typeIndex);
}

QString ExpectedDataFilePath(const QString &path, const PrmNetConfig &config,
                             std::uint32_t serial) {
  GroupInfo group;
  RemoteUnitInfo unit;
  FindRemoteUnit(config, group, serial, unit);
  // Unlike PlannedDataFilePath, the format here is judged from the target path as well as from the
  // configuration.
  const QString extension =
      ExtensionForModel(UsesLoggerFormat(path, config), serial, unit.sensorType);
  // The match ignores case, so "A.KDW" with extension ".kdw" comes back unchanged rather than as
  // "A.KDW.kdw".
  if (AsciiEndsWithNoCase(path, extension)) return path;
  return path + extension;
}

QString RadioRowResultText(DownloadResult result, int status, int errorCode) {
  switch (result) {
    case kDownloadFailed:
      // A failure reports the error code as the step; every other unlisted result reports the
      // reply status instead.
      return QString::asprintf("%s (step=%d) ", qUtf8Printable(LoadResString(StrId::kCommFailed)),
                               errorCode);
    case kDownloadCancelled:
      return LoadResString(StrId::kCommCancelled);
    case kDownloadNothingSent:
      return LoadResString(StrId::kNothingDownloaded);
    case kDownloadNoRecords:
      return LoadResString(StrId::kNoRecordedData);
    default:
      return QString::asprintf("%s (status=%d) ", qUtf8Printable(LoadResString(StrId::kCommFailed)),
                               status);
  }
}

QString RadioStartFailedText(int startResult) {
  return QString::asprintf("%s code=%d", qUtf8Printable(LoadResString(StrId::kFailure)),
                           startResult);
}

QString OpticalFinishMessage(DownloadResult result, int status, int errorCode) {
  switch (result) {
    case kDownloadFailed:
      // A failure is shown with the no-optical-unit text and the error code; other unlisted
      // results show the status with the communication-failed text.
      return CodeStatusMsgText(static_cast<int>(result), errorCode,
                               LoadResString(StrId::kNoOpticalUnit));
    case kDownloadCancelled:
      return LoadResString(StrId::kCommCancelled);
    case kDownloadNothingSent:
      return LoadResString(StrId::kNothingDownloaded);
    case kDownloadNoRecords:
      return LoadResString(StrId::kNoRecordedData);
    default:
      return CodeStatusMsgText(static_cast<int>(result), status, LoadResString(StrId::kCommFailed));
  }
}

bool RadioCancelFlag() {
  return g_radioCancel;
}
void SetRadioCancelFlag(bool set) {
  g_radioCancel = set;
}

bool JobTicket::event(QEvent *event) {
  if (event->type() == JobEndedEventType()) {
    // The ended event carries the number of failed commands, which is passed on together with this
    // ticket's id.
    const int failures = static_cast<CmdJobEvent *>(event)->value();
    if (onEnded_) onEnded_(id_, failures);
    return true;
  }
  // Command-end events are consumed here and never reach QObject::event; every other event goes to
  // the base class.
  if (event->type() == CmdEndedEventType()) return true;
  return QObject::event(event);
}

void ShowChannelBusyOfDownload(const PrmNetConfig &config, const Bytes &header, int status) {
  const RecordHeader record = RecordHeader::Of(header);
  // An empty header passes no record, so the notice is shown without a unit.
  ShowChannelBusyForUnit(config, header.empty() ? nullptr : &record, status);
}

bool IsPairModel(std::uint32_t serial) {
  const int model = ModelCodeOf(serial);
  return model == kModelQz852 || model == kModelQz857;
}

int FileKindOfDownload(std::uint32_t serial, const Bytes &header) {
  const int model = ModelCodeOf(serial);
  // These two models always get a fixed kind whatever the header says; other models take the
  // header's first kind, or 0 without one.
  if (model == kModelQz852) return 73;
  if (model == kModelQz857) return 66;
  return RecordHeader::Of(header).Kind1().value_or(0);
}

int StartManualRadioDownload(CmdSession &session, const PrmNetConfig &config, std::uint32_t serial,
                             int number, int halfMode, int hours, QObject *owner) {
  // A job whose worker still runs keeps its commands; nothing new is started on it.
  if (session.radioJob.running.load()) return -3;
  // Commands left over from an earlier finished job are dropped before the new start.
  session.radioJob.commands.clear();
  constexpr int kModeHours = 2;
  if (IsPairModel(serial) && halfMode == 2)
    return StartRadioDownloadPair(session, config, serial, kModeHours, hours, owner);
  if (IsPairModel(serial) && halfMode == 1)
    return StartRadioDownload(session, config, serial, kModeHours, hours, owner, number + 1);
  return StartRadioDownload(session, config, serial, kModeHours, hours, owner, 0);
}

ManualDownloadResult FinishManualRadioDownload(CmdSession &session, bool pair) {
  ManualDownloadResult out;
  DownloadFields fields;
  // Moves out of fields, so fields can be reused for the second half. lastStatus and errorCode are
  // overwritten on each call, so they describe the half finished last.
  auto take = [&](int half) {
    DownloadHalf &h = out.halves[half];
    h.header = std::move(fields.header);
    h.data = std::move(fields.data);
    h.start = fields.firstTime;
    h.newest = fields.newestTime;
    out.status[half] = fields.status;
    out.lastStatus = fields.status;
    out.errorCode = fields.errorCode;
  };
  if (pair) {
    out.result = FinishRadioDownloadPair(session, PairPart::kFirst, fields, 0, false);
    take(0);
    // The second half is finished only after a successful first one; otherwise halves[1] stays
    // default and status[1] stays 0.
    if (out.result == kDownloadOk) {
      out.result = FinishRadioDownloadPair(session, PairPart::kSecond, fields, 0, false);
      take(1);
    }
  } else {
    out.result = FinishRadioDownload(session, fields, 0, false);
    take(0);
  }
  // Taken from the first half's header, so a pair result carries the first half's serial, or 0
  // when that header has none.
  out.serial = SerialOfHeader(out.halves[0].header);
  return out;
}

void ManualRadioProgress(const CmdSession &session, bool pair, int &received, int &total) {
  // Zeroed first, so a missing command reports 0 of 0.
  received = 0;
  total = 0;
  if (pair) {
    GetPairDownloadProgress(session, received, total);
    return;
  }
  if (!session.radioCommand) return;
  received = session.radioCommand->receivedBytes.Get();
  total = session.radioCommand->expectedDataBytes.Get();
}

int StartManualOpticalDownload(CmdSession &session, const PrmNetConfig &config,
                               std::uint32_t serial, int minutes, QObject *owner) {
  if (session.opticalJob.running.load()) return -3;
  session.opticalJob.commands.clear();
  return StartOpticalDownload(session, config, serial, minutes, owner);
}

ManualDownloadResult FinishManualOpticalDownload(CmdSession &session) {
  ManualDownloadResult out;
  DownloadFields fields;
  out.result = FinishOpticalDownload(session, fields);
  DownloadHalf &h = out.halves[0];
  h.header = std::move(fields.header);
  h.data = std::move(fields.data);
  h.start = fields.firstTime;
  h.newest = fields.newestTime;
  out.status[0] = fields.status;
  out.lastStatus = fields.status;
  out.errorCode = fields.errorCode;
  out.serial = SerialOfHeader(h.header);
  return out;
}

void ManualOpticalProgress(const CmdSession &session, int &received, int &total) {
  received = 0;
  total = 0;
  if (!session.opticalCommand) return;
  received = session.opticalCommand->receivedBytes.Get();
  total = session.opticalCommand->expectedDataBytes.Get();
}

DownloadBatteryReporter SetDownloadBatteryReporter(DownloadBatteryReporter reporter) {
  // The current reporter is moved out before the new one is moved in, so the caller gets the
  // previous reporter back and can restore it later.
  DownloadBatteryReporter previous = std::move(Reporter());
  Reporter() = std::move(reporter);
  return previous;
}

bool HasDownloadBatteryReporter() {
  return static_cast<bool>(Reporter());
}

void ReportDownloadBattery(const DownloadedUnit &unit) {
  // Checked before the call, so nothing happens when no reporter is installed.
  if (Reporter()) Reporter()(unit);
}

DownloadedUnit DownloadedUnitOf(const Bytes &header) {
  DownloadedUnit unit;
  unit.serial = SerialOfHeader(header);
  unit.header = header;
  // Empty when the header gives no name.
  unit.unitName = RecordHeader::Of(header).UnitName().value_or(std::string());
  return unit;
}

}  // namespace qz
