/*
 * Turns the network settings into a checked FtpSendRequest and sends it through the installed
 * transport, either in place with one retry (FtpUploader::UploadFile) or as an FtpUploadJob whose
 * tries run on detached threads. A try thread reports back to the thread that started the job
 * through PostToHome. It shares only an FtpTryState with the job, guarded by its mutex.
 * g_leftTries counts tries the job abandoned after kTryLimitMs that are still running, and Try
 * refuses to start another once kLeftTriesLimit of them remain. Transfer detail is thread-local,
 * so each try thread takes it right after Send and carries it in the state.
 */
#include "monitor/ftpuploader.h"

#include "common/clock.h"
#include "common/folders.h"
#include "common/jobtools.h"
#include "common/logcat.h"
#include "common/notice.h"
#include "common/privatefolder.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "common/wait.h"
#include "monitor/ftpcurl.h"
#include "monitor/mailjob.h"
#include "protocol/cmdbase.h"
#include "protocol/commands.h"

#include <QDir>

#include <atomic>
#include <mutex>
#include <thread>

namespace qz {
namespace {

// Null means no transport is installed, and GetFtpTransport then falls back to its static libcurl
// transport.
FtpTransport *g_transport = nullptr;
// LeaveTry raises it and a left try's thread lowers it. Both run under that try's mutex, so each
// abandoned try is counted once. It is atomic because the main thread and the try threads both
// touch it.
std::atomic<int> g_leftTries{0};

// CR, LF or NUL would end an FTP command early or smuggle in another one.
bool HasLineBreakOrNul(const QString &text) {
  // Checks each UTF-16 unit, so a NUL anywhere in the text is caught, not only at the end.
  for (const QChar c : text) {
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0) return true;
  }
  return false;
}

}  // namespace

// One try on its thread, as the thread and the job both see it.
struct FtpTryState {
  std::mutex mutex;
  bool ended = false;
  bool left = false;  // the job no longer waits for it
  int result = kFtpOther;
  std::int64_t endedAtMs = 0;  // on the steady clock
  QString detail;              // what the transport found (TakeFtpTransferDetail)
};

namespace {
// Thread-local, so tries running at the same time on different threads never see each other's
// detail. It can only be read on the thread whose Send set it.
thread_local QString t_transferDetail;
}  // namespace

QString TakeFtpTransferDetail() {
  // Moving it out and clearing it leaves it empty, so a second call returns an empty string.
  QString detail = std::move(t_transferDetail);
  t_transferDetail.clear();
  return detail;
}

void SetFtpTransferDetail(const QString &detail) {
  t_transferDetail = detail;
}

QString FtpResultMeaning(int result) {
  switch (result) {
    case kFtpUploaded:
    case kFtpSent:
      return QStringLiteral("uploaded");
    case kFtpCannotConnect:
      return QStringLiteral("cannot connect");
    case kFtpLoginRefused:
      return QStringLiteral("login refused");
    case kFtpTimedOut:
      return QStringLiteral("timed out or dropped");
    case kFtpLocalUnreadable:
      return QStringLiteral("the file to upload cannot be read");
    case kFtpRemoteRefused:
      return QStringLiteral("the server refused the folder or the file");
    case kFtpServerBusy:
      return QStringLiteral("the server is busy");
    case kFtpBadMode:
      return QStringLiteral("no upload of this kind exists");
    case kFtpMissingSetting:
      return QStringLiteral("a server or folder setting is missing");
    case kFtpNoTls:
      return QStringLiteral("TLS could not protect the connection");
    case kFtpUnreadableReply:
      return QStringLiteral("the server's reply could not be read");
    default:
      return QStringLiteral("failed");
  }
}

// Matches exactly -2, -4 and -7. The callers still check the try count, so no upload retries more
// than once.
bool IsRetryableFtpResult(int result) {
  return result == kFtpCannotConnect || result == kFtpTimedOut || result == kFtpServerBusy;
}

// The previous pointer is returned so ScopedFtpTransport can put it back when it goes out of
// scope.
FtpTransport *SetFtpTransport(FtpTransport *transport) {
  FtpTransport *previous = g_transport;
  g_transport = transport;
  return previous;
}

FtpTransport &GetFtpTransport() {
  if (g_transport != nullptr) return *g_transport;
  static CurlFtpTransport curl;
  return curl;
}

