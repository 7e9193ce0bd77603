#pragma once
// Delivery of one file to the FTP server of the network settings, through a replaceable transport.

#include "model/netconfig.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qz {

// UploadFile results of its own; every other result is a transport code below.
constexpr int kFtpUploaded = 1;
constexpr int kFtpBadMode = -8;
constexpr int kFtpMissingSetting = -9;

// Transport results. -2, -4 and -7 are worth one more try.
constexpr int kFtpSent = 0;
constexpr int kFtpOther = -1;
constexpr int kFtpCannotConnect = -2;
constexpr int kFtpLoginRefused = -3;
constexpr int kFtpTimedOut = -4;
constexpr int kFtpLocalUnreadable = -5;
constexpr int kFtpRemoteRefused = -6;
constexpr int kFtpServerBusy = -7;
// TLS could not protect the login: the server is outside the local network and offers no TLS or
// refuses it, or the handshake, the certificate or the host name failed. The same number as the
// mail's kMailResultNoTls.
constexpr int kFtpNoTls = -14;
// The server sent what is no reply: a line without its reply code, a line that never ends, or a
// flood of lines. The same number as the mail's kMailResultUnreadableReply.
constexpr int kFtpUnreadableReply = -15;

// True for the transport results after which the upload tries once more.
bool IsRetryableFtpResult(int result);

// One transfer as the uploader hands it to the transport. Texts are checked already: no field
// holds CR, LF or NUL, and no folder level or file name can leave its folder.
struct FtpSendRequest {
  QString server;
  int port = 0;  // 0: the FTP default
  QString user;
  QString password;
  bool passive = false;
  QString localPath;
  // Folder levels below the server's root folder, top first. With `fromRoot` false the file goes
  // to the login folder and `folder` is empty.
  bool fromRoot = false;
  QStringList folder;
  QString fileName;
};

// Sends one file. Implementations create the missing folder levels one by one, keep the
// caller's events flowing while they work, and return one of the transport results.
class FtpTransport {
 public:
  virtual ~FtpTransport() = default;
  virtual int Send(const FtpSendRequest &request) = 0;
};

// Installs `transport` (not owned; null restores the libcurl transport) and returns the one
// installed before (null for the default).
FtpTransport *SetFtpTransport(FtpTransport *transport);
FtpTransport &GetFtpTransport();

class ScopedFtpTransport {
 public:
  explicit ScopedFtpTransport(FtpTransport *transport) : previous_(SetFtpTransport(transport)) {}
  ~ScopedFtpTransport() { SetFtpTransport(previous_); }
  ScopedFtpTransport(const ScopedFtpTransport &) = delete;
  ScopedFtpTransport &operator=(const ScopedFtpTransport &) = delete;

 private:
  FtpTransport *previous_;
};

// Keeps every request with the steady clock reading of its call and answers with queued results
// (then with kFtpSent).
class RecordingFtpTransport : public FtpTransport {
 public:
  int Send(const FtpSendRequest &request) override;

  std::vector<FtpSendRequest> requests;
  std::vector<std::int64_t> callTimesMs;
  std::vector<int> results;  // taken from the front, one per call
};

// What the last failed Send of the calling thread found of its transfer (libcurl's code and what
// it means, the server's reply code), for the log; empty when the transport said nothing. Taken
// once. A transport sets it with SetFtpTransferDetail on the thread of its Send.
QString TakeFtpTransferDetail();
void SetFtpTransferDetail(const QString &detail);

// What an upload's result means, for the log ("cannot connect", "login refused", ...).
QString FtpResultMeaning(int result);

// The message-window line that says why an upload with this result did not go out, naming
// `server`: the TLS cause or that the server's reply could not be read (DeliveryFailureCause)
// or, for a transfer that timed out, that the server did not answer; empty for every other
// result.
QString FtpFailureCause(int result, const QString &server);

// One upload: a copy of the network settings, from which the server, the account and the
// transfer mode (NSRV) and the remote folder (CURP for mode 0, SUCP for mode 1) are taken.
class FtpUploader {
 public:
  explicit FtpUploader(const PrmNetConfig &settings) : settings_(settings) {}

  // Mode 0 sends the current-values file, mode 1 a downloaded data file. Returns kFtpUploaded,
  // kFtpBadMode, kFtpMissingSetting (a setting or path missing or unusable; nothing is sent) or
  // the transport result of the last try. Results -2, -4 and -7 are tried once more after 1 s,
  // waiting with the caller's events flowing. (The program uploads with FtpUploadJob.)
  int UploadFile(short mode, const QString &localPath, const QString &remoteName);

  // The request UploadFile would send, or the refusal code (kFtpBadMode, kFtpMissingSetting).
  int BuildRequest(short mode, const QString &localPath, const QString &remoteName,
                   FtpSendRequest &request) const;

 private:
  PrmNetConfig settings_;
};

// One upload as a job beside the patrol: UploadFile's steps and results, but Start returns at once
// and `finished` receives the result later on the main thread (never from within Start). Each
// try runs on a thread of its own; a try that has not ended after kTryLimitMs on the steady
// clock (a name look-up or a server that never answers) counts as timed out (kFtpTimedOut) and
// is left to end by itself, without a second try. Results -2, -4 and -7 of the transport are
// tried once more 1 s later. Cancel (and the destructor) drop the job: no `finished` follows.
// Main thread only.
class FtpUploadJob {
 public:
  using Finished = std::function<void(int result)>;
  static constexpr std::int64_t kTryLimitMs = 60000;
  static constexpr std::int64_t kRetryDelayMs = 1000;
  // Tries left to end by themselves at the same time; beyond them an upload times out at once.
  static constexpr int kLeftTriesLimit = 4;

  FtpUploadJob();
  ~FtpUploadJob();
  FtpUploadJob(const FtpUploadJob &) = delete;
  FtpUploadJob &operator=(const FtpUploadJob &) = delete;

  void Start(const PrmNetConfig &settings, short mode, const QString &localPath,
             const QString &remoteName, Finished finished);
  void Cancel();
  bool Running() const;
  // Between a first try that failed so that it is tried again and that second try.
  bool WaitingToRetry() const;
  // The server of the upload (empty before Start).
  QString Server() const;

 private:
  struct Run;
  std::shared_ptr<Run> run_;
};

// How many tries are still running on threads left to end by themselves.
int LeftFtpTries();

}  // namespace qz
