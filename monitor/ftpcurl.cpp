#include "monitor/ftpcurl.h"

#include "common/net/hostname.h"
#include "common/net/loginsecurity.h"
#include "common/net/route.h"
#include "common/privatefolder.h"
#include "common/wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QThread>
#include <QUrl>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace qz {
namespace {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct EasyCleanup {
  void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};

struct UrlCleanup {
  void operator()(CURLU *url) const { curl_url_cleanup(url); }
};

constexpr int kDefaultPort = 21;
constexpr int kImplicitTlsPort = 990;

// libcurl 7.87.0 to 7.88.x does not put TLS on a data connection that the server opens (active
// mode): after PROT P the file goes out unencrypted and the server refuses or loses it.
bool LibcurlLosesActiveDataTls() {
  const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->version_num >= 0x075700 && info->version_num < 0x080000;
}

int SecondsRoundedUp(int ms) {
  return ms <= 0 ? 1 : (ms + 999) / 1000;
}

}  // namespace

QByteArray CurlFtpTransport::ActivePort(const FtpSendRequest &request) {
  // libcurl takes the control connection's local address as text without the zone of a
  // link-local one, and then cannot listen on it. The address the route to the server goes out
  // from is that local address: given with its zone, it is listened on.
  const std::string server = UrlHostName(request.server.toStdString());
  const std::string zone = UrlHostZone(server);
  if (zone.empty()) return "-";
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(kDefaultPort);
  const std::string address = server.substr(1, server.find("%25") - 1);
  sockaddr_storage target{};
  sockaddr_storage local{};
  if (inet_pton(AF_INET6, address.c_str(), &to.sin6_addr) != 1) return "-";
  std::memcpy(&target, &to, sizeof to);
  if (!RouteSource(target, ZoneIndex(zone), local)) return "-";
  const auto *from = reinterpret_cast<const sockaddr_in6 *>(&local);
  char text[INET6_ADDRSTRLEN] = {0};
  char name[IF_NAMESIZE] = {0};
  if (inet_ntop(AF_INET6, &from->sin6_addr, text, sizeof text) == nullptr) return "-";
  if (from->sin6_scope_id == 0) return QByteArray("[") + text + "]";
  if (if_indextoname(from->sin6_scope_id, name) == nullptr) return "-";
  return QByteArray("[") + text + "%" + name + "]";
}

QByteArray CurlFtpTransport::BuildUrl(const FtpSendRequest &request, std::string *host) {
  std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url) return QByteArray();
  QByteArray path = "/";
  if (request.fromRoot) path += "%2F";
  for (const QString &level : request.folder) {
    path += QUrl::toPercentEncoding(level) + '/';
  }
  path += QUrl::toPercentEncoding(request.fileName);
  const std::string server = UrlHostName(request.server.toStdString());
  if (server.empty()) return QByteArray();
  const char *scheme = request.port == kImplicitTlsPort ? "ftps" : "ftp";
  if (curl_url_set(url.get(), CURLUPART_SCHEME, scheme, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, server.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PATH, path.constData(), 0) != CURLUE_OK) {
    return QByteArray();
  }
  if (request.port != 0) {
    const QByteArray port = QByteArray::number(request.port);
    if (curl_url_set(url.get(), CURLUPART_PORT, port.constData(), 0) != CURLUE_OK) {
      return QByteArray();
    }
  }
  char *text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, CURLU_PUNYCODE) != CURLUE_OK ||
      text == nullptr) {
    return QByteArray();
  }
  QByteArray result(text);
  curl_free(text);
  if (host != nullptr) {
    char *hostText = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &hostText, CURLU_PUNYCODE) != CURLUE_OK ||
        hostText == nullptr) {
      return QByteArray();
    }
    *host = hostText;
    curl_free(hostText);
  }
  return result;
}

int CurlFtpTransport::MapCurlResult(int curlCode, long replyCode) {
  const bool busyReply = replyCode >= 400 && replyCode <= 499;
  // Before the reply code: a refused AUTH TLS leaves its reply there.
  if (IsTlsFailure(static_cast<CURLcode>(curlCode))) return kFtpNoTls;
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK:
      return kFtpSent;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return kFtpCannotConnect;
    case CURLE_LOGIN_DENIED:
      return kFtpLoginRefused;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return kFtpTimedOut;
    case CURLE_READ_ERROR:
    case CURLE_FILE_COULDNT_READ_FILE:
      return kFtpLocalUnreadable;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
      return kFtpUnreadableReply;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_QUOTE_ERROR:
    case CURLE_REMOTE_DISK_FULL:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_FILE_EXISTS:
      return busyReply ? kFtpServerBusy : kFtpRemoteRefused;
    default:
      return busyReply ? kFtpServerBusy : kFtpOther;
  }
}

