// qz800mail: the program's mail helper. Sends one mail through SMTP with libcurl.
//
//   qz800mail PARAMFILE BODYFILE RESULTFILE ATTACHLIST 0
//
// What it is given (the parameter file, the passwords on the standard input, the body and the
// attachment list) and what it writes (the result file, its codes) is described in
// docs/mail-helper.md, since a site may put another helper in its place.

#include "common/mailwaits.h"
#include "common/net/hostname.h"
#include "common/net/loginsecurity.h"
#include "common/net/route.h"
#include "common/net/tlsmemory.h"
#include "common/privatefolder.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "tools/qz800mail/greeting.h"
#include "tools/qz800mail/mailmessage.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <curl/curl.h>
#include <libxml/xmlreader.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long the helper waits (RFC 5321, 4.5.3.2): for the connection to a server, for each reply
// to a command (the greeting included), and for the reply to the final dot of the mail, which a
// server that scans the mail's content may give late (common/mailwaits.h).
constexpr long kConnectTimeoutMs = static_cast<long>(qz::kMailConnectWaitMs);
// Once the server has taken the mail, its answer to QUIT is waited for this long.
constexpr long kGoodbyeWaitMs = 5000;
// The whole run, above those: a server that answers every reply just within its wait is cut
// here. The program waits a minute longer than this for the helper.
constexpr long kRunLimitMs = static_cast<long>(qz::kMailHelperRunLimitMs);
// How long the helper's own cut of its connection is given before it ends at once.
constexpr long kCutGraceMs = 3000;
// The program's parameter files hold a few settings; anything far larger is something else.
constexpr qint64 kParamFileMaxBytes = 1024 * 1024;

// Exit statuses.
constexpr int kExitSent = 0;
constexpr int kExitNotSent = 1;
constexpr int kExitNoResultFile = 2;

enum HelperCode : int {
  kParamUnreadable = -101,
  kMissingSetting = -102,
  kHeaderInjection = -103,
  kFileUnreadable = -104,
  kPopRefused = -105,
  kTlsUnavailable = -106,
  kNoReply = -107,          // a reply to a command did not come within its wait
  kNoFinalDotReply = -108,  // the reply to the final dot did not come within its wait
  kProgramGone = -109,      // the program that started the helper has ended
  kUnreadableReply = -110,  // the server sent what is no reply (garbage, an endless line, a flood)
};

int CurlErrorCode(CURLcode result) {
  return -1000 - static_cast<int>(result);
}

// Overwrites a secret before its memory is released.
void Wipe(std::string &secret) {
  volatile char *p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

struct Params {
  std::map<std::string, std::string> values;  // "SECTION|key" -> UTF-8 text

  std::string Get(const char *section, const char *key = "key1") const {
    const auto it = values.find(std::string(section) + "|" + key);
    return it == values.end() ? std::string() : it->second;
  }
};

// The value of a secret entry; the entry itself is wiped and removed.
std::string TakeSecret(Params &params, const char *section) {
  const auto it = params.values.find(std::string(section) + "|key1");
  if (it == params.values.end()) return std::string();
  std::string secret = it->second;
  Wipe(it->second);
  params.values.erase(it);
  return secret;
}

// Reads the passwords handed over on the standard input into `params`.
void ReadSecretsFromInput(Params &params) {
  if (::isatty(STDIN_FILENO)) return;
  std::string input;
  char buffer[4096];
  for (;;) {
    // The program writes its lines at once and closes the pipe; an input on which nothing comes
    // (a pipe nobody writes to) is given up after a moment.
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, input.empty() ? 3000 : 5000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.append(buffer, static_cast<std::size_t>(n));
    if (input.size() > 65536) break;
  }
  std::memset(buffer, 0, sizeof buffer);
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(at, end - at);
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) {
      const std::string section = line.substr(0, tab);
      // The program's memory of the servers that offered TLS failed: no plain login goes out.
      if (section == "TLSMEMORY" && line.substr(tab + 1) == "failed") qz::SetTlsMemoryFailed();
      if (section == "POPPW" || section == "AUTHPW") {
        QByteArray value =
            QByteArray::fromPercentEncoding(QByteArray::fromStdString(line.substr(tab + 1)));
        std::string &slot = params.values[section + "|key1"];
        Wipe(slot);
        slot.assign(value.constData(), static_cast<std::size_t>(value.size()));
        value.fill('\0');
      }
    }
    at = end + 1;
  }
  Wipe(input);
}

void IgnoreXmlError(void *, const char *, ...) {}

// Whether the XML declaration at the start of the document names Shift_JIS (by any of its
// names): the program writes such a file with the CP932 table.
bool DeclaresShiftJis(const QByteArray &document) {
  if (!document.startsWith("<?xml")) return false;
  const QByteArray declaration = document.left(document.indexOf("?>"));
  const qsizetype at = declaration.indexOf("encoding");
  if (at < 0) return false;
  qsizetype quote = at + 8;
  while (quote < declaration.size() && declaration[quote] != '"' && declaration[quote] != '\'')
    ++quote;
  if (quote >= declaration.size()) return false;
  const qsizetype end = declaration.indexOf(declaration[quote], quote + 1);
  if (end < 0) return false;
  const QByteArray name = declaration.mid(quote + 1, end - quote - 1).toLower();
  for (const char *sjis : {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji", "csshiftjis",
                           "windows-31j", "cp932"})
    if (name == sjis) return true;
  return false;
}