// Results are consumed first in, first out. With results {-2}, the first call returns -2 and every
// later call returns kFtpSent.
int RecordingFtpTransport::Send(const FtpSendRequest &request) {
  requests.push_back(request);
  callTimesMs.push_back(SteadyMilliseconds());
  if (results.empty()) return kFtpSent;
  const int result = results.front();
  results.erase(results.begin());
  return result;
}

int FtpUploader::BuildRequest(short mode, const QString &localPath, const QString &remoteName,
                              FtpSendRequest &request) const {
  // Resets the request so no field from an earlier request survives. A refused request may still
  // be partly filled.
  request = FtpSendRequest();
  const CmdBase *nsrv = settings_.GetNSRV().get();
  request.server = GetFTPSV(nsrv);
  request.user = GetFTPID(nsrv);
  request.password = GetFTPPW(nsrv);
  int port = 0;
  GetItemInt("FTPPT", nsrv, port);
  // Port 0 is allowed and means the FTP default. Anything below 0 or above 65535 counts as a
  // missing setting.
  if (request.server.isEmpty() || request.user.isEmpty() || request.password.isEmpty() ||
      port < 0 || port > 65535) {
    return kFtpMissingSetting;
  }
  if (HasLineBreakOrNul(request.server) || HasLineBreakOrNul(request.user) ||
      HasLineBreakOrNul(request.password)) {
    return kFtpMissingSetting;
  }
  request.port = port;

  if (localPath.isEmpty() || HasLineBreakOrNul(localPath)) return kFtpMissingSetting;
  request.localPath = localPath;

  QString dir;
  // Mode 0 takes the folder from CURP, mode 1 from SUCP, and any other mode is refused before the
  // folder or file name is looked at.
  if (mode == 0) {
    dir = GetDIR(settings_.GetCURP().get());
  } else if (mode == 1) {
    dir = GetDIR(settings_.GetSUCP().get());
  } else {
    return kFtpBadMode;
  }
  if (HasLineBreakOrNul(dir) || HasLineBreakOrNul(remoteName)) return kFtpMissingSetting;
  // A folder is taken from the server's root folder; an empty one means the login folder. Each
  // level and the file name stay names within their folder, so none can climb out of it.
  request.fromRoot = !dir.isEmpty();
  // Empty levels are skipped, so "/a//b/" yields "a" and "b". A dir of "/" yields no levels but
  // still sets fromRoot, which puts the file in the server's root.
  for (const QString &level : dir.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    request.folder.append(SafeFileName(level));
  }
  if (remoteName.isEmpty()) return kFtpMissingSetting;
  request.fileName = SafeFileName(remoteName);

  int passive = 0;
  // Any nonzero PASV value selects passive mode.
  GetItemInt("PASV", nsrv, passive);
  request.passive = passive != 0;
  return kFtpSent;
}

int FtpUploader::UploadFile(short mode, const QString &localPath, const QString &remoteName) {
  FtpSendRequest request;
  const int refused = BuildRequest(mode, localPath, remoteName, request);
  if (refused != kFtpSent) return refused;

  FtpTransport &transport = GetFtpTransport();
  PassFaultPoint("upload", localPath);
  int result = transport.Send(request);
  // At most one more try, after waiting 1 s with events flowing. The second result is returned
  // whatever it is.
  if (IsRetryableFtpResult(result)) {
    WaitWithMessages(1000);
    result = transport.Send(request);
  }
  // kFtpSent becomes kFtpUploaded (1), so callers can tell a finished upload apart from the
  // transport's code.
  return result == kFtpSent ? kFtpUploaded : result;
}

}  // namespace qz

