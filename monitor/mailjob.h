#pragma once
// One e-mail send: the job record, the mail work folder, the start of the mail helper and the
// reading of its result file.

#include "common/mailwaits.h"
#include "model/netconfig.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qz {

// Mail kinds: they choose the parameter file, the settings command and the destination item.
enum MailKind : short {
  kMailCurrentReadings = 0,  // CURP, "TO1", "em_mon.xml"
  kMailWarning1 = 1,         // WARP, "TO1", "em_warn.xml"
  kMailAutoDownload = 2,     // SUCP, "TO1", "em_adl.xml"
  kMailWarning2 = 7,         // WARP, "TO2", "em_warn2.xml"
  kMailWarning3 = 8,         // WARP, "TO3", "em_warn3.xml"
  kMailWarning4 = 9,         // WARP, "TO4", "em_warn4.xml"
};

// Results of SendMail.
enum SendMailResult : int {
  kSendMailFinished = 1,        // the helper wrote its "End" (read the result with ReadMailResult)
  kSendMailNotStarted = -1,     // helper missing or not started, or an old result file stuck
  kSendMailTimedOut = -2,       // no "End" within the wait
  kSendMailUnknownKind = -3,    // a kind outside the table
  kSendMailParamFile = -4,      // the parameter file could not be written
  kSendMailNoDestination = -5,  // the kind's destination address is empty
  kSendMailNoServer = -6,       // the SMTP server or the sender address is empty
  kSendMailBadSetting = -7,     // a mail setting holds a control character the file cannot carry
};

// Results of ReadMailResult.
enum ReadMailResultCode : int {
  kMailSent = 1,
  kMailResultFileError = -11,
  kMailResultNoInit = -12,
  kMailResultNotSent = -13,
  // Not sent because TLS could not protect the connection: the helper's code -106 (a login to a
  // server outside the local network that offers no TLS or refuses it, or a failed handshake,
  // certificate or host name). The same number as the FTP upload's kFtpNoTls.
  kMailResultNoTls = -14,
  // Not sent because the server sent what is no reply: the helper's code -110 (a line without
  // its reply code, a line that never ends, a flood of lines). The same number as the FTP
  // upload's kFtpUnreadableReply.
  kMailResultUnreadableReply = -15,
};

struct MailJob;

// Results of the callers' own steps before a send: the body or the attachment list could not be
// written (the current-values and warning mails report them as their code).
constexpr int kMailBodyFailed = -21;
constexpr int kMailAttachListFailed = -22;
// A file the attachment list names is not a regular file of the user's own that no one else may
// write into (common/privatefolder.h, CheckOwnFile): the mail is not sent, and the message
// window names the file.
constexpr int kMailAttachmentRefused = -23;

// The message-window line that says why a mail or an FTP upload with this result did not go
// out, for the results that have one (kMailResultNoTls, kFtpNoTls: TLS could not protect it;
// kMailResultUnreadableReply, kFtpUnreadableReply: the server's reply could not be read), naming
// `server` when given; empty for every other.
QString DeliveryFailureCause(int result, const QString &server = QString());

// The same for a mail: DeliveryFailureCause, and for a helper that did not finish within its
// wait (kSendMailTimedOut) or that ended a wait for the server (`helperCode`, the code of its
// result file: no reply, no reply to the final dot, timed out) that the server did not answer,
// naming `server`.
QString MailFailureCause(int result, const QString &server, int helperCode = 0);

// What a send's result (SendMail's or ReadMailResult's) and the helper's code mean, for the log:
// "helper code -1007: libcurl 7: connection refused (or no route to the server)", ... Never
// holds a password, a login or a body. `waitMs`: the program's wait for the helper.
QString MailCodeMeaning(int result, int helperCode, unsigned waitMs);

// Logs the end of a send (its result as SendMail gives it; the result file is read for a
// finished helper) in qz.monitor.mail: an information line that says sent or failed, and for a
// failure a warning line with the mail's kind, the server and port, the code and its meaning.
void LogMailOutcome(const MailJob &job, short kind, int result, unsigned waitMs);

// Warning classes of the per-destination section switches.
enum MailSectionClass : int {
  kSectionLimit = 0,    // limit warnings, their recovery and the integrated-value warnings
  kSectionSensor = 1,   // sensor error and sensor normal
  kSectionRadio = 2,    // radio loss and radio normal
  kSectionBattery = 3,  // low battery and battery normal
};

// The settings a mail job reads. The copies of a job share them, and nothing changes them: a
// job handed on to a send, its thread and its end copies no settings. Read as the network
// model they are.
class MailSettings {
 public:
  explicit MailSettings(std::shared_ptr<const PrmNetConfig> config) : config_(std::move(config)) {}
  operator const PrmNetConfig &() const { return *config_; }
  const PrmNetConfig &Get() const { return *config_; }

 private:
  std::shared_ptr<const PrmNetConfig> config_;
};