// The parameter file as the helper opened it: its folder and the file itself, each opened once,
// so that what is read, and what is deleted, is that file whatever is put in its place.
struct ParamFile {
  int folder = -1;
  int fd = -1;
  std::string name;
  struct stat st {};

  ParamFile() = default;
  ParamFile(const ParamFile &) = delete;
  ParamFile &operator=(const ParamFile &) = delete;
  ~ParamFile() {
    if (fd >= 0) ::close(fd);
    if (folder >= 0) ::close(folder);
  }
};

// Opens the parameter file without following a link in its place, and takes it only when it is
// a regular file of the user's own, with no other name, that no group or other user may write:
// the program makes it so, and another user cannot make one (nor swap theirs in, naming their
// own server, to take the passwords that come on the standard input). On failure `why` says
// what the file is.
bool OpenParamFile(const QString &path, ParamFile &file, std::string &why) {
  const QFileInfo info(path);
  const QByteArray folder = QFile::encodeName(info.absolutePath());
  file.name = QFile::encodeName(info.fileName()).toStdString();
  file.folder = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file.folder < 0) {
    why = errno == ENOENT ? "no such file" : std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  // O_NONBLOCK: a FIFO in its place must not hold the helper up.
  file.fd =
      ::openat(file.folder, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file.fd < 0) {
    const int error = errno;
    struct stat st {};
    const bool there = ::fstatat(file.folder, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there) {
      why = "no such file";
    } else if (S_ISLNK(st.st_mode)) {
      why = "a symbolic link, not a file of the user's own";
    } else if (S_ISDIR(st.st_mode)) {
      why = "a folder, not a file";
    } else {
      why = std::string("cannot be read: ") + std::strerror(error);
    }
    return false;
  }
  if (::fstat(file.fd, &file.st) != 0) {
    why = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(file.st.st_mode)) {
    why = "a folder, not a file";
    return false;
  }
  // A FIFO or a device would block the read or never end it.
  if (!S_ISREG(file.st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  if (file.st.st_uid != ::geteuid()) {
    why = "it belongs to another user, not to the user who sends";
    return false;
  }
  if ((file.st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "other users may write into it";
    return false;
  }
  if (file.st.st_nlink != 1) {
    why = "it has other names (hard links)";
    return false;
  }
  if (file.st.st_size == 0) {
    why = "an empty file";
    return false;
  }
  if (file.st.st_size > kParamFileMaxBytes) {
    why = "too large for a mail parameter file";
    return false;
  }
  return true;
}

// Reads the whole file, at most kParamFileMaxBytes; false with `why` on a read error or a file
// that grew past the limit.
bool ReadParamBytes(const ParamFile &file, QByteArray &out, std::string &why) {
  out.clear();
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd in{file.fd, POLLIN, 0};
      ::poll(&in, 1, 1000);
      continue;
    }
    if (n < 0) {
      why = std::string("cannot be read: ") + std::strerror(errno);
      std::memset(buffer, 0, sizeof buffer);
      out.fill('\0');
      return false;
    }
    if (n == 0) break;
    out.append(buffer, n);
    if (out.size() > kParamFileMaxBytes) {
      why = "too large for a mail parameter file";
      std::memset(buffer, 0, sizeof buffer);
      out.fill('\0');
      return false;
    }
  }
  std::memset(buffer, 0, sizeof buffer);
  return true;
}

// Deletes the parameter file the helper read: only while its name still names that file, and
// only in a folder where nobody else can put another file in its place meanwhile (the user's
// own with no group or other write, or one with the sticky bit). Else `why` says why it stays.
bool DeleteParamFile(const ParamFile &file, std::string &why) {
  struct stat folder {};
  if (::fstat(file.folder, &folder) != 0) {
    why = std::string("cannot delete the parameter file: ") + std::strerror(errno);
    return false;
  }
  const bool settled =
      (folder.st_uid == ::geteuid() && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) ||
      (folder.st_mode & S_ISVTX) != 0;
  if (!settled) {
    why = "not deleted: other users may write into its folder";
    return false;
  }
  struct stat named {};
  if (::fstatat(file.folder, file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != file.st.st_dev || named.st_ino != file.st.st_ino) {
    why = "not deleted: another file has taken its name";
    return false;
  }
  if (::unlinkat(file.folder, file.name.c_str(), 0) != 0) {
    why = std::string("cannot delete the parameter file: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Reads the entries of the parameter file: element local name, namespace URI and text. On
// failure `why` says what is wrong with the file.
bool ReadParams(const ParamFile &file, Params &out, std::string &why) {
  xmlSetGenericErrorFunc(nullptr, IgnoreXmlError);
  QByteArray document;
  const bool readWhole = ReadParamBytes(file, document, why);
  const bool cp932 = DeclaresShiftJis(document);
  xmlTextReaderPtr reader =
      readWhole ? xmlReaderForMemory(document.constData(), static_cast<int>(document.size()),
                                     nullptr, cp932 ? "CP932" : nullptr,
                                     XML_PARSE_NONET | (cp932 ? XML_PARSE_IGNORE_ENC : 0))
                : nullptr;
  if (reader == nullptr) {
    document.fill('\0');
    if (why.empty()) why = "not an XML document";
    return false;
  }
  int result = 0;
  bool rootSeen = false;
  while ((result = xmlTextReaderRead(reader)) == 1) {
    if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) continue;
    const int depth = xmlTextReaderDepth(reader);
    const xmlChar *local = xmlTextReaderConstLocalName(reader);
    if (depth == 0) {
      rootSeen =
          local != nullptr && std::strcmp(reinterpret_cast<const char *>(local), "IniFile") == 0;
      continue;
    }
    if (depth != 1 || local == nullptr) continue;
    const xmlChar *ns = xmlTextReaderConstNamespaceUri(reader);
    xmlChar *text = xmlTextReaderReadString(reader);
    std::string key = std::string(reinterpret_cast<const char *>(local)) + "|" +
                      (ns ? reinterpret_cast<const char *>(ns) : "");
    out.values[key] = text ? reinterpret_cast<const char *>(text) : "";
    if (text) {
      std::memset(text, 0, std::strlen(reinterpret_cast<char *>(text)));
      xmlFree(text);
    }
  }
  xmlFreeTextReader(reader);
  document.fill('\0');
  if (result == 0 && rootSeen) return true;
  why = result != 0 ? "not a well-formed XML document"
                    : "not a mail parameter file (its root element is not IniFile)";
  return false;
}

// The text of an ANSI file as UTF-8; false when it cannot be read.
bool ReadAnsiFile(const QString &path, std::string &out) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return false;
  out = qz::NarrowToCString(std::string_view(bytes.constData(), bytes.size())).toStdString();
  return true;
}

bool ReadAttachments(const QString &listPath, std::vector<qz::mail::Attachment> &out) {
  if (listPath.isEmpty()) return true;
  std::string list;
  if (!ReadAnsiFile(listPath, list)) return false;
  const QStringList lines = QString::fromStdString(list).split(QLatin1Char('\n'));
  for (QString line : lines) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (line.isEmpty()) continue;
    // Only a file of the user's own that no one else may write into goes out as the user's, and
    // the file judged is the one read: another user's put in its place meanwhile is not.
    qz::OwnFileState state = qz::OwnFileState::kMissing;
    const int fd = qz::OpenOwnFile(line, state);
    if (fd < 0) {
      std::fprintf(stderr, "qz800mail: %s: not attached: %s\n", qUtf8Printable(line),
                   qz::OwnFileStateText(state));
      return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      return false;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) return false;
    out.push_back({QFileInfo(line).fileName().toStdString(), data.toStdString()});
  }
  return true;
}

// What the servers said, from their reply lines only (the commands would hold the login).
struct Trace {
  // The last reply before the helper said goodbye: on a failure, the one that refused.
  std::string lastLine;
  bool smtpAuthAccepted = false;
  // Told of every reply line (the helper's watch over its waits).
  std::function<void(std::string_view)> onReply;

  qz::ReplyListener Listener() {
    return [this](std::string_view line, bool afterQuit) {
      if (!afterQuit) lastLine = std::string(line);
      if (line.substr(0, 3) == "235") smtpAuthAccepted = true;
      if (onReply) onReply(line);
    };
  }
};

struct Upload {
  const std::string *data;
  std::size_t offset = 0;
  // Called once the whole mail has been handed over.
  std::function<void()> onEnd;
};

size_t OnRead(char *buffer, size_t size, size_t count, void *user) {
  auto *upload = static_cast<Upload *>(user);
  const std::size_t n = std::min(size * count, upload->data->size() - upload->offset);
  std::memcpy(buffer, upload->data->data() + upload->offset, n);
  upload->offset += n;
  // libcurl asks for no more than the size it was given: the last bytes are the end.
  if (upload->offset == upload->data->size() && upload->onEnd) upload->onEnd();
  return n;
}

size_t OnWriteDiscard(char *, size_t size, size_t count, void *) {
  return size * count;
}

// Scheme, host and port as a URL, built by libcurl so the host cannot smuggle in a path or a
// login; `asciiHost` receives the host as the URL carries it (an international name in its
// ASCII form, an IPv6 address in brackets). Empty when the host is not acceptable. The path of
// an SMTP address is the name the helper greets the server with (EHLO): `greeting`, encoded.
std::string ServerUrl(const char *scheme, const std::string &host, int port, std::string &asciiHost,
                      const std::string &greeting = std::string()) {
  asciiHost.clear();
  const std::string name = qz::UrlHostName(host);
  if (name.empty()) return {};
  CURLU *url = curl_url();
  std::string out;
  const QByteArray path = "/" + QUrl::toPercentEncoding(QString::fromStdString(greeting));
  if (url != nullptr && curl_url_set(url, CURLUPART_SCHEME, scheme, 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_HOST, name.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_PORT, std::to_string(port).c_str(), 0) == CURLUE_OK &&
      (greeting.empty() || curl_url_set(url, CURLUPART_PATH, path.constData(), 0) == CURLUE_OK)) {
    char *text = nullptr;
    char *hostText = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &text, CURLU_PUNYCODE) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &hostText, CURLU_PUNYCODE) == CURLUE_OK) {
      out = text;
      asciiHost = hostText;
    }
    curl_free(text);
    curl_free(hostText);
  }
  curl_url_cleanup(url);
  if (asciiHost.empty()) out.clear();
  return out;
}

