#include "monitor/mailjob.h"
#include "monitor/mailjob_internal.h"

#include "common/clock.h"
#include "common/folders.h"
#include "common/jobtools.h"
#include "common/launcher.h"
#include "common/logcat.h"
#include "common/mailwaits.h"
#include "common/net/tlsmemory.h"
#include "common/notice.h"
#include "common/privatefolder.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "common/wait.h"
#include "monitor/ftpuploader.h"
#include "monitor/mailparams.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include <curl/curl.h>
#include <unistd.h>

namespace qz {

using namespace mailjob_internal;

namespace {

constexpr int kPollMs = 500;
// A helper that wrote its "End" is given this long to exit by itself before it is killed.
constexpr int kExitGraceMs = 2000;
constexpr std::size_t kResultLineMax = 320;
constexpr std::size_t kAddressMax = 63;
constexpr std::size_t kResponseMax = 127;
// The helper's code for a connection TLS could not protect.
constexpr short kHelperNoTls = -106;
// The helper's codes for a wait it ended: a command's reply, the final dot's, the program gone.
constexpr short kHelperNoReply = -107;
constexpr short kHelperNoFinalDotReply = -108;
constexpr short kHelperProgramGone = -109;
// The helper's code for what is no reply.
constexpr short kHelperUnreadableReply = -110;

static_assert(kFtpNoTls == kMailResultNoTls, "one code tells of TLS for mail and FTP alike");
static_assert(kFtpUnreadableReply == kMailResultUnreadableReply,
              "one code tells of a reply that could not be read for mail and FTP alike");
static_assert(kMailHelperWaitMs > kMailHelperRunLimitMs &&
                  kMailHelperRunLimitMs > kMailFinalDotWaitMs + kMailConnectWaitMs,
              "the program waits above the helper's own limit, which is above its waits");

// ---------------------------------------------------------------------------------------------
// The real helper runner.

// Helpers being let go: each is deleted once it has ended. One still running when the application
// object goes is killed then (the system reaps it), so no helper outlives the program and none is
// left unreachable.
std::mutex g_endingMutex;

std::set<QProcess *> &EndingHelpers() {
  static auto *const ending = new std::set<QProcess *>;
  return *ending;
}

void KillEndingHelpers() {
  const std::lock_guard<std::mutex> lock(g_endingMutex);
  for (QProcess *process : EndingHelpers())
    if (process->state() != QProcess::NotRunning) process->kill();
}

void LetHelperEnd(QProcess *process) {
  static const bool registered = [] {
    qAddPostRoutine(&KillEndingHelpers);
    return true;
  }();
  (void)registered;
  // Connected under the lock that its slot takes: the thread that ends the process (the main
  // thread) then sees the slot's capture through that lock, not only through Qt's own.
  const std::lock_guard<std::mutex> lock(g_endingMutex);
  EndingHelpers().insert(process);
  QObject::connect(process, &QObject::destroyed, [process] {
    const std::lock_guard<std::mutex> lock(g_endingMutex);
    EndingHelpers().erase(process);
  });
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

class QtMailHelperProcess : public MailHelperProcess {
 public:
  explicit QtMailHelperProcess(std::unique_ptr<QProcess> process) : process_(std::move(process)) {}
  // Never waits: a helper the kernel holds (a file system that stalls) must not hold the caller.
  ~QtMailHelperProcess() override { EndLater(0); }

  bool IsRunning() override { return process_ && process_->state() != QProcess::NotRunning; }

  void End(int graceMs) override {
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning && graceMs > 0)
      process_->waitForFinished(graceMs);
    if (process_->state() != QProcess::NotRunning) {
      process_->kill();
      process_->waitForFinished(-1);
    }
    process_.reset();
  }

  void EndLater(int graceMs) override {
    if (!process_) return;
    QProcess *process = process_.release();
    if (process->state() == QProcess::NotRunning) {
      delete process;
      return;
    }
    // Reaped, and deleted, once it is gone.
    LetHelperEnd(process);
    if (graceMs > 0) {
      // A child of the process, so that it goes with it.
      auto *grace = new QTimer(process);
      grace->setSingleShot(true);
      QObject::connect(grace, &QTimer::timeout, process, [process] {
        if (process->state() != QProcess::NotRunning) process->kill();
      });
      grace->start(graceMs);
    } else {
      process->kill();
    }
    // Let go on the patrol's thread, it is reaped by the main thread, which outlives it.
    if (QCoreApplication *app = QCoreApplication::instance();
        app != nullptr && process->thread() != app->thread()) {
      process->moveToThread(app->thread());
    }
  }

 private:
  std::unique_ptr<QProcess> process_;
};

class QtMailHelperRunner : public MailHelperRunner {
 public:
  std::unique_ptr<MailHelperProcess> Start(const QString &program, const QStringList &arguments,
                                           const QString &workFolder,
                                           const QByteArray &input) override {
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setWorkingDirectory(workFolder);
    // What the helper prints goes where the program's own output goes.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start();
    if (!process->waitForStarted(5000)) return nullptr;
    // The passwords go through the pipe, never through a file.
    if (!input.isEmpty()) {
      process->write(input);
      process->waitForBytesWritten(5000);
    }
    process->closeWriteChannel();
    return std::make_unique<QtMailHelperProcess>(std::move(process));
  }
};

QtMailHelperRunner g_qtRunner;
MailHelperRunner *g_runner = &g_qtRunner;
QString g_helperPath;

// ---------------------------------------------------------------------------------------------

// Whether the last five bytes of the file hold "End"; false when it is missing or unreadable.
bool ResultFileEnded(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 size = file.size();
  if (size > 5 && !file.seek(size - 5)) return false;
  return file.read(5).contains("End");
}

// Starts the helper and waits for its "End". The helper is ended and reaped on every path.
int RunHelper(const MailJob &job, const QStringList &arguments, const QByteArray &input,
              unsigned waitMs) {
  const QFileInfo helper(job.helperPath);
  if (job.helperPath.isEmpty() || !helper.isAbsolute() || !helper.isFile() ||
      !helper.isExecutable())
    return kSendMailNotStarted;
  std::unique_ptr<MailHelperProcess> process = GetMailHelperRunner().Start(
      helper.absoluteFilePath(), arguments, helper.absolutePath(), input);
  if (!process) return kSendMailNotStarted;

  const std::int64_t start = SteadyMilliseconds();
  bool ended = false;
  for (;;) {
    if (ResultFileEnded(job.resultPath)) {
      ended = true;
      break;
    }
    const std::int64_t passed = SteadyMilliseconds() - start;
    if (passed >= static_cast<std::int64_t>(waitMs)) break;
    // A helper that is gone writes nothing more: one last look at its file decides.
    if (!process->IsRunning()) {
      ended = ResultFileEnded(job.resultPath);
      break;
    }
    WaitWithMessages(static_cast<std::uint32_t>(
        std::min<std::int64_t>(kPollMs, static_cast<std::int64_t>(waitMs) - passed)));
  }
  // A helper still running must not write into the next send's result file.
  process->End(ended ? kExitGraceMs : 0);
  return ended ? kSendMailFinished : kSendMailTimedOut;
}

// Copies the rest of a line after its prefix, at most `max` bytes.
std::string Rest(const std::string &line, std::size_t prefix, std::size_t max) {
  return line.substr(prefix, max);
}

bool StartsWith(const std::string &line, const char *prefix) {
  return line.rfind(prefix, 0) == 0;
}

// The "Init " line's time: year, then after each "/" month and day, after the space the hour,
// after each ":" minute and second. Missing fields read as 1 (month, day) and 0 (time). A year
// outside 1 to 9999 or a month outside 1 to 12 is no time the helper writes: 0.
std::int64_t ParseInitTime(const std::string &text) {
  long fields[6] = {0, 1, 1, 0, 0, 0};
  const char *p = text.c_str();
  char *end = nullptr;
  fields[0] = std::strtol(p, &end, 10);
  p = end;
  int index = 1;
  for (; index < 3 && *p == '/'; ++index) {
    fields[index] = std::strtol(p + 1, &end, 10);
    p = end;
  }
  if (index == 3 && *p == ' ') {
    fields[3] = std::strtol(p + 1, &end, 10);
    p = end;
    for (index = 4; index < 6 && *p == ':'; ++index) {
      fields[index] = std::strtol(p + 1, &end, 10);
      p = end;
    }
  }
  if (fields[0] < 1 || fields[0] > 9999 || fields[1] < 1 || fields[1] > 12) return 0;
  for (int i = 2; i < 6; ++i) fields[i] = std::clamp<long>(fields[i], INT_MIN, INT_MAX);
  std::tm tm{};
  tm.tm_year = static_cast<int>(fields[0] - 1900);
  tm.tm_mon = static_cast<int>(fields[1] - 1);
  tm.tm_mday = static_cast<int>(fields[2]);
  tm.tm_hour = static_cast<int>(fields[3]);
  tm.tm_min = static_cast<int>(fields[4]);
  tm.tm_sec = static_cast<int>(fields[5]);
  tm.tm_isdst = -1;
  const std::time_t time = std::mktime(&tm);
  return time == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(time);
}

// Reads one line of at most kResultLineMax bytes; the rest of a longer line is skipped.
// False at the end of the file with nothing read.
bool ReadResultLine(QIODevice &file, std::string &line, bool &error) {
  line.clear();
  error = false;
  char c = 0;
  bool any = false;
  while (file.getChar(&c)) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kResultLineMax) line.push_back(c);
  }
  if (const auto *f = qobject_cast<QFileDevice *>(&file);
      f != nullptr && f->error() != QFileDevice::NoError)
    error = true;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// Whether a text holds a control character that XML cannot carry (all of C0 but tab, line feed
// and carriage return): a parameter file with one is unreadable to the helper.
bool HasUnwritableControl(const QString &text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') return true;
  }
  return false;
}