// The settings records alone (server, destinations, bodies' texts, formats, folders), without the
// registration lists and the groups: all a send and its end read. What goes on after the
// network's settings were used keeps these: the warning mails of an analysis, the lines of their
// log, the resend of failed warning mails and the delivery of a downloaded data file.
std::shared_ptr<const PrmNetConfig> SendingSettingsOf(const PrmNetConfig &config);

// One e-mail send, built by the caller on its stack.
struct MailJob {
  // Copies the settings (once: the job's copies share that copy), keeps the owner, takes the
  // helper's path (MailHelperPath) and sets the warning section switches from the settings
  // (SetWarningSectionSwitches).
  explicit MailJob(const PrmNetConfig &settings, QObject *owner = nullptr);
  // The same with settings already shared, which nobody changes.
  explicit MailJob(std::shared_ptr<const PrmNetConfig> settings, QObject *owner = nullptr);
  // A job that reads the caller's settings where they are, for work done before the caller
  // returns (a warning analysis formats its bodies with it): the settings must outlive the job
  // and every copy of it, and a job that goes on after that takes SendingSettingsOf.
  static MailJob Borrowing(const PrmNetConfig &settings, QObject *owner = nullptr);

  // sectionSwitch[d][k]: 1 when destination d + 1 takes warning class k (MailSectionClass).
  std::array<std::array<std::uint8_t, 4>, 4> sectionSwitch{};
  // 1 when a line of that class was written into a warning body.
  std::uint8_t sensorEvent = 0;
  std::uint8_t radioEvent = 0;
  std::uint8_t batteryEvent = 0;

  QPointer<QObject> owner;
  MailSettings settings;
  QString helperPath;  // absolute path of the mail helper program
  QString resultPath;
  QString bodyPath;
  QString attachPath;
  QString paramPath;  // set by SendMail; empty outside a send
};

// Clears the sixteen switches and the three event flags, then sets switch k of destination d on
// when the destination's WARP item "TO<d>" is not empty and bit k of its integer item "FN<d>" is
// 0 (a missing "FN<d>" reads as 0: all classes).
void SetWarningSectionSwitches(MailJob &job);

// The mail work folder with a trailing "/": the product folder's "mltmp", or the program folder
// when there is no documents folder. A private folder (common/privatefolder.h): the start makes
// it 0700 (or its first use here, once, when the start could not), and the checked write path
// (WriteFileChecked) writes into it only after finding it, opened without following a link, a
// folder of the user's own that no other user may write into (making it then when it is
// missing); otherwise nothing is written, no mail is sent and the message window names the
// folder. After its first use it asks the file system nothing.
QString MailTempFolder();
// The same folder's path alone: nothing is made or changed (the paths of a send are built with
// it on the main thread; the send's own thread makes the folder).
QString MailWorkPath();

// The folder a send is prepared again in when the mail work folder's disk does not answer: the
// user's runtime folder ($XDG_RUNTIME_DIR) + the product folder's name, with a trailing "/"; empty
// without an absolute runtime folder. The path alone: the send's own thread makes it (0700) and
// checks it as the other private folders (common/privatefolder.h) before it writes there.
QString MailFallbackPath();

// A file a send writes on its own thread before the parameter file (a body, an attachment
// list): its bytes, and the send's result when it cannot be written.
struct MailWorkFile {
  QString path;
  QByteArray bytes;
  int failure = kMailBodyFailed;
};

// Removes files of the mail work folder off the main thread (bodies no longer wanted).
void RemoveMailWorkFiles(const QStringList &paths);

// The parameter file name of a mail kind; empty for any other kind.
QString MailParamFileName(short kind);

// Removes from the mail work folder what a run ended by a crash may have left: parameter files
// and the temporary files of unfinished writes. Returns how many files were removed.
int RemoveLeftoverMailFiles();

// Sends one mail through the helper: checks the kind (-3), the destination (-5) and the SMTP
// server and sender (-6), writes the parameter file (-4), removes an old result file (-1 when it
// cannot be removed), starts the helper with the parameter file, body, result file, attachment
// list (empty for a current-readings mail whose CURP "BIND" is present and not 1) and "0" as its
// five arguments (-1 when it cannot be started), and waits up to `waitMs` for the result file to
// end with "End" while events keep being delivered (-2 when it does not). After the wait a helper
// still running is ended and reaped, and the parameter file (it holds the passwords) is deleted,
// whatever the outcome. 1 says only that the helper finished: read the outcome with
// ReadMailResult.
int SendMail(MailJob &job, short kind, const QString &resultPath, const QString &bodyPath,
             const QString &attachPath, unsigned waitMs);