long RemainingMs(Clock::time_point start) {
  const auto used =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return std::max<long>(1, kRunLimitMs - static_cast<long>(used));
}

// libcurl's own limits of a connection, behind the helper's watch (RunWatch): the rest of the
// whole run, and a reply wait above the longest the watch allows (libcurl's own is 120 s, too
// short for the final dot; its connection limit takes in the greeting and the login, which the
// watch waits for reply by reply).
void TimeLimits(CURL *curl, Clock::time_point start, long longestReplyMs) {
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, RemainingMs(start));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, RemainingMs(start));
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, longestReplyMs / 1000 + 10);
}

// The code of a server setting that gave no URL: missing when it is empty, else a name that
// cannot stand in an address.
int UnusableServerCode(const std::string &server) {
  return server.empty() ? kMissingSetting : CurlErrorCode(CURLE_URL_MALFORMAT);
}

int FailureCode(CURLcode result, CURL *curl) {
  // Before the reply code: a refused STARTTLS leaves its 454 there.
  if (qz::IsTlsFailure(result)) return kTlsUnavailable;
  long reply = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
  if (reply >= 400) return static_cast<int>(reply);
  return CurlErrorCode(result);
}

// ---------------------------------------------------------------------------------------------
// The helper's own watch over its run: each reply is waited for as long as its kind allows, the
// whole run is bounded, and a helper whose program has gone (killed) ends by itself. Where a wait
// runs out, the helper cuts its connections (what libcurl waits on then fails at once) and, should
// that not end the run, writes its result and ends.

