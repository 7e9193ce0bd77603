#include "monitor/ftpuploader.h"

#include "common/clock.h"
#include "common/folders.h"
#include "common/wait.h"
#include "monitor/ftpcurl.h"
#include "protocol/cmdbase.h"
#include "protocol/commands.h"

namespace qz {
namespace {

FtpTransport *g_transport = nullptr;

// CR, LF or NUL would end an FTP command early or smuggle in another one.
bool HasLineBreakOrNul(const QString &text) {
  for (const QChar c : text) {
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0) return true;
  }
  return false;
}

}  // namespace

bool IsRetryableFtpResult(int result) {
  return result == kFtpCannotConnect || result == kFtpTimedOut || result == kFtpServerBusy;
}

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
  request = FtpSendRequest();
  const CmdBase *nsrv = settings_.GetNSRV().get();
  request.server = GetFTPSV(nsrv);
  request.user = GetFTPID(nsrv);
  request.password = GetFTPPW(nsrv);
  int port = 0;
  GetItemInt("FTPPT", nsrv, port);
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
  for (const QString &level : dir.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    request.folder.append(SafeFileName(level));
  }
  if (remoteName.isEmpty()) return kFtpMissingSetting;
  request.fileName = SafeFileName(remoteName);

  int passive = 0;
  GetItemInt("PASV", nsrv, passive);
  request.passive = passive != 0;
  return kFtpSent;
}

int FtpUploader::UploadFile(short mode, const QString &localPath, const QString &remoteName) {
  FtpSendRequest request;
  const int refused = BuildRequest(mode, localPath, remoteName, request);
  if (refused != kFtpSent) return refused;

  FtpTransport &transport = GetFtpTransport();
  int result = transport.Send(request);
  if (IsRetryableFtpResult(result)) {
    WaitWithMessages(1000);
    result = transport.Send(request);
  }
  return result == kFtpSent ? kFtpUploaded : result;
}

}  // namespace qz