bool CurlFtpTransport::ProtectsActiveData() {
  return !LibcurlLosesActiveDataTls();
}

int CurlFtpTransport::Send(const FtpSendRequest &request) {
  // The file read is the one judged: a regular file of the user's own that no one else may
  // write into (common/privatefolder.h), opened without following a link.
  OwnFileState own = OwnFileState::kMissing;
  const int fd = OpenOwnFile(request.localPath, own);
  FilePtr file(fd >= 0 ? ::fdopen(fd, "rb") : nullptr);
  if (!file) {
    if (fd >= 0) ::close(fd);
    return kFtpLocalUnreadable;
  }
  struct stat info {};
  if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return kFtpLocalUnreadable;

  std::string host;
  const QByteArray url = BuildUrl(request, &host);
  if (url.isEmpty()) return kFtpOther;
  const int port = request.port != 0 ? request.port : kDefaultPort;
  const QByteArray user = request.user.toUtf8();
  const QByteArray password = request.password.toUtf8();

  InitCurlOnce();
  // Follows the transfer up to the handle's clean-up, which may still talk to the server.
  LoginSecurity security;
  std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
  if (!handle) return kFtpOther;
  CURL *h = handle.get();
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
  curl_easy_setopt(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
  curl_easy_setopt(h, CURLOPT_URL, url.constData());
  // The account goes as options only, never into the address.
  curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
  curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READDATA, file.get());
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
  curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
  curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_MULTICWD));
  const QByteArray activePort = ActivePort(request);
  if (!request.passive) curl_easy_setopt(h, CURLOPT_FTPPORT, activePort.constData());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connectMs));
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                   static_cast<long>(SecondsRoundedUp(timeouts_.responseMs)));
  curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(timeouts_.responseMs));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts_.stallSeconds));

  CURLcode code = CURLE_OK;
  const bool implicitTls = port == kImplicitTlsPort;
  // Where libcurl cannot protect an active data connection: TLS for the login, the file on a
  // plain data connection (PROT C).
  const bool controlOnly = !request.passive && !ProtectsActiveData();
  auto perform = [&] {
    // The name is looked up here, off the caller's thread: every upload carries a login.
    code = security.Prepare(h, host, port, true, implicitTls);
    if (code != CURLE_OK) return;
    security.CheckReplies(ReplyForm::kFtp);
    code = security.Perform(controlOnly ? CURLUSESSL_CONTROL : CURLUSESSL_ALL);
  };
  // Off the main thread (an upload job's own thread) the transfer runs right here; on the main
  // thread it runs on a thread of its own while events keep being delivered.
  if (QCoreApplication::instance() == nullptr ||
      QThread::currentThread() != QCoreApplication::instance()->thread()) {
    perform();
  } else {
    // The transfer blocks; it runs on its own thread and tells the waiting thread when it ends.
    // The end is handed over under a lock of our own, taken before the call is posted and again
    // before the waiting thread looks at it, so that a thread checker sees it ordered (Qt's own
    // queue lock is invisible to it).
    static std::mutex handOver;
    MessageWait wait;
    QObject receiver;
    std::thread worker([&] {
      perform();
      std::lock_guard<std::mutex> lock(handOver);
      QMetaObject::invokeMethod(
          &receiver,
          [&wait] {
            { std::lock_guard<std::mutex> taken(handOver); }
            wait.Finish();
          },
          Qt::QueuedConnection);
    });
    wait.Wait(-1);
    worker.join();
  }
  long replyCode = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &replyCode);
  if (code != CURLE_OK) {
    // For the log: libcurl's code and what it means, and the server's last reply code.
    QString detail = QStringLiteral("libcurl %1: %2")
                         .arg(static_cast<int>(code))
                         .arg(QString::fromUtf8(curl_easy_strerror(code)));
    if (replyCode != 0) detail += QStringLiteral(", server reply %1").arg(replyCode);
    SetFtpTransferDetail(detail);
  }
  return MapCurlResult(code, replyCode);
}

}  // namespace qz