bool ParamsHaveUnwritableControl(const MailParams &params) {
  for (const auto &entry : params.entries)
    if (HasUnwritableControl(entry.second)) return true;
  for (const MailDestination &to : params.destinations)
    if (HasUnwritableControl(to.address)) return true;
  return false;
}

}  // namespace

MailJob::MailJob(const PrmNetConfig &config, QObject *ownerObject)
    : MailJob(std::make_shared<const PrmNetConfig>(config), ownerObject) {}

MailJob::MailJob(std::shared_ptr<const PrmNetConfig> config, QObject *ownerObject)
    : owner(ownerObject), settings(std::move(config)), helperPath(MailHelperPath()) {
  SetWarningSectionSwitches(*this);
}

MailJob MailJob::Borrowing(const PrmNetConfig &config, QObject *ownerObject) {
  // Shares no ownership: the caller keeps the settings alive.
  return MailJob(
      std::shared_ptr<const PrmNetConfig>(std::shared_ptr<const PrmNetConfig>(), &config),
      ownerObject);
}

std::shared_ptr<const PrmNetConfig> SendingSettingsOf(const PrmNetConfig &config) {
  auto out = std::make_shared<PrmNetConfig>();
  *out->GetUINF() = *config.GetUINF();
  *out->GetNETP() = *config.GetNETP();
  *out->GetNSRV() = *config.GetNSRV();
  *out->GetWLAN() = *config.GetWLAN();
  *out->GetWARP() = *config.GetWARP();
  *out->GetCURP() = *config.GetCURP();
  *out->GetSUCP() = *config.GetSUCP();
  *out->GetDTIM() = *config.GetDTIM();
  *out->GetEBSTS() = *config.GetEBSTS();
  *out->GetSETF() = *config.GetSETF();
  *out->GetGSMP() = *config.GetGSMP();
  *out->GetQZ800Prm() = *config.GetQZ800Prm();
  return out;
}

