#include "app/currvalues.h"

#include "common/clock.h"
#include "common/commbusy.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "download/filenames.h"
#include "model/unitutil.h"
#include "monitor/ftpuploader.h"
#include "monitor/mailbody.h"
#include "monitor/mailjob.h"

#include <QDir>

namespace qz {
namespace {

constexpr std::uint8_t kRouteMail = 0;
constexpr std::uint8_t kRouteFtp = 1;
constexpr std::uint8_t kRouteOff = 0xFF;

constexpr unsigned kMailWaitMs = 20000;

// QZ800Prm "SaveMonitoringFile": whether the file stays in the monitoring folder after delivery.
bool KeepsFile(const PrmNetConfig &config) {
  int keep = 0;
  GetItemInt("SaveMonitoringFile", config.GetQZ800Prm().get(), keep);
  return keep != 0;
}

QString SendFailedText(int code) {
  QString text = LoadResString(StrId::kCurrentValuesSendFailed);
  const qsizetype at = text.indexOf(QLatin1String("%d"));
  if (at >= 0) text.replace(at, 2, QString::number(code));
  return text;
}

}  // namespace

void MakeCurrentValuesFilePath(const PrmNetConfig &config, CurrentValuesResendState &state,
                               QString &path, QString &name) {
  FolderItems folders;
  folders.monitoringSaveDir = GetMonitoringSaveDir(config.GetQZ800Prm().get());
  const QString folder = GetMonitoringFolder(folders);
  const CmdBase *curp = config.GetCURP().get();
  QString nameTemplate =
      config.GetMonitoringSendRoute() == kRouteMail ? GetATTACH(curp) : GetFNAME(curp);
  if (nameTemplate.isEmpty()) nameTemplate = QString::fromLatin1(kDefaultCurrentValuesTemplate);
  // The template and the base unit's name come from the settings file: whatever they hold, the
  // result is one file name inside the monitoring folder.
  name = ExpandFileNameTemplate(GetNAME(config.GetUINF().get()), nameTemplate, NowSeconds(), {});
  path = JoinPath(folder, name);
  state.lastPath = path;
  state.lastName = name;
}

std::int8_t SendCurrentValuesMail(const PrmNetConfig &config, QObject *owner, const QString &path,
                                  const std::vector<CurrentReading> &readings,
                                  std::uint32_t baseSerial, QString *server) {
  const QString folder = MailTempFolder();
  const QString bodyPath = folder + QStringLiteral("cur_body");
  const QString resultPath = folder + QStringLiteral("cur_log");
  const QString attachPath = folder + QStringLiteral("cur_attach");
  MailJob job(config, owner);
  if (!WriteCurrentReadingsMailBody(job, bodyPath, baseSerial, readings))
    return kCurrentMailBodyFailed;
  if (!WriteMailLines(attachPath, QStringList{path})) return kCurrentMailAttachFailed;
  const int sent =
      SendMail(job, kMailCurrentReadings, resultPath, bodyPath, attachPath, kMailWaitMs);
  if (sent != kSendMailFinished) return static_cast<std::int8_t>(sent);
  MailResult result;
  const int read = ReadMailResult(job, result);
  if (server != nullptr) *server = MailResultServer(job, result);
  return static_cast<std::int8_t>(read);
}

std::int8_t SendCurrentValuesFile(const CurrentValuesContext &context, std::uint32_t baseSerial,
                                  const std::vector<CurrentReading> &readings, const QString &path,
                                  const QString &name, QString *server) {
  const std::uint8_t route = context.config.GetMonitoringSendRoute();
  if (route != kRouteOff && context.showProgress)
    context.showProgress(LoadResString(StrId::kSendingCurrentValues));
  // The mail and FTP waits keep events flowing: the program stays busy (no closing, no second
  // patrol action) until they end, also when a resend runs outside a pass.
  const bool wasBusy = CommBusy();
  SetCommBusy(true);
  int result = 0;
  if (route == kRouteMail) {
    result =
        SendCurrentValuesMail(context.config, context.owner, path, readings, baseSerial, server);
  } else if (route == kRouteFtp) {
    FtpUploader uploader(context.config);
    result = uploader.UploadFile(0, path, name);
    if (server != nullptr) GetItemText("FTPSV", context.config.GetNSRV().get(), *server);
  }
  SetCommBusy(wasBusy);
  return static_cast<std::int8_t>(result);
}

void SaveAndSendCurrentValuesFile(CurrentValuesContext &context, CurrentValuesSchedule &schedule,
                                  std::uint32_t baseSerial,
                                  const std::vector<CurrentReading> &readings) {
  if (!schedule.IsCurrentValuesDue()) return;
  schedule.AdvanceCurrentValuesTime();

  const PrmNetConfig &config = context.config;
  CurrentValuesResendState &state = context.state;
  // A resend still pending is dropped; a file kept on disk only for it goes with it.
  if (state.resendTime != 0 && !KeepsFile(config) && !state.lastPath.isEmpty())
    DeleteFileIfExists(state.lastPath);
  state.resendTime = 0;
  state.resendCount = 0;

  QString path, name;
  MakeCurrentValuesFilePath(config, state, path, name);
  QString reason;
  if (!WriteCurrentReadingsXml(config, readings, context.treeItems, path, baseSerial, &reason)) {
    // Reported, with the path and the reason, whenever the file was to be kept or delivered:
    // once for a run of failures, not at every interval.
    if ((KeepsFile(config) || config.GetMonitoringSendRoute() != kRouteOff) &&
        !state.saveFailureShown) {
      QString text = LoadResString(StrId::kCurrentValuesSaveFailed) + QLatin1Char('\n') +
                     QDir::toNativeSeparators(path);
      if (!reason.isEmpty()) text += QLatin1Char('\n') + reason;
      AppendNotice(text);
      state.saveFailureShown = true;
    }
    return;
  }
  state.saveFailureShown = false;
  QString server;
  const std::int8_t result =
      SendCurrentValuesFile(context, baseSerial, readings, path, name, &server);
  if (result < 0) {
    AppendNotice(SendFailedText(result));
    const QString cause = DeliveryFailureCause(result, server);
    if (!cause.isEmpty()) AppendNotice(cause);
    state.keptReadings = readings;
    state.keptBaseSerial = baseSerial;
    state.resendTime = NowSeconds() + kCurrentValuesResendDelay;
  }
  // While a resend is pending the file stays on disk.
  if (!KeepsFile(config) && result >= 0) DeleteFileIfExists(path);
}

void ResendCurrentValuesFile(CurrentValuesContext &context) {
  const PrmNetConfig &config = context.config;
  CurrentValuesResendState &state = context.state;
  if (++state.resendCount > kCurrentValuesResendLimit) {
    state.resendTime = 0;
    state.resendCount = 0;
    // Given up: a file that was kept only for the resends goes.
    if (!KeepsFile(config) && !state.lastPath.isEmpty()) DeleteFileIfExists(state.lastPath);
    return;
  }
  // The base unit of the pass that made the readings.
  const std::uint32_t baseSerial = state.keptBaseSerial;
  if (!WriteCurrentReadingsXml(config, state.keptReadings, context.treeItems, state.lastPath,
                               baseSerial))
    return;  // the resend time stays: the next tick tries again with the next count
  const std::vector<CurrentReading> readings = state.keptReadings;
  const QString path = state.lastPath;
  const QString name = state.lastName;
  const std::int8_t result = SendCurrentValuesFile(context, baseSerial, readings, path, name);
  if (result < 0) {
    state.resendTime = NowSeconds() + kCurrentValuesResendDelay;
  } else {
    state.resendTime = 0;
    state.resendCount = 0;
  }
  if (!KeepsFile(config) && result >= 0) DeleteFileIfExists(path);
}

}  // namespace qz
