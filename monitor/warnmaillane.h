#pragma once
// The warning mails under way beside the patrol: the mails of each analysis and the resends of
// failed ones, one send after another (they share their work files), each a mail job with its
// bounded wait. What a send's end changes is done by FinishWarningMail (monitor/warnanalysis.h).

#include "monitor/mailjob.h"
#include "monitor/warnbody.h"
#include "monitor/warnevent.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>

namespace qz {

struct WarningMailState;

// The mails of one analysis.
struct WarningMailRun {
  explicit WarningMailRun(const MailJob &analysisJob) : job(analysisJob) {
    job.settings = MailSettings(SendingSettingsOf(analysisJob.settings));
  }
  // The analysis's job: its section switches, with the settings records a send reads (a copy
  // of its own: the run outlasts the analysis, which may have borrowed the network's settings).
  MailJob job;
  // The bodies the analysis made, by destination (each send writes its own), and their paths; the
  // result file.
  std::array<QString, 4> bodies;
  std::array<QByteArray, 4> bodyBytes;
  QString resultPath;
  // The events of the mails (those kept from a full disk first), and those kept alone.
  WarningEventList limits;
  WarningEventList others;
  PendingWarnings late;
  // The late events were kept by the end of the run before, not by a full disk.
  bool lateAfterEnd = false;
  // Whether the analysis followed a pass with the warning details (its failed bodies are then
  // named as bodies, else as the analysis's files).
  bool detailsFetched = true;
  // The pending events of each destination that its body holds: a sent mail takes these off.
  std::array<PendingWarnings, 4> included;
};

// Hands the mails of an analysis over: each destination that one of the events is due for
// (WarningMailDue) is sent its body, in order 1 to 4, after the mails handed over before; each
// send writes its body on its own thread. No send starts before the event loop has turned: the
// caller shows its warning notice first. `mailed` then gets 1 when all went out, otherwise the
// code of the first that failed. A body that cannot be written (a full disk) ends the mails of
// the analysis with -21: the message window says so, and its events (the late ones with them)
// wait in the state for the next analysis's bodies. False (and `mailed` not called) when no
// destination was due.
bool HandOverWarningMails(WarningMailState &state, WarningMailRun run,
                          std::function<void(int code)> mailed);

// Hands the resend over (patrol action 4): each destination with pending events is sent them in
// one resend body, after the mails handed over before; a sent mail takes its events off the
// pending list. The resend time moves on by 600 s at once, and once the resend has ended it is
// now + 600 s while anything is pending, else 0. Nothing is handed over while a resend waits.
void HandOverWarningResend(WarningMailState &state, const PrmNetConfig &config, QObject *owner);

// Mails of the state still under way or waiting.
bool WarningMailsUnderWay(const WarningMailState &state);

// Ends the mails under way and waiting at once, as failed sends (kSendMailNotStarted): their
// events go to the pending lists, the log records get the code. For an end of the program.
void CancelWarningMails(WarningMailState &state);

// Lets the mails under way and waiting go, on the thread they run on (the send under way keeps
// its timers there), for an end of the program on that thread: the helper under way is ended,
// nothing of the mails runs afterwards, and their events wait in the recovery journal, where they
// have been since they were found, for the next start's mails.
void LetWarningMailsGo(WarningMailState &state);

// Takes the events of `sent` off `pending`, each once; returns those taken off.
PendingWarnings TakeOffSent(PendingWarnings &pending, const PendingWarnings &sent);

}  // namespace qz