// One send as a job beside the patrol: the steps and results of SendMail, but Start returns at
// once and `finished` receives the result later, on the main thread (never from within Start),
// once the helper wrote its "End", is gone, or `waitMs` passed on the steady clock (the helper
// is then ended; callers wait kMailHelperWaitMs, above the helper's own limit). The job's own
// thread writes `files` (the body, the attachment list: the send's result is their `failure`
// when one cannot be written), checks each file the attachment list names (kMailAttachmentRefused
// for one that is not the user's own regular file that no one else may write into), writes the
// parameter file and removes an old result file: nothing of it runs on the main thread. The result
// file is looked at every kLookMs. The parameter file is deleted when the send ends, whatever the
// outcome, and the end is logged (LogMailOutcome). Cancel (and the destructor) end the helper at
// once; no `finished` follows. Main thread only.
//
// A preparation that has not ended within kPrepareBoundMs on the job's clock (a mail work folder
// on a disk that stalls) is made again, on another thread of the job's, in the fallback folder
// (MailFallbackPath): the files of `files`, the parameter file and the result file under the same
// names there, and the helper sent from there. Whichever of the two preparations ends first
// sends; the other removes what it wrote (the parameter file with its passwords too) as soon as
// its writes return, and sends nothing. Without a usable fallback folder the send waits for the
// mail work folder. A send made from the fallback folder removes its files there when it ends;
// its result is read by ReadMailResult under the path the caller gave.
class MailSendJob {
 public:
  using Finished = std::function<void(int result)>;
  static constexpr int kLookMs = 500;
  static constexpr int kPrepareBoundMs = 3000;

  MailSendJob();
  ~MailSendJob();
  MailSendJob(const MailSendJob &) = delete;
  MailSendJob &operator=(const MailSendJob &) = delete;

  void Start(const MailJob &job, short kind, const QString &resultPath, const QString &bodyPath,
             const QString &attachPath, unsigned waitMs, Finished finished,
             std::vector<MailWorkFile> files = {});
  void Cancel();
  bool Running() const;
  // The job with the paths of the send (for ReadMailResult once it has finished).
  const MailJob &Job() const;

 private:
  struct Run;
  std::shared_ptr<Run> run_;
};

// What the helper's result file says.
struct MailResult {
  std::string address;   // "Addr " line, at most 63 bytes
  std::string response;  // "RES: " line, at most 127 bytes
  short code = 0;        // the leading number of the last unrecognised line
  short stage = 0;       // 1 POP auth passed, 2 SMTP auth passed, 9 sent without either
  bool sent = false;
  std::int64_t startTime = 0;  // the "Init " line's local time, seconds since 1970 UTC
};

// Reads the job's result file (for a send made from the fallback folder, what its result file
// held when it ended): 1 with a "Send OK" line, -14 without it when the helper's code
// says TLS could not protect the connection, -13 without it otherwise, -12 when the first line
// does not begin with "Init ", -11 when the file cannot be opened or read. `out` is cleared first.
int ReadMailResult(const MailJob &job, MailResult &out);

// The server of the job's settings whose connection a read result tells of: the POP server
// when POP before SMTP is on and its login did not pass, else the SMTP server.
QString MailResultServer(const MailJob &job, const MailResult &result);

// ---------------------------------------------------------------------------------------------
// Seams.

// A started helper process.
class MailHelperProcess {
 public:
  virtual ~MailHelperProcess() = default;
  virtual bool IsRunning() = 0;
  // Waits up to `graceMs` for the process to end by itself, then kills it; in every case the
  // process is reaped before this returns.
  virtual void End(int graceMs) = 0;
  // The same without waiting: the process is given `graceMs` to end by itself, then killed, and
  // reaped once it is gone, while this returns at once.
  virtual void EndLater(int graceMs) { End(graceMs); }
};

// Starts the mail helper: the program by absolute path with an argument list (no shell) in the
// given working folder, the passwords on its standard input. Null when it could not be started.
class MailHelperRunner {
 public:
  virtual ~MailHelperRunner() = default;
  // `input` is written to the helper's standard input, which is then closed.
  virtual std::unique_ptr<MailHelperProcess> Start(const QString &program,
                                                   const QStringList &arguments,
                                                   const QString &workFolder,
                                                   const QByteArray &input) = 0;
};

// Installs `runner` (not owned; null restores the QProcess one) and returns the one before
// (null for the QProcess one).
MailHelperRunner *SetMailHelperRunner(MailHelperRunner *runner);
MailHelperRunner &GetMailHelperRunner();

class ScopedMailHelperRunner {
 public:
  explicit ScopedMailHelperRunner(MailHelperRunner *runner)
      : previous_(SetMailHelperRunner(runner)) {}
  ~ScopedMailHelperRunner() { SetMailHelperRunner(previous_); }
  ScopedMailHelperRunner(const ScopedMailHelperRunner &) = delete;
  ScopedMailHelperRunner &operator=(const ScopedMailHelperRunner &) = delete;

 private:
  MailHelperRunner *previous_;
};

// The helper program's path that new jobs take: by default "qz800mail" in the program folder;
// a test may install another absolute path (empty restores the default).
QString MailHelperPath();
// Returns the path installed before (empty for the default).
QString SetMailHelperPath(const QString &path);

class ScopedMailHelperPath {
 public:
  explicit ScopedMailHelperPath(const QString &path) : previous_(SetMailHelperPath(path)) {}
  ~ScopedMailHelperPath() { SetMailHelperPath(previous_); }
  ScopedMailHelperPath(const ScopedMailHelperPath &) = delete;
  ScopedMailHelperPath &operator=(const ScopedMailHelperPath &) = delete;

 private:
  QString previous_;
};

}  // namespace qz