void SetWarningSectionSwitches(MailJob &job) {
  job.sectionSwitch = {};
  job.sensorEvent = job.radioEvent = job.batteryEvent = 0;
  const CmdBase *warp = job.settings.Get().GetWARP().get();
  if (warp == nullptr) return;
  for (int d = 0; d < 4; ++d) {
    const std::string to = "TO" + std::to_string(d + 1);
    const std::string fn = "FN" + std::to_string(d + 1);
    QString address;
    if (GetItemText(to, warp, address) != 0 || address.isEmpty()) continue;
    int bits = 0;
    if (GetItemInt(fn, warp, bits) != 0) bits = 0;
    for (int k = 0; k < 4; ++k) job.sectionSwitch[d][k] = (bits & (1 << k)) == 0 ? 1 : 0;
  }
}

QString MailTempFolder() {
  // The folder is made private once, by the start (or here at its first use when the start
  // could not); whichever thread writes into it checks it then and writes relative to the
  // folder it opened (a private folder of common/privatefolder.h). No mode is changed here.
  QString work = GetMailWorkFolder();
  if (work.isEmpty()) {
    work = GetExeFolder();
    DeclarePrivateFolder(work);
    return JoinPath(work, QString());
  }
  MakePrivateFolderOnce(work);
  return JoinPath(work, QString());
}

QString MailWorkPath() {
  const QString work = GetMailWorkFolder();
  return JoinPath(work.isEmpty() ? GetExeFolder() : work, QString());
}

void RemoveMailWorkFiles(const QStringList &paths) {
  if (paths.isEmpty()) return;
  std::vector<QByteArray> native;
  for (const QString &path : paths) native.push_back(QFile::encodeName(path));
  std::thread([native = std::move(native), counted = std::make_shared<BackgroundWork>()] {
    for (const QByteArray &path : native) ::unlink(path.constData());
  }).detach();
}