long Elapsed(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Closes every socket the helper inherited: those are the program's connections (left open across
// the start), and the watch's cut of the helper's own connections must never reach one of them,
// nor may the helper hold one open after the program has closed it. Other descriptors (those a
// runtime keeps) are left as they are.
void CloseInheritedSockets() {
  std::vector<int> sockets;
  DIR *dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (const dirent *entry = ::readdir(dir)) {
    char *end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == ::dirfd(dir)) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode))
      sockets.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  for (const int fd : sockets) ::close(fd);
}

// Every socket the process has open (those of libcurl's connections).
std::vector<int> OpenSockets() {
  std::vector<int> out;
  DIR *dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  while (const dirent *entry = ::readdir(dir)) {
    char *end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == ::dirfd(dir)) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode))
      out.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  return out;
}

// Cuts every connection of the process: what libcurl waits on then fails at once.
void CutSockets() {
  for (const int fd : OpenSockets()) ::shutdown(fd, SHUT_RDWR);
}

bool AnySocketConnected() {
  for (const int fd : OpenSockets()) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    int type = 0;
    socklen_t typeSize = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) == 0 && type == SOCK_STREAM &&
        ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) == 0 &&
        (peer.ss_family == AF_INET || peer.ss_family == AF_INET6))
      return true;
  }
  return false;
}

class RunWatch {
 public:
  enum class Phase {
    kLookingUp,   // the server's name looked up (waited for as a reply)
    kConnecting,  // the connection, until the socket is connected
    kReply,       // waiting for a reply (the greeting, a command's)
    kUpload,      // sending the mail itself
    kFinalDot,    // waiting for the reply to the final dot
    kGoodbye,     // the mail was taken; the session ends
  };

  RunWatch()
      : start_(Clock::now()),
        replyWaitMs_(static_cast<long>(qz::MailReplyWaitMs())),
        finalDotWaitMs_(static_cast<long>(qz::MailFinalDotWaitMs())),
        parent_(::getppid()),
        since_(start_) {}

  long ReplyWaitMs() const { return replyWaitMs_; }
  long FinalDotWaitMs() const { return finalDotWaitMs_; }
  Clock::time_point Start() const { return start_; }