namespace qz {

QString FtpFailureCause(int result, const QString &server) {
  // A timeout gets its own "no answer" line, and every other result is left to the mail's failure
  // texts.
  if (result == kFtpTimedOut) return FillResText(StrId::kDeliveryNoAnswer, {server});
  return DeliveryFailureCause(result, server);
}

int LeftFtpTries() {
  return g_leftTries.load();
}

// The job holds the only owning pointer to Run. Try threads and posted handlers hold weak ones, so
// dropping run_ ends the Run even while threads still run.
struct FtpUploadJob::Run {
  // The thread the job reports to: the one that started it.
  WorkHomeRef home;
  FtpSendRequest request;
  FtpTransport *transport = nullptr;
  Finished finished;
  // The try whose report is accepted. It is reset when the try ends or is abandoned, so a late
  // report from an older state no longer matches.
  std::shared_ptr<FtpTryState> current;
  // What the transport found of the last try that failed, for the log.
  QString detail;
  int tries = 0;
  bool running = false;
  std::unique_ptr<SteadyTimer> limit;
  std::unique_ptr<SteadyTimer> retry;
  std::unique_ptr<BackgroundWork> counted;
  std::weak_ptr<Run> self;

  void Try();
  void TryEnded(int result, std::int64_t endedAtMs);
  void LeaveTry();
  void End(int result);
};

void FtpUploadJob::Run::Try() {
  // When kLeftTriesLimit abandoned tries are still running, no thread is started. The upload ends
  // as timed out and tries stays unchanged.
  if (LeftFtpTries() >= kLeftTriesLimit) {
    detail = QStringLiteral("earlier uploads to the server still wait for an answer");
    End(kFtpTimedOut);
    return;
  }
  ++tries;
  current = std::make_shared<FtpTryState>();
  // The limit starts before the thread does, so thread start-up counts toward kTryLimitMs.
  limit->Start(kTryLimitMs);
  PassFaultPoint("upload", request.localPath);
  // The thread owns a copy of the request and shares only the state. It reaches the job only
  // through the weak pointer, so it can outlive the job.
  std::thread([transport = transport, request = request, state = current, job = self, home = home] {
    // Only a file of the user's own that no one else may write into goes out as the user's (one
    // that cannot be opened is the transport's to report).
    const OwnFileState file = CheckOwnFile(request.localPath);
    // A missing file is let through so the transport reports it as unreadable. Every other state
    // except kUsable is refused here without contacting the server.
    const bool refused = file != OwnFileState::kUsable && file != OwnFileState::kMissing;
    if (refused) {
      qCWarning(lcFtp).noquote() << "the file" << request.localPath
                                 << "is not uploaded:" << OwnFileStateText(file);
      AppendNotice(
          FillResText(StrId::kSendFileRefused,
                      {QDir::toNativeSeparators(request.localPath), OwnFileStateReason(file)}));
    }
    const int result = refused ? kFtpLocalUnreadable : transport->Send(request);
    // Taken here because the detail is thread-local and would otherwise be out of reach once the
    // thread posts its result.
    const QString detail = TakeFtpTransferDetail();
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->ended = true;
      state->result = result;
      state->detail = detail;
      state->endedAtMs = SteadyMilliseconds();
      // A try the job has left is counted in g_leftTries, and its own thread lowers the count as
      // it ends.
      if (state->left) --g_leftTries;
    }
    PostToHome(home, [state, job] {
      bool left = false;
      int r = kFtpOther;
      std::int64_t endedAt = 0;
      QString detail;
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        left = state->left;
        r = state->result;
        endedAt = state->endedAtMs;
        detail = state->detail;
      }
      // A left try's job has already ended with kFtpTimedOut, so its result is dropped.
      if (left) return;
      if (const std::shared_ptr<Run> alive = job.lock()) {
        // Ignores reports from a try that has been replaced or dropped.
        if (alive->current == state) {
          // An empty detail keeps the one from an earlier failed try.
          if (!detail.isEmpty()) alive->detail = detail;
          alive->TryEnded(r, endedAt);
        }
      }
    });
  }).detach();
}

void FtpUploadJob::Run::LeaveTry() {
  if (!current) return;
  std::lock_guard<std::mutex> lock(current->mutex);
  // An ended try is not counted. Its thread has already passed the decrement, so counting it would
  // leave g_leftTries too high for good.
  if (!current->ended && !current->left) {
    current->left = true;
    ++g_leftTries;
  }
}

void FtpUploadJob::Run::TryEnded(int result, std::int64_t endedAtMs) {
  // After End or Cancel, a late report changes nothing.
  if (!running) return;
  limit->Stop();
  current.reset();
  if (IsRetryableFtpResult(result) && tries == 1) {
    // One second after the try ended.
    retry->Start(endedAtMs + kRetryDelayMs - SteadyMilliseconds());
    return;
  }
  End(result == kFtpSent ? kFtpUploaded : result);
}