QString MailParamFileName(short kind) {
  switch (kind) {
    case kMailCurrentReadings:
      return QStringLiteral("em_mon.xml");
    case kMailWarning1:
      return QStringLiteral("em_warn.xml");
    case kMailAutoDownload:
      return QStringLiteral("em_adl.xml");
    case kMailWarning2:
      return QStringLiteral("em_warn2.xml");
    case kMailWarning3:
      return QStringLiteral("em_warn3.xml");
    case kMailWarning4:
      return QStringLiteral("em_warn4.xml");
    default:
      return QString();
  }
}

int RemoveLeftoverMailFiles() {
  const QString work = GetMailWorkFolder();
  const auto leftover = [](const QString &name) {
    static const QRegularExpression unfinished(QStringLiteral(
        "^(warn_body|cur_body|adl_body|warn_log|cur_log|adl_log).*\\.[A-Za-z0-9]{6}$"));
    return name.startsWith(QLatin1String("em_")) || unfinished.match(name).hasMatch();
  };
  return RemoveStaleTemporaries(work, leftover);
}

namespace mailjob_internal {

int CheckSend(MailJob &job, short kind, const QString &resultPath, const QString &bodyPath,
              const QString &attachPath, const QString &folder, QStringList &arguments) {
  job.resultPath = resultPath;
  job.bodyPath = bodyPath;
  job.attachPath = attachPath;
  job.paramPath.clear();

  const QString name = MailParamFileName(kind);
  if (name.isEmpty()) return kSendMailUnknownKind;

  // Everything is checked before a password is written anywhere.
  MailParams params;
  CollectMailParams(kind, job.settings, params);
  if (params.destinations.empty()) return kSendMailNoDestination;
  const CmdBase *nsrv = job.settings.Get().GetNSRV().get();
  QString server, sender;
  if (nsrv == nullptr || GetItemText("SMTPSV", nsrv, server) != 0 || server.isEmpty() ||
      GetItemText("FROM", nsrv, sender) != 0 || sender.isEmpty())
    return kSendMailNoServer;
  if (ParamsHaveUnwritableControl(params)) return kSendMailBadSetting;

  job.paramPath = folder + name;
  const QString attachment = CarriesAttachments(job, kind) ? attachPath : QString();
  arguments = {job.paramPath, bodyPath, resultPath, attachment, QStringLiteral("0")};
  return 0;
}

bool CarriesAttachments(const MailJob &job, short kind) {
  if (kind != kMailCurrentReadings) return true;
  int bind = 1;
  return GetItemInt("BIND", job.settings.Get().GetCURP().get(), bind) != 0 || bind == 1;
}

int CheckAttachments(const QByteArray &list) {
  const QString text =
      NarrowToCString(std::string_view(list.constData(), static_cast<std::size_t>(list.size())));
  for (QString line : text.split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (line.isEmpty()) continue;
    // Another user's file, or one that another user may have changed (a current-readings file
    // renamed over in a folder shared with them), is never sent as the user's.
    // One that cannot be opened is the helper's to report, as before any send.
    const OwnFileState state = CheckOwnFile(line);
    if (state == OwnFileState::kUsable || state == OwnFileState::kMissing) continue;
    qCWarning(lcMail).noquote() << "the attachment" << line
                                << "is not sent:" << OwnFileStateText(state);
    AppendNotice(FillResText(StrId::kSendFileRefused,
                             {QDir::toNativeSeparators(line), OwnFileStateReason(state)}));
    return kMailAttachmentRefused;
  }
  return 0;
}

}  // namespace mailjob_internal

namespace {

// SendMail's steps before the helper starts: the checks, the parameter file and the removal of
// an old result file. 0 when the helper may start with `arguments` and `secrets` on its input;
// otherwise the result, with no parameter file left.
int PrepareSend(MailJob &job, short kind, const QString &resultPath, const QString &bodyPath,
                const QString &attachPath, QStringList &arguments, QByteArray &secrets) {
  ForgetKeptResult(resultPath);
  const int refused =
      CheckSend(job, kind, resultPath, bodyPath, attachPath, MailTempFolder(), arguments);
  if (refused != 0) return refused;
  if (const QString &attachment = arguments[3]; !attachment.isEmpty()) {
    QFile list(attachment);
    const QByteArray bytes = list.open(QIODevice::ReadOnly) ? list.readAll() : QByteArray();
    if (const int attached = CheckAttachments(bytes); attached != 0) return attached;
  }
  const int encoding = LoadResString(StrId::kParamEncoding).trimmed().toInt();
  int state = 0;
  if (!WriteMailParamFile(job.settings, job.paramPath, encoding, kind, state, &secrets)) {
    secrets.fill('\0');
    RemoveMailParamFile(job.paramPath);
    return state == -1 ? kSendMailNoDestination : kSendMailParamFile;
  }
  // An old result file would be taken for this send's: it must go first.
  if (QFileInfo::exists(resultPath) && !QFile::remove(resultPath)) {
    secrets.fill('\0');
    RemoveMailParamFile(job.paramPath);
    return kSendMailNotStarted;
  }
  return 0;
}

// Whether the helper of the job may be started (an absolute path of a program that may run).
bool HelperUsable(const MailJob &job) {
  const QFileInfo helper(job.helperPath);
  return !job.helperPath.isEmpty() && helper.isAbsolute() && helper.isFile() &&
         helper.isExecutable();
}

}  // namespace