  // `onGiveUp` writes the result (with the reason) should the run not end after the cut.
  void Begin(std::function<void(int reason)> onGiveUp) {
    onGiveUp_ = std::move(onGiveUp);
    thread_ = std::thread([this] { Run(); });
  }
  void Finish() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The server's name is looked up; a new connection is made.
  void LookingUp() { Set(Phase::kLookingUp); }
  void Connecting() { Set(Phase::kConnecting); }
  // A reply line came (`line` its text).
  void Reply(std::string_view line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    since_ = Clock::now();
    const bool last = line.size() < 4 || line[3] != '-';
    if (phase_ == Phase::kConnecting || phase_ == Phase::kLookingUp) phase_ = Phase::kReply;
    if (phase_ == Phase::kGoodbye || !last) return;
    if (phase_ == Phase::kFinalDot) {
      if (!line.empty() && line[0] == '2') {
        accepted_ = true;
        phase_ = Phase::kGoodbye;
      } else {
        phase_ = Phase::kReply;
      }
      return;
    }
    phase_ = line.substr(0, 3) == "354" ? Phase::kUpload : Phase::kReply;
  }
  // The whole mail has been handed to libcurl: the final dot follows.
  void MailSent() { Set(Phase::kFinalDot); }

  // Whether the server's reply to the final dot took the mail.
  bool Accepted() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
  }
  // Why the watch ended the run (0: it did not).
  int Reason() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return reason_;
  }

 private:
  void Set(Phase phase) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ == Phase::kGoodbye) return;
    phase_ = phase;
    since_ = Clock::now();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    Clock::time_point cutAt{};
    while (!done_) {
      changed_.wait_for(lock, std::chrono::milliseconds(100));
      if (done_) break;
      if (reason_ != 0 || cut_) {
        if (Elapsed(cutAt) < kCutGraceMs) continue;
        // The run did not end with its connections (a name look-up that never answers).
        const int reason = reason_;
        lock.unlock();
        if (onGiveUp_) onGiveUp_(reason);
        std::_Exit(kExitNotSent);
      }
      const long waited = Elapsed(since_);
      int reason = 0;
      if (::getppid() != parent_) {
        reason = kProgramGone;
      } else if (Elapsed(start_) >= kRunLimitMs) {
        reason = CurlErrorCode(CURLE_OPERATION_TIMEDOUT);
      } else {
        switch (phase_) {
          case Phase::kLookingUp:
            if (waited >= replyWaitMs_) reason = CurlErrorCode(CURLE_OPERATION_TIMEDOUT);
            break;
          case Phase::kConnecting:
            // The look-up and the connection; then the greeting is a reply.
            if (waited >= kConnectTimeoutMs) {
              lock.unlock();
              const bool connected = AnySocketConnected();
              lock.lock();
              if (!connected) {
                reason = CurlErrorCode(CURLE_OPERATION_TIMEDOUT);
              } else if (phase_ == Phase::kConnecting) {
                phase_ = Phase::kReply;
              }
            }
            break;
          case Phase::kReply:
            if (waited >= replyWaitMs_) reason = kNoReply;
            break;
          case Phase::kUpload:
            break;
          case Phase::kFinalDot:
            if (waited >= finalDotWaitMs_) reason = kNoFinalDotReply;
            break;
          case Phase::kGoodbye:
            // The mail is the server's: its goodbye is not waited for long.
            if (waited >= kGoodbyeWaitMs) {
              cut_ = true;
              std::fprintf(stderr,
                           "qz800mail: the server took the mail and gave no answer to QUIT "
                           "within %ld s: the connection is cut\n",
                           kGoodbyeWaitMs / 1000);
            }
            break;
        }
      }
      if (reason == 0 && !cut_) continue;
      reason_ = reason;
      cutAt = Clock::now();
      lock.unlock();
      CutSockets();
      lock.lock();
    }
  }

  const Clock::time_point start_;
  const long replyWaitMs_;
  const long finalDotWaitMs_;
  const pid_t parent_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  std::function<void(int)> onGiveUp_;
  Phase phase_ = Phase::kLookingUp;
  Clock::time_point since_;
  bool accepted_ = false;
  bool cut_ = false;
  bool done_ = false;
  int reason_ = 0;
};

// POP before SMTP: logs in (and lists the mailbox) once. 0 when the login passed.
int PopLogin(const Params &p, std::string password, Trace &trace, RunWatch &watch) {
  const Clock::time_point start = watch.Start();
  const long longest = std::max(watch.ReplyWaitMs(), watch.FinalDotWaitMs());
  watch.LookingUp();
  const int configured = std::atoi(p.Get("POPPT").c_str());
  const int port = configured > 0 && configured <= 65535 ? configured : 110;
  std::string host;
  const std::string url = ServerUrl(port == 995 ? "pop3s" : "pop3", p.Get("POP3"), port, host);
  if (url.empty()) {
    Wipe(password);
    return UnusableServerCode(p.Get("POP3"));
  }
  CURL *curl = curl_easy_init();
  if (curl == nullptr) {
    Wipe(password);
    return CurlErrorCode(CURLE_FAILED_INIT);
  }
  // The name is looked up first, so that the time left for the transfer is reckoned after it.
  qz::LoginSecurity security;
  const CURLcode prepared = security.Prepare(curl, host, port, true, port == 995, trace.Listener());
  watch.Connecting();
  if (prepared != CURLE_OK) {
    curl_easy_cleanup(curl);
    Wipe(password);
    return CurlErrorCode(prepared);
  }
  TimeLimits(curl, start, longest);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "pop3,pop3s");
  const std::string user = p.Get("USERNAME");
  curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnWriteDiscard);
  const CURLcode result = security.Perform(CURLUSESSL_ALL, [&] {
    watch.Connecting();
    TimeLimits(curl, start, longest);
  });
  int code = 0;
  if (result != CURLE_OK && watch.Reason() == kProgramGone) {
    code = kProgramGone;
  } else if (result != CURLE_OK && security.ReplyUnreadable()) {
    code = kUnreadableReply;
  } else if (result != CURLE_OK && watch.Reason() != 0) {
    code = watch.Reason();
  } else if (result == CURLE_LOGIN_DENIED) {
    code = kPopRefused;
  } else if (qz::IsTlsFailure(result)) {
    code = kTlsUnavailable;
  } else if (result != CURLE_OK) {
    code = CurlErrorCode(result);
  }
  curl_easy_cleanup(curl);
  Wipe(password);
  return code;
}

