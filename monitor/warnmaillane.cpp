#include "monitor/warnmaillane.h"

#include "common/clock.h"
#include "common/jobtools.h"
#include "common/logcat.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnrecovery.h"
#include "protocol/cmdbase.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <memory>

namespace qz {

// The sends of one state, one after another. `state` is the state that owns the lane (set again
// whenever mails are handed over). `endSend` ends the send under way with a result (used when
// the mails are cancelled); `cancelling` makes every waiting send end at once as failed.
struct WarningMailLane {
  StepQueue steps;
  MailSendJob mail;
  WarningMailState *state = nullptr;
  std::function<void(int)> endSend;
  bool resendWaiting = false;
  bool cancelling = false;
};

namespace {

using Lane = std::shared_ptr<WarningMailLane>;

WarningMailLane &LaneOf(WarningMailState &state) {
  if (!state.mailLane) state.mailLane = std::make_shared<WarningMailLane>();
  state.mailLane->state = &state;
  return *state.mailLane;
}

// What the sends of one analysis share.
struct RunShared {
  explicit RunShared(WarningMailRun r) : run(std::move(r)) {}
  WarningMailRun run;
  int first = 1;
  bool lateMailed = false;
  // A body could not be written: the other destinations are not tried.
  bool bodiesFailed = false;
  std::function<void(int)> mailed;
};

// Starts a send in the lane; `ended` gets its result once it has ended (or was cancelled).
void Send(WarningMailLane &lane, const MailJob &job, short kind, const QString &resultPath,
          const QString &body, const QByteArray &bodyBytes, std::function<void(int)> ended) {
  if (lane.cancelling) {
    ended(kSendMailNotStarted);
    return;
  }
  auto once = std::make_shared<std::function<void(int)>>(std::move(ended));
  lane.endSend = [once](int result) {
    std::function<void(int)> f = std::move(*once);
    *once = nullptr;
    if (f) f(result);
  };
  lane.mail.Start(job, kind, resultPath, body, QString(), static_cast<unsigned>(kMailHelperWaitMs),
                  lane.endSend, {MailWorkFile{body, bodyBytes, kMailBodyFailed}});
}

}  // namespace

PendingWarnings TakeOffSent(PendingWarnings &pending, const PendingWarnings &sent) {
  PendingWarnings taken;
  const auto takeOff = [](WarningEventList &list, const WarningEventList &gone,
                          WarningEventList &out) {
    for (const WarningEvent &e : gone) {
      const auto it = std::find(list.begin(), list.end(), e);
      if (it == list.end()) continue;
      out.push_back(*it);
      list.erase(it);
    }
  };
  takeOff(pending.limits, sent.limits, taken.limits);
  takeOff(pending.others, sent.others, taken.others);
  return taken;
}

bool HandOverWarningMails(WarningMailState &state, WarningMailRun run,
                          std::function<void(int code)> mailed) {
  std::array<bool, 4> due{};
  bool any = false;
  for (int d = 1; d <= 4; ++d) {
    due[d - 1] = WarningMailDue(run.job, d, run.limits, run.others);
    any = any || due[d - 1];
  }
  if (!any) return false;
  WarningMailLane &lane = LaneOf(state);
  const std::weak_ptr<WarningMailLane> weak = state.mailLane;
  auto shared = std::make_shared<RunShared>(std::move(run));
  shared->mailed = std::move(mailed);
  // The warning step shows its notice first: the sends start once it has returned.
  lane.steps.Add([weak](std::function<void()> ended) {
    const Lane lane = weak.lock();
    if (!lane) return;
    if (lane->cancelling) {
      ended();
      return;
    }
    auto once = std::make_shared<std::function<void()>>(std::move(ended));
    lane->endSend = [once](int) {
      std::function<void()> f = std::move(*once);
      *once = nullptr;
      if (f) f();
    };
    PostToHome(CurrentHome(), [end = lane->endSend] { end(0); });
  });
  for (int d = 1; d <= 4; ++d) {
    if (!due[d - 1]) continue;
    lane.steps.Add([weak, shared, d](std::function<void()> ended) {
      const Lane lane = weak.lock();
      if (!lane) return;
      if (shared->bodiesFailed) {
        ended();
        return;
      }
      const WarningMailRun &run = shared->run;
      Send(
          *lane, run.job, WarningMailKind(d), run.resultPath, run.bodies[d - 1],
          run.bodyBytes[d - 1], [weak, shared, d, ended](int sent) {
            const Lane alive = weak.lock();
            if (!alive || alive->state == nullptr) return;
            const WarningMailRun &run = shared->run;
            WarningMailState &state = *alive->state;
            if (sent == kMailBodyFailed) {
              // A full disk: the events wait for the next analysis that can write its bodies,
              // before its own, in the journal meanwhile.
              shared->bodiesFailed = true;
              shared->first = kMailBodyFailed;
              AppendNotice(LoadResString(run.detailsFetched ? StrId::kWarnBodyFailed
                                                            : StrId::kWarnAnalysisFailed));
              WarningEventList limits = run.limits;
              limits.insert(limits.end(), state.unmailedLimits.begin(), state.unmailedLimits.end());
              WarningEventList others = run.others;
              others.insert(others.end(), state.unmailedOthers.begin(), state.unmailedOthers.end());
              state.unmailedLimits = std::move(limits);
              state.unmailedOthers = std::move(others);
              // A destination tried before, whose mail failed, gets them with the next mail:
              // not with its resend as well.
              for (int failed = 1; failed < d; ++failed) {
                const PendingWarnings taken =
                    TakeOffSent(state.pending[failed - 1], {run.limits, run.others});
                std::vector<AlarmLogRecord> records(taken.limits.begin(), taken.limits.end());
                records.insert(records.end(), taken.others.begin(), taken.others.end());
                JournalReleaseResend(&state, failed, records);
              }
              if (run.lateAfterEnd)
                state.lateFromLastRun += run.late.limits.size() + run.late.others.size();
              KeepNewestUnmailed(state);
              ended();
              return;
            }
            // The job with the paths of the send, for its result file.
            MailJob job = run.job;
            job.resultPath = run.resultPath;
            job.bodyPath = run.bodies[d - 1];
            // A failed destination has the late events queued for its resend with the new ones.
            const int r = FinishWarningMail(state, d, sent, job, run.limits, run.others,
                                            &run.included[d - 1]);
            if (r == 1 && WarningMailDue(run.job, d, run.late.limits, run.late.others))
              shared->lateMailed = true;
            if (r != 1 && shared->first == 1) shared->first = r;
            ended();
          });
    });
  }
  lane.steps.Add([weak, shared](std::function<void()> ended) {
    if (!weak.lock()) return;
    if (shared->lateMailed) {
      AppendNotice(FillResText(
          shared->run.lateAfterEnd ? StrId::kWarningsMailedLateAfterEnd
                                   : StrId::kWarningsMailedLate,
          {QString::number(shared->run.late.limits.size() + shared->run.late.others.size())}));
    }
    qCInfo(lcMail) << "warning mails ended with" << shared->first;
    if (shared->mailed) shared->mailed(shared->first);
    ended();
  });
  return true;
}

void HandOverWarningResend(WarningMailState &state, const PrmNetConfig &config, QObject *owner) {
  WarningMailLane &lane = LaneOf(state);
  if (lane.resendWaiting) return;
  if (!state.HasPending()) {
    state.resendTime = 0;
    return;
  }
  state.resendTime = NowSeconds() + kWarningResendDelay;
  int enable = 0;
  if (GetItemInt("ENABLE", config.GetWARP().get(), enable) != 0 || enable != 1) return;
  lane.resendWaiting = true;
  const std::weak_ptr<WarningMailLane> weak = state.mailLane;
  // The settings records alone, shared by the destinations' sends: no copy of the network.
  const std::shared_ptr<const PrmNetConfig> settings = SendingSettingsOf(config);
  const QPointer<QObject> guardedOwner(owner);
  for (int d = 1; d <= 4; ++d) {
    lane.steps.Add([weak, settings, guardedOwner, d](std::function<void()> ended) {
      const Lane lane = weak.lock();
      if (!lane || lane->state == nullptr) return;
      PendingWarnings &pending = lane->state->pending[d - 1];
      if (pending.Empty() || lane->cancelling) {
        ended();
        return;
      }
      const QString folder = MailWorkPath();
      const QString body = folder + QStringLiteral("warn_body_r");
      const QString resultPath = folder + QStringLiteral("warn_log_r");
      MailJob job(settings, guardedOwner);
      // Events of classes the destination no longer takes (its address or its class switched
      // off in the settings since) are let go: the user's settings dropped them.
      PendingWarnings dropped;
      for (const WarningEvent &e : pending.limits)
        if (!DestinationTakesKind(job, d, e.kind)) dropped.limits.push_back(e);
      for (const WarningEvent &e : pending.others)
        if (!DestinationTakesKind(job, d, e.kind)) dropped.others.push_back(e);
      if (!dropped.Empty()) {
        const PendingWarnings taken = TakeOffSent(pending, dropped);
        std::vector<AlarmLogRecord> records(taken.limits.begin(), taken.limits.end());
        records.insert(records.end(), taken.others.begin(), taken.others.end());
        JournalReleaseResend(lane->state, d, records);
        qCInfo(lcMail) << records.size() << "warnings waiting for their resend to destination" << d
                       << "are let go: the settings no longer send them there";
      }
      if (pending.Empty()) {
        ended();
        return;
      }
      // The events this body holds: those that come later wait for the next resend.
      const PendingWarnings included = pending;
      const QByteArray bytes =
          FormatWarningResendMailBody(job, included.limits, included.others, d);
      Send(*lane, job, WarningMailKind(d), resultPath, body, bytes,
           [weak, job, body, resultPath, included, d, ended](int sent) {
             const Lane alive = weak.lock();
             if (!alive || alive->state == nullptr) return;
             if (sent == kMailBodyFailed) AppendNotice(LoadResString(StrId::kWarnBodyFailed));
             MailJob done = job;
             done.resultPath = resultPath;
             done.bodyPath = body;
             MailResult result;
             const int code = sent == kSendMailFinished ? ReadMailResult(done, result) : sent;
             if (code == kMailSent) {
               WarningMailState &state = *alive->state;
               const PendingWarnings taken = TakeOffSent(state.pending[d - 1], included);
               std::vector<AlarmLogRecord> records(taken.limits.begin(), taken.limits.end());
               records.insert(records.end(), taken.others.begin(), taken.others.end());
               // Out of the journal for this destination once its resend has them.
               JournalReleaseResend(&state, d, records);
             }
             ended();
           });
    });
  }
  lane.steps.Add([weak](std::function<void()> ended) {
    const Lane lane = weak.lock();
    if (!lane || lane->state == nullptr) return;
    lane->resendWaiting = false;
    WarningMailState &s = *lane->state;
    s.resendTime = s.HasPending() ? NowSeconds() + kWarningResendDelay : 0;
    ended();
  });
}

bool WarningMailsUnderWay(const WarningMailState &state) {
  return state.mailLane && state.mailLane->steps.Busy();
}

void LetWarningMailsGo(WarningMailState &state) {
  // The lane's send job stops its timers as it goes; the steps it drops are told nothing.
  state.mailLane.reset();
}

void CancelWarningMails(WarningMailState &state) {
  if (!WarningMailsUnderWay(state)) return;
  WarningMailLane &lane = LaneOf(state);
  lane.cancelling = true;
  // The send under way ends as failed; the waiting ones follow at once, in order.
  lane.mail.Cancel();
  if (lane.endSend) lane.endSend(kSendMailNotStarted);
  lane.cancelling = false;
}

}  // namespace qz