int SendMail(MailJob &job, short kind, const QString &resultPath, const QString &bodyPath,
             const QString &attachPath, unsigned waitMs) {
  QStringList arguments;
  QByteArray secrets;
  const int refused = PrepareSend(job, kind, resultPath, bodyPath, attachPath, arguments, secrets);
  if (refused != 0) return refused;
  const int result = RunHelper(job, arguments, secrets, waitMs);
  secrets.fill('\0');
  RemoveMailParamFile(job.paramPath);
  return result;
}

// ---------------------------------------------------------------------------------------------
// The send as a job.

namespace mailjob_internal {

// Removes files the job is done with (the parameter file, which holds the passwords, and a
// send's files in its folder) off the calling thread: a mail work folder whose disk stalls must
// not hold the main thread. Each goes only from its folder opened as the private folder it is.
void RemoveFilesOffThread(QStringList paths) {
  paths.removeAll(QString());
  if (paths.isEmpty()) return;
  std::thread([paths, counted = std::make_shared<BackgroundWork>()] {
    for (const QString &path : paths) RemoveMailParamFile(path);
  }).detach();
}

void RemoveOffThread(const QString &path) {
  RemoveFilesOffThread({path});
}

void Prepare(Preparation &prep, const MailJob &job, short kind,
             const std::vector<MailWorkFile> &files, int refused) {
  if (prep.fallback) {
    if (!MakeFallbackFolder(job.paramPath.isEmpty() ? files.front().path : job.paramPath)) {
      prep.result = kNoFallbackFolder;
      return;
    }
  } else {
    // Made (and kept private) here, off the main thread.
    MailTempFolder();
  }
  // The mail's own files come first, as the callers write them before the send.
  for (const MailWorkFile &file : files) {
    if (!WriteFileChecked(file.path, file.bytes)) {
      prep.result = file.failure;
      return;
    }
    prep.written.push_back(file.path);
  }
  if (refused != 0) {
    prep.result = refused;
    return;
  }
  // What the mail carries is looked at before a password is written.
  if (!job.attachPath.isEmpty() && CarriesAttachments(job, kind)) {
    for (const MailWorkFile &file : files) {
      if (file.path != job.attachPath) continue;
      if (const int attached = CheckAttachments(file.bytes); attached != 0) {
        prep.result = attached;
        return;
      }
    }
  }
  const int encoding = LoadResString(StrId::kParamEncoding).trimmed().toInt();
  int state = 0;
  if (!WriteMailParamFile(job.settings, job.paramPath, encoding, kind, state, &prep.secrets)) {
    prep.secrets.fill('\0');
    RemoveMailParamFile(job.paramPath);
    prep.result = state == -1 ? kSendMailNoDestination : kSendMailParamFile;
    return;
  }
  // An old result file would be taken for this send's: it must go first.
  if (QFileInfo::exists(job.resultPath) && !QFile::remove(job.resultPath)) {
    prep.secrets.fill('\0');
    RemoveMailParamFile(job.paramPath);
    prep.result = kSendMailNotStarted;
    return;
  }
  if (prep.cancelled) {
    prep.secrets.fill('\0');
    RemoveMailParamFile(job.paramPath);
  }
}

QString KindText(short kind) {
  switch (kind) {
    case kMailCurrentReadings:
      return QStringLiteral("current-values mail");
    case kMailAutoDownload:
      return QStringLiteral("automatic-download mail");
    case kMailWarning1:
    case kMailWarning2:
    case kMailWarning3:
    case kMailWarning4:
      return QStringLiteral("warning mail to destination %1")
          .arg(kind == kMailWarning1 ? 1 : kind - kMailWarning2 + 2);
    default:
      return QStringLiteral("mail of kind %1").arg(kind);
  }
}

const std::shared_ptr<const PrmNetConfig> &NoSettings() {
  static const auto none = std::make_shared<const PrmNetConfig>();
  return none;
}

}  // namespace mailjob_internal