// Where the mail's connection may go and the name it greets the server with (EHLO).
struct GreetingRoute {
  std::string name;
  std::vector<sockaddr_storage> addresses;
};

// The host's fully qualified name (`domain`) for every address of the server; for a host that
// has none, the address literal of each local address the server's addresses are reached from
// (the system's route, `scope` the zone of a link-local server address), each with those
// addresses, in the order of the addresses. Empty when no address has a route.
std::vector<GreetingRoute> GreetingRoutes(const std::string &domain,
                                          const std::vector<sockaddr_storage> &addresses,
                                          unsigned scope) {
  if (!domain.empty()) return {{domain, addresses}};
  std::vector<GreetingRoute> routes;
  for (const sockaddr_storage &address : addresses) {
    sockaddr_storage local{};
    if (!qz::RouteSource(address, scope, local)) continue;
    const std::string literal = qz::mail::AddressLiteral(local);
    if (literal.empty()) continue;
    const auto same = std::find_if(routes.begin(), routes.end(),
                                   [&](const GreetingRoute &r) { return r.name == literal; });
    if (same == routes.end()) {
      routes.push_back({literal, {address}});
    } else {
      same->addresses.push_back(address);
    }
  }
  return routes;
}

// Sends the mail; `settled` gets the outcome (the code, 0 when the server took the mail, and
// whether the SMTP login passed) as soon as it is known, before the session is closed.
int SendSmtp(const Params &p, const qz::mail::Message &message, std::string password, Trace &trace,
             bool &authPassed, RunWatch &watch,
             const std::function<void(int code, bool authPassed)> &settled) {
  authPassed = false;
  const Clock::time_point start = watch.Start();
  const long longest = std::max(watch.ReplyWaitMs(), watch.FinalDotWaitMs());
  watch.LookingUp();
  const int configured = std::atoi(p.Get("SMTPPORTNUM").c_str());
  const int port = configured > 0 && configured <= 65535 ? configured : 25;
  const char *scheme = port == 465 ? "smtps" : "smtp";
  std::string host;
  if (ServerUrl(scheme, p.Get("SMTP"), port, host).empty()) {
    Wipe(password);
    return UnusableServerCode(p.Get("SMTP"));
  }
  // The name the server is greeted with, when the host has one, looked up with the server's.
  const std::string domain = qz::mail::HostDomainName();

  char date[64] = {0};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S %z", &local);
  const std::string messageId =
      QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "@qz800mail";
  const std::string text = qz::mail::BuildMessage(message, date, messageId);
  Upload upload{&text, 0, [&watch] { watch.MailSent(); }};

  CURL *curl = curl_easy_init();
  if (curl == nullptr) {
    Wipe(password);
    return CurlErrorCode(CURLE_FAILED_INIT);
  }
  const bool auth = p.Get("SMTPAUTHFLAG") == "1";
  // The name is looked up first, so that the time left for the transfer is reckoned after it.
  qz::LoginSecurity security;
  const CURLcode prepared = security.Prepare(curl, host, port, auth, port == 465, trace.Listener());
  watch.Connecting();
  // A host without a name of its own greets with the local end of the connection: the
  // connection goes out from the local address it names, from the next one only when none of
  // its server addresses could be reached.
  const std::vector<GreetingRoute> routes =
      prepared == CURLE_OK
          ? GreetingRoutes(domain, security.Addresses(),
                           qz::ZoneIndex(qz::UrlHostZone(qz::UrlHostName(p.Get("SMTP")))))
          : std::vector<GreetingRoute>();
  if (prepared != CURLE_OK || routes.empty()) {
    curl_easy_cleanup(curl);
    Wipe(password);
    return CurlErrorCode(prepared != CURLE_OK ? prepared : CURLE_COULDNT_CONNECT);
  }
  TimeLimits(curl, start, longest);
  security.CheckReplies(qz::ReplyForm::kSmtp);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  const std::string user = p.Get("USERNAME_SMTP");
  if (auth) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  }
  const std::string from = "<" + message.from + ">";
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_slist *recipients = curl_slist_append(nullptr, ("<" + message.to + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));

  const auto restart = [&] {
    upload.offset = 0;
    watch.Connecting();
    TimeLimits(curl, start, longest);
  };
  CURLcode result = CURLE_COULDNT_CONNECT;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const std::string url = ServerUrl(scheme, p.Get("SMTP"), port, host, routes[i].name);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (domain.empty()) security.UseAddresses(routes[i].addresses);
    if (i > 0) restart();
    result = security.Perform(CURLUSESSL_ALL, restart);
    // Nothing was said to a server that could not be reached from this local address.
    if (result != CURLE_COULDNT_CONNECT || watch.Reason() != 0) break;
  }
  int code = result == CURLE_OK ? 0 : FailureCode(result, curl);
  // A mail the server took is sent, whatever came after its reply; what is no reply is named
  // as such, and a wait the watch ended by the watch.
  if (watch.Accepted()) {
    code = 0;
  } else if (code != 0 && watch.Reason() == kProgramGone) {
    code = kProgramGone;
  } else if (code != 0 && security.ReplyUnreadable()) {
    code = kUnreadableReply;
  } else if (code != 0 && watch.Reason() != 0) {
    code = watch.Reason();
  }
  authPassed = auth && trace.smtpAuthAccepted;
  // Known now: the program is told before libcurl closes the session (its QUIT).
  if (settled) settled(code, authPassed);
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  Wipe(password);
  return code;
}