void FtpUploadJob::Run::End(int result) {
  // Cleared first, so the timers and late reports that check running do nothing from here on.
  running = false;
  limit->Stop();
  retry->Stop();
  counted.reset();
  const QString where =
      QStringLiteral("%1:%2").arg(request.server).arg(request.port != 0 ? request.port : 21);
  if (result == kFtpUploaded) {
    qCInfo(lcFtp).noquote() << "upload of" << request.fileName << "to" << where << "sent after"
                            << tries << "tries";
  } else {
    qCInfo(lcFtp).noquote() << "upload of" << request.fileName << "to" << where << "failed with"
                            << result << "after" << tries << "tries";
    qCWarning(lcFtp).noquote() << QStringLiteral("FTP upload of %1 to %2 failed (%3): %4%5")
                                      .arg(request.fileName, where)
                                      .arg(result)
                                      .arg(FtpResultMeaning(result),
                                           detail.isEmpty() ? QString() : "; " + detail);
  }
  // Moved out and cleared so a second End cannot deliver a result. Posting rather than calling
  // keeps `finished` out of Start, which calls End on a refused request.
  Finished done = std::move(finished);
  finished = nullptr;
  if (done) PostToHome(home, [done = std::move(done), result] { done(result); });
}

FtpUploadJob::FtpUploadJob() = default;

FtpUploadJob::~FtpUploadJob() {
  Cancel();
}

void FtpUploadJob::Start(const PrmNetConfig &settings, short mode, const QString &localPath,
                         const QString &remoteName, Finished finished) {
  // Any earlier upload is dropped without its `finished`.
  Cancel();
  run_ = std::make_shared<Run>();
  Run &run = *run_;
  run.self = run_;
  // Reports go back to the thread that calls Start.
  run.home = CurrentHome();
  run.running = true;
  run.counted = std::make_unique<BackgroundWork>();
  // The transport is fixed for the whole job, so installing another one affects only later jobs.
  run.transport = &GetFtpTransport();
  const std::weak_ptr<Run> weak = run_;
  // The wrapper calls `finished` only while the Run still exists, so a result posted before Cancel
  // or destruction is dropped.
  run.finished = [weak, finished = std::move(finished)](int result) {
    const std::shared_ptr<Run> alive = weak.lock();
    if (alive && finished) finished(result);
  };
  // Capturing `run` by reference relies on the timers being members of Run and going with it.
  run.limit = std::make_unique<SteadyTimer>([&run] {
    if (!run.running || !run.current) return;
    {
      std::lock_guard<std::mutex> lock(run.current->mutex);
      // Its end is on its way already.
      if (run.current->ended) return;
    }
    qCInfo(lcFtp) << "upload to" << run.request.server << "had no end within" << kTryLimitMs
                  << "ms; left to end by itself";
    run.detail = QStringLiteral("no end of the transfer within %1 s").arg(kTryLimitMs / 1000);
    // Must come before current.reset, since LeaveTry works on current.
    run.LeaveTry();
    run.current.reset();
    run.End(kFtpTimedOut);
  });
  run.retry = std::make_unique<SteadyTimer>([&run] {
    if (run.running) run.Try();
  });
  const int refused = FtpUploader(settings).BuildRequest(mode, localPath, remoteName, run.request);
  // A refused request still reaches `finished` through End's posted call, after Start returns.
  if (refused != kFtpSent) {
    run.End(refused);
    return;
  }
  run.Try();
}

void FtpUploadJob::Cancel() {
  if (!run_) return;
  if (run_->running) {
    run_->running = false;
    run_->finished = nullptr;
    // Marks a running try as left, so its posted report is dropped and its thread lowers
    // g_leftTries when it ends.
    run_->LeaveTry();
    run_->limit->Stop();
    run_->retry->Stop();
    run_->counted.reset();
  }
  run_.reset();
}

bool FtpUploadJob::Running() const {
  return run_ && run_->running;
}

bool FtpUploadJob::WaitingToRetry() const {
  // The retry timer is active only between a first retryable failure and the second try.
  return Running() && run_->retry->IsActive();
}

QString FtpUploadJob::Server() const {
  return run_ ? run_->request.server : QString();
}

}  // namespace qz