void MailSendJob::Run::Look() {
  if (!running) return;
  int result = 0;
  if (ResultFileEnded(job.resultPath)) {
    // Done: the helper is given its time to exit by itself, and the caller need not wait for it.
    process->EndLater(kExitGraceMs);
    result = kSendMailFinished;
  } else if (SteadyMilliseconds() - start >= static_cast<std::int64_t>(waitMs)) {
    process->EndLater(0);
    result = kSendMailTimedOut;
  } else if (!process->IsRunning()) {
    // A helper that is gone writes nothing more: one last look at its file decides.
    result = ResultFileEnded(job.resultPath) ? kSendMailFinished : kSendMailTimedOut;
    process->EndLater(0);
  } else {
    return;
  }
  End(result);
}

void MailSendJob::Run::End(int result) {
  running = false;
  look.stop();
  bound.stop();
  QObject::disconnect(&look, nullptr, nullptr, nullptr);
  // The parameter file holds the passwords: it goes whatever the outcome.
  RemoveOffThread(job.paramPath);
  process.reset();
  LogMailOutcome(job, kind, result, waitMs);
  EndInFallback(result);
  counted.reset();
  Finished done = std::move(finished);
  finished = nullptr;
  if (done) PostToHome(home, [done = std::move(done), result] { done(result); });
}

void MailSendJob::Run::Prepared(const std::shared_ptr<Preparation> &prep) {
  bound.stop();
  if (prep == fallback) SendFromFallback(prep);
  preparation.reset();
  fallback.reset();
  if (prep->result != 0) {
    job.paramPath.clear();
    End(prep->result);
    return;
  }
  if (HelperUsable(job)) {
    const QFileInfo helper(job.helperPath);
    PassFaultPoint("mail", job.paramPath);
    process = GetMailHelperRunner().Start(helper.absoluteFilePath(), arguments,
                                          helper.absolutePath(), prep->secrets);
  }
  prep->secrets.fill('\0');
  if (!process) {
    End(kSendMailNotStarted);
    return;
  }
  start = SteadyMilliseconds();
  look.setInterval(kLookMs);
  QObject::connect(&look, &QTimer::timeout, [this] { Look(); });
  look.start();
  Look();
}

MailSendJob::MailSendJob() = default;

MailSendJob::~MailSendJob() {
  Cancel();
}

void MailSendJob::Start(const MailJob &job, short kind, const QString &resultPath,
                        const QString &bodyPath, const QString &attachPath, unsigned waitMs,
                        Finished finished, std::vector<MailWorkFile> files) {
  Cancel();
  run_ = std::make_shared<Run>();
  Run &run = *run_;
  run.job = job;
  run.kind = kind;
  run.waitMs = waitMs;
  run.running = true;
  run.home = CurrentHome();
  run.counted = std::make_unique<BackgroundWork>();
  const std::weak_ptr<Run> weak = run_;
  // A job cancelled before its end is told nothing.
  run.finished = [weak, finished = std::move(finished)](int result) {
    const std::shared_ptr<Run> alive = weak.lock();
    if (alive && finished) finished(result);
  };
  ForgetKeptResult(resultPath);

  const int refused =
      CheckSend(run.job, kind, resultPath, bodyPath, attachPath, MailWorkPath(), run.arguments);
  if (refused != 0 && files.empty()) {
    run.job.paramPath.clear();
    run.End(refused);
    return;
  }
  if (refused != 0) run.job.paramPath.clear();
  run.given = run.job;
  run.refused = refused;
  run.files = files;
  run.race = std::make_shared<PreparationRace>();
  run.preparation = run.Launch(run.job, std::move(files), refused, false);
  // The bound of the preparation is looked at as the helper's wait is.
  run.preparing = SteadyMilliseconds();
  run.bound.setInterval(kLookMs);
  QObject::connect(&run.bound, &QTimer::timeout, [&run] { run.CheckBound(); });
  run.bound.start();
}

void MailSendJob::Cancel() {
  if (!run_) return;
  if (run_->running) {
    run_->running = false;
    run_->look.stop();
    run_->bound.stop();
    QObject::disconnect(&run_->look, nullptr, nullptr, nullptr);
    QObject::disconnect(&run_->bound, nullptr, nullptr, nullptr);
    run_->finished = nullptr;
    if (run_->preparation) run_->preparation->cancelled = true;
    if (run_->fallback) run_->fallback->cancelled = true;
    if (run_->process) run_->process->EndLater(0);
    run_->process.reset();
    RemoveOffThread(run_->job.paramPath);
    run_->RemoveFallbackFiles();
    run_->counted.reset();
    qCInfo(lcMail).noquote() << KindText(run_->kind) << "cancelled";
  }
  run_.reset();
}

bool MailSendJob::Running() const {
  return run_ && run_->running;
}