// Writes the result lines under a temporary name and renames the file into place. On failure
// `why` says what stands in the way.
bool WriteResult(const QString &path, const std::vector<std::string> &lines, std::string &why) {
  std::string text;
  for (const std::string &line : lines) text += line + "\r\n";
  if (qz::WriteFileChecked(QString(path), std::string_view(text))) return true;
  const QFileInfo info(path);
  if (info.isDir()) {
    why = "a folder is in its place";
  } else if (!QFileInfo(info.absolutePath()).isDir()) {
    why = "its folder does not exist";
  } else {
    why = "it cannot be written";
  }
  return false;
}

std::string InitLine() {
  const QDateTime now = QDateTime::currentDateTime();
  return "Init " + now.toString(QStringLiteral("yyyy/M/d H:mm:ss")).toStdString();
}

}  // namespace

constexpr char kUsage[] = "Usage: qz800mail PARAMFILE BODYFILE RESULTFILE ATTACHLIST 0\n";
constexpr char kHelp[] =
    "Sends one mail over SMTP as its mail parameter file says and writes a result file.\n"
    "\n"
    "Qz800forWin starts it for each mail. PARAMFILE is the mail parameter file: taken only\n"
    "when it is a regular file of the user's own (not a link, no other name, no write for\n"
    "others), deleted once read whole as one where no one else can put a file in its place.\n"
    "BODYFILE is the body, ATTACHLIST a file naming one attachment per line\n"
    "(may be empty), RESULTFILE receives the outcome. Passwords come on the standard input, one\n"
    "\"POPPW<TAB>value\" or \"AUTHPW<TAB>value\" line each, percent-encoded. The files and\n"
    "the result codes are described in mail-helper.md of the program's documentation.\n"
    "A parameter file it cannot read, or a file that is no parameter file (it is left as it\n"
    "is), is named on the standard error with the cause, as is a result file it cannot write.\n"
    "--version prints the version. Exit status: 0 the mail was sent, 1 it was not, 2 the\n"
    "result file could not be written.\n"
    "\n"
    "Example:\n"
    "  qz800mail mail.xml body.txt result.txt attachments.txt 0 < passwords.txt\n";

