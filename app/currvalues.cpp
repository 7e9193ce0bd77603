#include "app/currvalues.h"

#include "common/clock.h"
#include "common/datawriter.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/jobtools.h"
#include "common/logcat.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "download/filenames.h"
#include "model/unitutil.h"
#include "monitor/ftpuploader.h"
#include "monitor/mailbody.h"
#include "monitor/mailjob.h"

#include <QDir>
#include <QPointer>

namespace qz {

// The file steps of one state, run one after another, and the delivery jobs of the step under
// way. `state` is the state that owns the lane (set again at every call that hands over a step).
struct CurrentValuesLane {
  StepQueue steps;
  MailSendJob mail;
  FtpUploadJob ftp;
  CurrentValuesResendState *state = nullptr;
};

namespace {

constexpr std::uint8_t kRouteMail = 0;
constexpr std::uint8_t kRouteFtp = 1;
constexpr std::uint8_t kRouteOff = 0xFF;

// QZ800Prm "SaveMonitoringFile": whether the file stays in the monitoring folder after delivery.
bool KeepsFile(const PrmNetConfig &config) {
  int keep = 0;
  GetItemInt("SaveMonitoringFile", config.GetQZ800Prm().get(), keep);
  return keep != 0;
}

// The patience of the data-folder writes: the monitoring interval.
std::int64_t Patience(const PrmNetConfig &config) {
  int interval = 0;
  GetItemInt("MonitorInterval", config.GetQZ800Prm().get(), interval);
  return PassWritePatienceMs(interval);
}

QString SendFailedText(int code) {
  QString text = LoadResString(StrId::kCurrentValuesSendFailed);
  const qsizetype at = text.indexOf(QLatin1String("%d"));
  if (at >= 0) text.replace(at, 2, QString::number(code));
  return text;
}

// One file handed over by a pass or a resend.
struct FileStep {
  // The settings records of the delivery (SendingSettingsOf: no copy of the groups and lists).
  std::shared_ptr<const PrmNetConfig> config;
  // The mail's body, made with the whole network when the step was made (route mail only).
  QByteArray mailBody;
  QPointer<QObject> owner;
  QString path;
  QString name;
  QByteArray bytes;
  std::vector<CurrentReading> readings;
  std::uint32_t baseSerial = 0;
  // A file kept only for a resend that this step drops: removed first.
  QString removeFirst;
  std::uint64_t generation = 0;
  bool resend = false;
  // The resend time before a resend was handed over: due again when its file cannot be written.
  std::int64_t resendTimeBefore = 0;
};

// The step's settings from the network's: the delivery's records, and the mail's body, which
// lists the groups.
void TakeSettings(FileStep &step, const PrmNetConfig &config) {
  step.config = SendingSettingsOf(config);
  if (config.GetMonitoringSendRoute() == kRouteMail)
    step.mailBody =
        CurrentReadingsMailBodyBytes(MailJob::Borrowing(config), step.baseSerial, step.readings);
}

using Lane = std::shared_ptr<CurrentValuesLane>;
using Delivered = std::function<void(int result, const QString &server)>;

CurrentValuesLane &LaneOf(CurrentValuesResendState &state) {
  if (!state.lane) state.lane = std::make_shared<CurrentValuesLane>();
  state.lane->state = &state;
  return *state.lane;
}

// The current-values mail: its body from the readings, an attachment list naming the file, sent
// through the mail helper (the file goes along only when CURP "BIND" is 1). `delivered` gets 1
// when the helper reports the mail as sent; -21 when the body, -22 when the attachment list
// cannot be written; otherwise the failure code of the send or of its result file.
void MailFile(CurrentValuesLane &lane, const FileStep &step, const Delivered &delivered) {
  // Paths alone: the send writes the body and the attachment list on its own thread.
  const QString folder = MailWorkPath();
  const QString bodyPath = folder + QStringLiteral("cur_body");
  const QString resultPath = folder + QStringLiteral("cur_log");
  const QString attachPath = folder + QStringLiteral("cur_attach");
  MailJob job(step.config, step.owner);
  QByteArray attachList;
  if (!MailLinesBytes(QStringList{step.path}, attachList)) {
    delivered(kCurrentMailAttachFailed, QString());
    return;
  }
  std::vector<MailWorkFile> files{{bodyPath, step.mailBody, kCurrentMailBodyFailed},
                                  {attachPath, attachList, kCurrentMailAttachFailed}};
  CurrentValuesLane *self = &lane;
  lane.mail.Start(
      job, kMailCurrentReadings, resultPath, bodyPath, attachPath,
      static_cast<unsigned>(kMailHelperWaitMs),
      [self, delivered](int sent) {
        const MailJob &done = self->mail.Job();
        MailResult result;
        if (sent != kSendMailFinished) {
          delivered(sent, MailResultServer(done, result));
          return;
        }
        const int read = ReadMailResult(done, result);
        delivered(read, MailResultServer(done, result));
      },
      std::move(files));
}

// Delivers the file by the route of the settings: 0 mail, 1 FTP into the current-values folder
// under its name; any other route sends nothing and gives 0.
void DeliverFile(CurrentValuesLane &lane, const FileStep &step, const Delivered &delivered) {
  const std::uint8_t route = step.config->GetMonitoringSendRoute();
  if (route == kRouteMail) {
    MailFile(lane, step, delivered);
  } else if (route == kRouteFtp) {
    CurrentValuesLane *self = &lane;
    lane.ftp.Start(*step.config, 0, step.path, step.name,
                   [self, delivered](int result) { delivered(result, self->ftp.Server()); });
  } else {
    delivered(0, QString());
  }
}

// What a delivery's end changes: the report, the resend and the file.
void DeliveryEnded(CurrentValuesResendState &state, const FileStep &step, int code,
                   const QString &server) {
  const std::int8_t result = static_cast<std::int8_t>(code);
  const bool current = step.generation == state.generation;
  if (step.resend) {
    if (current) {
      if (result < 0) {
        state.resendTime = NowSeconds() + kCurrentValuesResendDelay;
      } else {
        state.resendTime = 0;
        state.resendCount = 0;
      }
    }
  } else if (result < 0) {
    // The failure and its cause in one report: the cause under the failure it explains.
    const QString cause = step.config->GetMonitoringSendRoute() == kRouteMail
                              ? MailFailureCause(result, server)
                              : FtpFailureCause(result, server);
    AppendNotice(cause.isEmpty() ? SendFailedText(result)
                                 : SendFailedText(result) + QLatin1Char('\n') + cause);
    if (current) {
      state.keptReadings = step.readings;
      state.keptBaseSerial = step.baseSerial;
      state.resendTime = NowSeconds() + kCurrentValuesResendDelay;
    }
  }
  // While a resend is pending the file stays on disk; a newer file has replaced this one's.
  if (!KeepsFile(*step.config) && (result >= 0 || !current))
    GetDataWriter().Remove(step.path, Patience(*step.config));
}

// What a failed write of the file changes.
void WriteFailed(CurrentValuesResendState &state, const FileStep &step) {
  qCWarning(lcMonitor) << "current-values file not written:" << step.path;
  if (step.resend) {
    // Tried again at the next tick, with the next count.
    if (step.generation == state.generation) state.resendTime = step.resendTimeBefore;
    return;
  }
  // Reported, with the path and what to check, whenever the file was to be kept or delivered:
  // once for a run of failures, not at every interval.
  if ((KeepsFile(*step.config) || step.config->GetMonitoringSendRoute() != kRouteOff) &&
      !state.saveFailureShown) {
    AppendNotice(LoadResString(StrId::kCurrentValuesSaveFailed) + QLatin1Char('\n') +
                 QDir::toNativeSeparators(step.path) + QLatin1Char('\n') +
                 LoadResString(StrId::kCheckFolder));
    state.saveFailureShown = true;
  }
}

// Hands a file over: the writer writes it, a job delivers it, the writer removes it when it is
// not kept. The next file waits for all of that.
void HandOver(CurrentValuesResendState &state, FileStep file) {
  CurrentValuesLane &lane = LaneOf(state);
  const std::weak_ptr<CurrentValuesLane> weak = state.lane;
  auto step = std::make_shared<const FileStep>(std::move(file));
  lane.steps.Add([weak, step](std::function<void()> ended) {
    if (const Lane alive = weak.lock(); !alive) return;
    const std::int64_t patience = Patience(*step->config);
    if (!step->removeFirst.isEmpty()) GetDataWriter().Remove(step->removeFirst, patience);
    GetDataWriter().WriteFile(step->path, step->bytes, patience, [weak, step, ended](bool written) {
      const Lane lane = weak.lock();
      if (!lane || lane->state == nullptr) return;
      if (!written) {
        WriteFailed(*lane->state, *step);
        ended();
        return;
      }
      if (!step->resend) lane->state->saveFailureShown = false;
      DeliverFile(*lane, *step, [weak, step, ended](int result, const QString &server) {
        const Lane alive = weak.lock();
        if (!alive || alive->state == nullptr) return;
        DeliveryEnded(*alive->state, *step, result, server);
        ended();
      });
    });
  });
}

}  // namespace

bool CurrentValuesResendState::Busy() const {
  return lane && lane->steps.Busy();
}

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

void SaveAndSendCurrentValuesFile(CurrentValuesContext &context, CurrentValuesSchedule &schedule,
                                  std::uint32_t baseSerial,
                                  const std::vector<CurrentReading> &readings) {
  if (!schedule.IsCurrentValuesDue()) return;
  schedule.AdvanceCurrentValuesTime();

  const PrmNetConfig &config = context.config;
  CurrentValuesResendState &state = context.state;
  ++state.generation;
  FileStep step;
  // A resend still pending is dropped; a file kept on disk only for it goes with it.
  if (state.resendTime != 0 && !KeepsFile(config) && !state.lastPath.isEmpty())
    step.removeFirst = state.lastPath;
  state.resendTime = 0;
  state.resendCount = 0;

  QString path, name;
  MakeCurrentValuesFilePath(config, state, path, name);
  QString reason;
  if (!BuildCurrentReadingsXml(config, readings, context.treeItems, path, baseSerial, step.bytes,
                               &reason)) {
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
    if (!step.removeFirst.isEmpty()) GetDataWriter().Remove(step.removeFirst, Patience(config));
    return;
  }
  if (config.GetMonitoringSendRoute() != kRouteOff && context.showProgress)
    context.showProgress(LoadResString(StrId::kSendingCurrentValues));
  step.owner = context.owner;
  step.path = path;
  step.name = name;
  step.readings = readings;
  step.baseSerial = baseSerial;
  step.generation = state.generation;
  TakeSettings(step, config);
  HandOver(state, std::move(step));
}

void ResendCurrentValuesFile(CurrentValuesContext &context) {
  const PrmNetConfig &config = context.config;
  CurrentValuesResendState &state = context.state;
  if (++state.resendCount > kCurrentValuesResendLimit) {
    state.resendTime = 0;
    state.resendCount = 0;
    // Given up: a file that was kept only for the resends goes.
    if (!KeepsFile(config) && !state.lastPath.isEmpty())
      GetDataWriter().Remove(state.lastPath, Patience(config));
    return;
  }
  FileStep step;
  // The base unit of the pass that made the readings.
  step.baseSerial = state.keptBaseSerial;
  // The resend time stays when the file cannot be made: the next tick tries again with the next
  // count.
  if (!BuildCurrentReadingsXml(config, state.keptReadings, context.treeItems, state.lastPath,
                               step.baseSerial, step.bytes))
    return;
  step.owner = context.owner;
  step.path = state.lastPath;
  step.name = state.lastName;
  step.readings = state.keptReadings;
  step.generation = state.generation;
  TakeSettings(step, config);
  step.resend = true;
  step.resendTimeBefore = state.resendTime;
  // Not due again while it is under way.
  state.resendTime = NowSeconds() + kCurrentValuesResendDelay;
  HandOver(state, std::move(step));
}

}  // namespace qz