const MailJob &MailSendJob::Job() const {
  static const MailJob none{NoSettings()};
  return run_ ? run_->job : none;
}

int ReadMailResult(const MailJob &job, MailResult &out) {
  out = MailResult();
  QByteArray kept;
  QBuffer buffer(&kept);
  QFile resultFile(job.resultPath);
  QIODevice *device = &resultFile;
  if (!job.resultPath.isEmpty() && KeptResult(job.resultPath, kept)) device = &buffer;
  QIODevice &file = *device;
  if (job.resultPath.isEmpty() || !file.open(QIODevice::ReadOnly)) return kMailResultFileError;
  std::string line;
  bool error = false;
  if (!ReadResultLine(file, line, error)) return error ? kMailResultFileError : kMailResultNoInit;
  if (error) return kMailResultFileError;
  if (!StartsWith(line, "Init ")) return kMailResultNoInit;
  out.startTime = ParseInitTime(line.substr(5));

  while (ReadResultLine(file, line, error)) {
    if (error) return kMailResultFileError;
    if (StartsWith(line, "POP auth OK")) {
      out.stage = 1;
    } else if (StartsWith(line, "SMTP auth OK")) {
      out.stage = 2;
    } else if (StartsWith(line, "Send OK")) {
      out.sent = true;
      if (out.stage == 0) out.stage = 9;
    } else if (StartsWith(line, "Addr ")) {
      out.address = Rest(line, 5, kAddressMax);
    } else if (StartsWith(line, "RES: ")) {
      out.response = Rest(line, 5, kResponseMax);
      break;
    } else if (StartsWith(line, "End")) {
      break;
    } else if (StartsWith(line, "TLS memory failed")) {
      // The helper could not use the memory of the servers that offered TLS: neither can the
      // program now, and the message window names the file.
      TlsMemoryFailedInHelper();
    } else {
      out.code = static_cast<short>(AtoiBytes(line.data(), line.data() + line.size()));
    }
  }
  if (error) return kMailResultFileError;
  if (out.sent) return kMailSent;
  if (out.code == kHelperNoTls) return kMailResultNoTls;
  if (out.code == kHelperUnreadableReply) return kMailResultUnreadableReply;
  return kMailResultNotSent;
}

QString DeliveryFailureCause(int result, const QString &server) {
  if (result == kMailResultUnreadableReply)
    return FillResText(StrId::kDeliveryUnreadableReply, {server});
  if (result != kMailResultNoTls) return QString();
  QString cause = LoadResString(StrId::kTlsUnavailable);
  if (!server.isEmpty())
    cause += LoadResString(StrId::kTlsUnavailableServer).replace(QStringLiteral("%s"), server);
  return cause;
}

QString MailFailureCause(int result, const QString &server, int helperCode) {
  if (result == kSendMailTimedOut || helperCode == kHelperNoReply ||
      helperCode == kHelperNoFinalDotReply || helperCode == -1000 - CURLE_OPERATION_TIMEDOUT)
    return FillResText(StrId::kDeliveryNoAnswer, {server});
  return DeliveryFailureCause(result, server);
}