int main(int argc, char **argv) {
  CloseInheritedSockets();
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("qz800mail " QZ_VERSION);
    return 0;
  }
  // A wrong argument: what is wrong with it, then the usage, on standard error.
  std::string wrong;
  for (int i = 1; i < argc && wrong.empty(); ++i) {
    if (argv[i][0] == '-') wrong = std::string("unknown option '") + argv[i] + "'";
  }
  if (wrong.empty() && argc != 6)
    wrong = "5 arguments expected, " + std::to_string(argc - 1) + " given";
  if (!wrong.empty()) {
    std::fprintf(stderr, "qz800mail: %s\n", wrong.c_str());
    std::fputs(kUsage, stderr);
    std::fputs("Try 'qz800mail --help'.\n", stderr);
    return 1;
  }
  const QString paramPath = QFile::decodeName(argv[1]);
  const QString bodyPath = QFile::decodeName(argv[2]);
  const QString resultPath = QFile::decodeName(argv[3]);
  const QString attachPath = QFile::decodeName(argv[4]);

  std::vector<std::string> lines{InitLine()};
  // The result is written once: by the run, or by its watch when the run does not end.
  std::atomic<bool> resultClaimed{false};
  std::mutex linesMutex;
  auto finish = [&](int code, const Trace *trace, bool sent) {
    if (resultClaimed.exchange(true)) return sent ? kExitSent : kExitNotSent;
    // Said first, so that a program that does not know the line takes the code after it. The
    // lines are put in their order rather than one inserted among them: GCC 12 reports the
    // inlined move of the short strings an insert makes as out of bounds (-Warray-bounds,
    // -Wstringop-overread), a false report.
    const bool tlsMemoryFailed = qz::TlsMemoryFailed();
    std::vector<std::string> out;
    {
      const std::lock_guard<std::mutex> lock(linesMutex);
      out.push_back(lines.front());
      if (tlsMemoryFailed) out.emplace_back("TLS memory failed");
      out.insert(out.end(), lines.begin() + 1, lines.end());
    }
    if (code != 0) out.push_back(std::to_string(code));
    if (trace != nullptr && !trace->lastLine.empty())
      out.push_back("RES: " + trace->lastLine.substr(0, 200));
    out.push_back("End");
    std::string why;
    if (!WriteResult(resultPath, out, why)) {
      // The program goes by the result file: without it, it cannot know the outcome.
      std::fprintf(stderr, "qz800mail: %s: cannot write the result file: %s (the mail was %s)\n",
                   argv[3], why.c_str(), sent ? "sent" : "not sent");
      return kExitNoResultFile;
    }
    return sent ? kExitSent : kExitNotSent;
  };

  Params params;
  std::string paramsWhy;
  // The file names the servers the passwords go to: it goes as soon as it has been read whole as
  // a parameter file. Anything else it was given stays where it is.
  ParamFile paramFile;
  if (!OpenParamFile(paramPath, paramFile, paramsWhy) ||
      !ReadParams(paramFile, params, paramsWhy)) {
    const QFileInfo given(paramPath);
    const bool there = given.exists() || given.isSymLink();
    std::fprintf(stderr, "qz800mail: %s: %s%s\n", argv[1], paramsWhy.c_str(),
                 there ? "; the file is left as it is" : "");
    return finish(kParamUnreadable, nullptr, false);
  }
  if (!DeleteParamFile(paramFile, paramsWhy))
    std::fprintf(stderr, "qz800mail: %s: %s\n", argv[1], paramsWhy.c_str());
  ReadSecretsFromInput(params);

  qz::mail::Message message;
  message.from = params.Get("ACCOUNT");
  message.to = params.Get("TO", "key0c");
  message.subject = params.Get("SUBJECT");
  std::string popPassword = TakeSecret(params, "POPPW");
  std::string smtpPassword = TakeSecret(params, "AUTHPW");

  int code = 0;
  if (params.Get("SMTP").empty() || message.from.empty() || message.to.empty()) {
    code = kMissingSetting;
  } else if (qz::mail::HasLineBreakOrNul(message.from) || qz::mail::HasLineBreakOrNul(message.to) ||
             qz::mail::HasLineBreakOrNul(message.subject)) {
    code = kHeaderInjection;
  } else {
    std::string body;
    if (!ReadAnsiFile(bodyPath, body) || !ReadAttachments(attachPath, message.attachments)) {
      code = kFileUnreadable;
    } else {
      // The body file is the whole text: the program writes the parameter file's CONTEXT (the
      // user's warning text) at its head already.
      message.body = body;
    }
  }
  if (code != 0) {
    Wipe(popPassword);
    Wipe(smtpPassword);
    if (!message.to.empty() && !qz::mail::HasLineBreakOrNul(message.to))
      lines.push_back("Addr " + message.to);
    return finish(code, nullptr, false);
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  Trace trace;
  RunWatch watch;
  trace.onReply = [&watch](std::string_view line) { watch.Reply(line); };
  const std::string address = message.to;
  watch.Begin([&](int reason) {
    {
      const std::lock_guard<std::mutex> lock(linesMutex);
      lines.push_back("Addr " + address);
    }
    finish(reason, nullptr, false);
  });
  if (params.Get("POP3FLAG") == "1") {
    code = PopLogin(params, popPassword, trace, watch);
    if (code == 0) {
      const std::lock_guard<std::mutex> lock(linesMutex);
      lines.push_back("POP auth OK");
    }
  }
  Wipe(popPassword);
  bool authPassed = false;
  int exitStatus = -1;
  const auto settle = [&](int result, bool auth) {
    {
      const std::lock_guard<std::mutex> lock(linesMutex);
      if (auth) lines.push_back("SMTP auth OK");
      if (result == 0) lines.push_back("Send OK");
      lines.push_back("Addr " + message.to);
    }
    exitStatus = finish(result, &trace, result == 0);
  };
  if (code == 0) {
    trace.lastLine.clear();
    code = SendSmtp(params, message, smtpPassword, trace, authPassed, watch, settle);
    // Refused before the transfer (a server name no address can carry, no handle).
    if (exitStatus < 0) settle(code, authPassed);
  } else {
    settle(code, false);
  }
  Wipe(smtpPassword);
  watch.Finish();
  curl_global_cleanup();
  return exitStatus;
}