QString MailCodeMeaning(int result, int helperCode, unsigned waitMs) {
  switch (result) {
    case kMailSent:  // also kSendMailFinished
      return QStringLiteral("sent");
    case kSendMailNotStarted:
      return QStringLiteral("the mail helper could not be started");
    case kSendMailTimedOut:
      return QStringLiteral("the mail helper gave no result within %1 s").arg(waitMs / 1000);
    case kSendMailUnknownKind:
      return QStringLiteral("no mail of this kind exists");
    case kSendMailParamFile:
      return QStringLiteral("the mail parameter file could not be written");
    case kSendMailNoDestination:
      return QStringLiteral("no destination address is set");
    case kSendMailNoServer:
      return QStringLiteral("no SMTP server or sender address is set");
    case kSendMailBadSetting:
      return QStringLiteral("a mail setting holds a control character");
    case kMailResultFileError:
      return QStringLiteral("the helper's result file cannot be read");
    case kMailResultNoInit:
      return QStringLiteral("the result file is not the helper's");
    case kMailBodyFailed:
      return QStringLiteral("the mail body could not be written");
    case kMailAttachListFailed:
      return QStringLiteral("the attachment list could not be written");
    case kMailAttachmentRefused:
      return QStringLiteral(
          "an attachment is not a file of the user's own that no one else may write into");
    default:
      break;
  }
  const QString code = QStringLiteral("helper code %1: ").arg(helperCode);
  if (helperCode >= 400)
    return QStringLiteral("server reply %1: the server refused the mail").arg(helperCode);
  switch (helperCode) {
    case -101:
      return code + QStringLiteral("the parameter file cannot be read");
    case -102:
      return code + QStringLiteral("a server, the sender or the destination is missing");
    case -103:
      return code + QStringLiteral("a line break or NUL in the subject or an address");
    case -104:
      return code + QStringLiteral("the body or an attachment cannot be read");
    case -105:
      return code + QStringLiteral("the POP login was refused");
    case kHelperNoTls:
      return code + QStringLiteral("TLS could not protect the connection");
    case kHelperNoReply:
      return code +
             QStringLiteral("no reply to a command after %1 s").arg(MailReplyWaitMs() / 1000);
    case kHelperNoFinalDotReply:
      return code + QStringLiteral("no reply to the final dot after %1 s")
                        .arg(MailFinalDotWaitMs() / 1000);
    case kHelperProgramGone:
      return code + QStringLiteral("the program that started the helper ended");
    case kHelperUnreadableReply:
      return code + QStringLiteral("the server's reply could not be read");
    default:
      break;
  }
  if (helperCode <= -1000 && helperCode > -1000 - CURL_LAST) {
    const auto curl = static_cast<CURLcode>(-1000 - helperCode);
    switch (curl) {
      case CURLE_COULDNT_RESOLVE_HOST:
        return code + QStringLiteral("libcurl 6: the server name was not found");
      case CURLE_COULDNT_CONNECT:
        return code + QStringLiteral("libcurl 7: connection refused (or no route to the server)");
      case CURLE_OPERATION_TIMEDOUT:
        return code + QStringLiteral("libcurl 28: timed out");
      default:
        return code + QStringLiteral("libcurl %1: %2")
                          .arg(static_cast<int>(curl))
                          .arg(QString::fromUtf8(curl_easy_strerror(curl)));
    }
  }
  if (result == kMailResultNotSent && helperCode == 0)
    return QStringLiteral("the helper reports the mail as not sent");
  return code + QStringLiteral("unknown");
}

void LogMailOutcome(const MailJob &job, short kind, int result, unsigned waitMs) {
  MailResult read;
  int code = result;
  if (result == kSendMailFinished) code = ReadMailResult(job, read);
  QString server;
  int port = 0;
  if (const CmdBase *nsrv = job.settings.Get().GetNSRV().get()) {
    int before = 0;
    const bool popFirst = GetItemInt("BEFORE", nsrv, before) == 0 && before != 0;
    const bool pop = popFirst && read.stage == 0 && code != kMailSent &&
                     (code == kMailResultNotSent || code == kMailResultNoTls ||
                      code == kMailResultUnreadableReply);
    GetItemText(pop ? "POPSV" : "SMTPSV", nsrv, server);
    // As the helper takes them: a port outside 1-65535 is the protocol's own.
    if (GetItemInt(pop ? "POPPT" : "SMTPPT", nsrv, port) != 0 || port <= 0 || port > 65535)
      port = pop ? 110 : 25;
  }
  const QString where = QStringLiteral("%1:%2").arg(server).arg(port);
  if (code == kMailSent) {
    qCInfo(lcMail).noquote() << KindText(kind) << "to" << where << "sent";
    return;
  }
  qCInfo(lcMail).noquote() << KindText(kind) << "to" << where << "failed with" << code;
  qCWarning(lcMail).noquote() << QStringLiteral("%1 to %2 failed (%3): %4")
                                     .arg(KindText(kind), where)
                                     .arg(code)
                                     .arg(MailCodeMeaning(code, read.code, waitMs));
}

QString MailResultServer(const MailJob &job, const MailResult &result) {
  const CmdBase *nsrv = job.settings.Get().GetNSRV().get();
  if (nsrv == nullptr) return QString();
  int before = 0;
  const bool popFirst = GetItemInt("BEFORE", nsrv, before) == 0 && before != 0;
  QString server;
  // The POP login comes first; only once it passed (stage 1) does the SMTP server have a turn.
  GetItemText(popFirst && result.stage == 0 ? "POPSV" : "SMTPSV", nsrv, server);
  return server;
}

MailHelperRunner *SetMailHelperRunner(MailHelperRunner *runner) {
  MailHelperRunner *previous = g_runner;
  g_runner = runner ? runner : &g_qtRunner;
  return previous == &g_qtRunner ? nullptr : previous;
}

MailHelperRunner &GetMailHelperRunner() {
  return *g_runner;
}

QString MailHelperPath() {
  return g_helperPath.isEmpty() ? ProgramFolderPath(QStringLiteral("qz800mail")) : g_helperPath;
}

QString SetMailHelperPath(const QString &path) {
  QString previous = g_helperPath;
  g_helperPath = path;
  return previous;
}

}  // namespace qz
