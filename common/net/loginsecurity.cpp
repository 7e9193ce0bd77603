#include "common/net/loginsecurity.h"

#include "common/asciicase.h"
#include "common/logcat.h"
#include "common/net/tlsmemory.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <utility>

namespace qz {
namespace {

bool IsLocalIpv4(std::uint32_t a) {
  return (a >> 24) == 127         // loopback
         || (a >> 24) == 10       // 10.0.0.0/8
         || (a >> 20) == 0xAC1    // 172.16.0.0/12
         || (a >> 16) == 0xC0A8   // 192.168.0.0/16
         || (a >> 16) == 0xA9FE;  // 169.254.0.0/16, link-local
}

bool LocalNetworkRuleOff() {
  return qEnvironmentVariable(kNoLocalNetworkVariable) == QLatin1String("1");
}

std::string EnvironmentText(const char *name) {
  return qEnvironmentVariable(name).toStdString();
}

// The address as text, an IPv6 one in brackets.
std::string AddressText(const sockaddr_storage &address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address.ss_family == AF_INET) {
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address);
    if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return {};
    return text;
  }
  const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address);
  if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return {};
  return std::string("[") + text + "]";
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && AsciiEqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsAddressLiteral(const std::string &host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

bool IsLocalNetworkAddress(const sockaddr *address) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) {
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
    return IsLocalIpv4(ntohl(v4->sin_addr.s_addr));
  }
  if (address->sa_family != AF_INET6) return false;
  const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
  const unsigned char *b = v6->sin6_addr.s6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
  if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
    const std::uint32_t a = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) |
                            (std::uint32_t{b[14]} << 8) | std::uint32_t{b[15]};
    return IsLocalIpv4(a);
  }
  return (b[0] & 0xFE) == 0xFC                        // fc00::/7, unique local
         || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);  // fe80::/10, link-local
}

bool PlainLoginAllowed(const std::vector<sockaddr_storage> &addresses) {
  if (addresses.empty() || LocalNetworkRuleOff()) return false;
  for (const sockaddr_storage &a : addresses) {
    if (!IsLocalNetworkAddress(reinterpret_cast<const sockaddr *>(&a))) return false;
  }
  return true;
}

ScopedNoLocalNetwork::ScopedNoLocalNetwork() {
  wasSet_ = qEnvironmentVariableIsSet(kNoLocalNetworkVariable);
  previous_ = EnvironmentText(kNoLocalNetworkVariable);
  qputenv(kNoLocalNetworkVariable, "1");
}

ScopedNoLocalNetwork::~ScopedNoLocalNetwork() {
  if (wasSet_) {
    qputenv(kNoLocalNetworkVariable, QByteArray::fromStdString(previous_));
  } else {
    qunsetenv(kNoLocalNetworkVariable);
  }
}

CaLocations CaLocationsFromEnvironment() {
  CaLocations out;
  const std::string bundle = EnvironmentText("CURL_CA_BUNDLE");
  if (!bundle.empty()) {
    out.file = bundle;
    return out;
  }
  out.file = EnvironmentText("SSL_CERT_FILE");
  out.folder = EnvironmentText("SSL_CERT_DIR");
  return out;
}

LoginSecurity::~LoginSecurity() {
  curl_slist_free_all(resolve_);
}

CURLcode LoginSecurity::Prepare(CURL *handle, const std::string &host, int port, bool login,
                                bool implicitTls, ReplyListener listener) {
  handle_ = handle;
  host_ = host;
  port_ = port;
  listener_ = std::move(listener);
  login_ = login;
  implicitTls_ = implicitTls;
  addresses_.clear();
  resolveEntry_.clear();
  curl_slist_free_all(resolve_);
  resolve_ = nullptr;
  tlsRequired_ = false;
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  if (bare.empty()) return CURLE_COULDNT_RESOLVE_HOST;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(bare.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 ||
      found == nullptr)
    return CURLE_COULDNT_RESOLVE_HOST;
  std::string texts;
  for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
        a->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    sockaddr_storage address{};
    std::memcpy(&address, a->ai_addr, a->ai_addrlen);
    const std::string text = AddressText(address);
    if (text.empty()) continue;
    if (("," + texts + ",").find("," + text + ",") != std::string::npos) continue;
    texts += (texts.empty() ? "" : ",") + text;
    addresses_.push_back(address);
  }
  freeaddrinfo(found);
  if (addresses_.empty()) return CURLE_COULDNT_RESOLVE_HOST;

  // libcurl would look the name up again, perhaps with another answer: it takes these addresses.
  resolveName_ = IsAddressLiteral(bare) ? std::string() : bare;
  const CURLcode resolved = SetResolve(addresses_);
  if (resolved != CURLE_OK) return resolved;
  // A proxy would be the address reached: the connection goes to the server itself.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");

  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  const CaLocations ca = CaLocationsFromEnvironment();
  if (!ca.file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca.file.c_str());
  if (!ca.folder.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, ca.folder.c_str());

  // The trace tells whether the server offered TLS.
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &LoginSecurity::OnTrace);
  curl_easy_setopt(handle, CURLOPT_DEBUGDATA, this);
  // The sockets, so that a connection can be ended before the login goes out.
  curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &LoginSecurity::OnSocketOpened);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &LoginSecurity::OnSocketClosing);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);

  tlsRequired_ = login && !PlainLoginAllowed(addresses_);
  return CURLE_OK;
}

CURLcode LoginSecurity::SetResolve(const std::vector<sockaddr_storage> &addresses) {
  curl_slist_free_all(resolve_);
  resolve_ = nullptr;
  resolveEntry_.clear();
  if (!resolveName_.empty()) {
    std::string texts;
    for (const sockaddr_storage &address : addresses)
      texts += (texts.empty() ? "" : ",") + AddressText(address);
    resolveEntry_ = resolveName_ + ":" + std::to_string(port_) + ":" + texts;
    resolve_ = curl_slist_append(nullptr, resolveEntry_.c_str());
    if (resolve_ == nullptr) return CURLE_OUT_OF_MEMORY;
  }
  curl_easy_setopt(handle_, CURLOPT_RESOLVE, resolve_);
  return CURLE_OK;
}

CURLcode LoginSecurity::UseAddresses(const std::vector<sockaddr_storage> &addresses) {
  if (handle_ == nullptr) return CURLE_FAILED_INIT;
  if (addresses.empty()) return CURLE_COULDNT_RESOLVE_HOST;
  return SetResolve(addresses);
}

CURLcode LoginSecurity::Perform(long tlsLevel, const std::function<void()> &restart) {
  if (handle_ == nullptr) return CURLE_FAILED_INIT;
  unreadable_ = false;
  // What the server sent was no reply: no other connection is made, and the result says so
  // whatever libcurl made of the cut.
  const auto named = [this](CURLcode result) {
    return unreadable_ ? CURLE_WEIRD_SERVER_REPLY : result;
  };
  if (implicitTls_) {
    // The connection starts with TLS; the level still says what an FTP data connection gets.
    curl_easy_setopt(handle_, CURLOPT_USE_SSL, tlsLevel);
    return named(RunOnce(Connection::kWhole));
  }
  if (!login_) {
    curl_easy_setopt(handle_, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    return named(RunOnce(Connection::kWhole));
  }
  // libcurl's "try" level would send the login after a refused STARTTLS: TLS is asked for first.
  curl_easy_setopt(handle_, CURLOPT_USE_SSL, tlsLevel);
  CURLcode result = RunOnce(Connection::kWhole);
  if (unreadable_) return named(result);
  // A server that refuses EHLO has no extensions, STARTTLS among them: libcurl, which would go
  // on with HELO, ends a connection that requires TLS there.
  const bool noTlsOffered =
      result != CURLE_OK && !tlsOffered_ && (result == CURLE_USE_SSL_FAILED || greetingRefused_);
  if (!noTlsOffered) return result;
  if (tlsRequired_) return CURLE_USE_SSL_FAILED;
  if (TlsRemembered(host_, port_)) {
    qCInfo(lcCommon, "%s port %d offered TLS before and offers none now: no login is sent",
           host_.c_str(), port_);
    return CURLE_USE_SSL_FAILED;
  }
  // The server offered no TLS at all and may take a plain login. The first connection ended
  // before the login, hence before any data. The new one still takes TLS should the server
  // offer it now, and is cut before the login should it refuse what it offers.
  const bool loginOnly = tlsLevel == CURLUSESSL_CONTROL;
  curl_easy_setopt(handle_, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, 1L);
  if (restart) restart();
  result = RunOnce(loginOnly ? Connection::kPlainLoginOnly : Connection::kPlainLoginAllowed);
  if (unreadable_) return named(result);
  if (!cut_) return result;
  if (!tlsAccepted_) return CURLE_USE_SSL_FAILED;
  // Where only the login is to be protected, libcurl's "try" level would protect the data too:
  // a server that offers TLS now is asked once more at the level asked for.
  curl_easy_setopt(handle_, CURLOPT_USE_SSL, tlsLevel);
  if (restart) restart();
  return named(RunOnce(Connection::kWhole));
}

CURLcode LoginSecurity::RunOnce(Connection connection) {
  connection_ = connection;
  awaiting_ = TlsRequest::kNone;
  tlsOffered_ = false;
  tlsAccepted_ = false;
  awaitingGreetingReply_ = false;
  greetingRefused_ = false;
  cut_ = false;
  quitSent_ = false;
  openReply_.clear();
  replyBytes_ = 0;
  linesBytes_ = 0;
  socketBytes_ = 0;
  closedSockets_ = 0;
  runSockets_.clear();
  const CURLcode result = curl_easy_perform(handle_);
  if (tlsOffered_) RememberTlsOffered(host_, port_);
  return result;
}

int LoginSecurity::OnTrace(CURL *, curl_infotype type, char *data, size_t size, void *self) {
  auto *security = static_cast<LoginSecurity *>(self);
  if (type == CURLINFO_TEXT) security->OnText(std::string_view(data, size));
  if (type == CURLINFO_DATA_IN) security->linesBytes_ += size;
  if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN) return 0;
  // One command or reply line at a time, with its CR LF.
  std::string_view line(data, size);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (type == CURLINFO_HEADER_OUT) {
    security->OnCommand(line);
  } else {
    security->OnReply(line, size);
  }
  return 0;
}

int LoginSecurity::OnSocketOpened(void *self, curl_socket_t socket, curlsocktype) {
  auto *security = static_cast<LoginSecurity *>(self);
  security->sockets_.push_back(socket);
  security->runSockets_.push_back(socket);
  return CURL_SOCKOPT_OK;
}

int LoginSecurity::OnSocketClosing(void *self, curl_socket_t socket) {
  auto *security = static_cast<LoginSecurity *>(self);
  std::vector<curl_socket_t> &sockets = security->sockets_;
  sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
  std::vector<curl_socket_t> &run = security->runSockets_;
  if (std::find(run.begin(), run.end(), socket) != run.end()) {
    run.erase(std::remove(run.begin(), run.end(), socket), run.end());
    // Every byte a connection without TLS received is in a line (or data) of the trace, but for
    // a line that never ended: what was sent and formed no reply. The system may count the
    // peer's end of the connection as one byte more.
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
        size >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
      security->socketBytes_ += info.tcpi_bytes_received;
      ++security->closedSockets_;
      if (!security->implicitTls_ && !security->tlsAccepted_ &&
          security->socketBytes_ > security->linesBytes_ + security->closedSockets_)
        security->unreadable_ = true;
    }
  }
  return ::close(socket);
}

void LoginSecurity::Cut() {
  // The trace reports a reply before libcurl acts on it: the next command fails to go out.
  for (const curl_socket_t socket : sockets_) ::shutdown(socket, SHUT_RDWR);
  cut_ = true;
}

void LoginSecurity::OnCommand(std::string_view command) {
  // Compared, never kept: a command may carry the login.
  const auto is = [command](std::string_view verb) { return AsciiEqualsNoCase(command, verb); };
  awaiting_ = TlsRequest::kNone;
  // libcurl asks for STARTTLS and STLS only when the server listed them.
  if (is("STARTTLS")) {
    tlsOffered_ = true;
    awaiting_ = TlsRequest::kStartTls;
  } else if (is("STLS")) {
    tlsOffered_ = true;
    awaiting_ = TlsRequest::kStls;
  } else if (is("AUTH TLS") || is("AUTH SSL")) {
    // FTP has no list before the login: the reply to AUTH tells.
    awaiting_ = TlsRequest::kAuth;
  }
  awaitingGreetingReply_ = is("EHLO") || StartsWithNoCase(command, "EHLO ");
  if (is("QUIT")) quitSent_ = true;
  // A new reply is awaited.
  replyBytes_ = 0;
  openReply_.clear();
}

void LoginSecurity::OnText(std::string_view text) {
  // libcurl's own words for a line that does not end within its buffer (it keeps the head of
  // the line and throws the rest away) and for replies beyond its limit.
  if (text.find("Excessive server response line") != std::string_view::npos ||
      text.find("Too large response headers") != std::string_view::npos)
    Unreadable();
}

bool LoginSecurity::ReplyLineFits(std::string_view line) {
  const auto coded = [line] {
    return line.size() >= 3 && line[0] >= '1' && line[0] <= '5' &&
           std::isdigit(static_cast<unsigned char>(line[1])) != 0 &&
           std::isdigit(static_cast<unsigned char>(line[2])) != 0;
  };
  switch (form_) {
    case ReplyForm::kAny:
      return true;
    case ReplyForm::kSmtp:
      return coded() && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
    case ReplyForm::kFtp:
      if (!openReply_.empty()) {
        // Within a reply begun with a hyphen any line may stand; its code and a space end it.
        if (line.size() >= 4 && line.substr(0, 3) == openReply_ && line[3] == ' ')
          openReply_.clear();
        return true;
      }
      if (!coded() || line.size() < 4 || (line[3] != ' ' && line[3] != '-')) return false;
      if (line[3] == '-') openReply_ = std::string(line.substr(0, 3));
      return true;
  }
  return true;
}

void LoginSecurity::Unreadable() {
  if (unreadable_) return;
  unreadable_ = true;
  Cut();
}

void LoginSecurity::OnReply(std::string_view line, std::size_t bytes) {
  // After what is no reply nothing the server says counts.
  if (unreadable_) return;
  linesBytes_ += bytes;
  replyBytes_ += bytes;
  if (replyBytes_ > kReplyBytesMax || !ReplyLineFits(line)) {
    Unreadable();
    return;
  }
  const char code = line.empty() ? '\0' : line.front();
  if (awaitingGreetingReply_) {
    awaitingGreetingReply_ = false;
    greetingRefused_ = code == '4' || code == '5';
  }
  if (awaiting_ != TlsRequest::kNone) {
    const TlsRequest request = awaiting_;
    awaiting_ = TlsRequest::kNone;
    switch (request) {
      case TlsRequest::kStartTls:
        tlsAccepted_ = code == '2';
        break;
      case TlsRequest::kStls:
        tlsAccepted_ = line.substr(0, 3) == "+OK";
        break;
      case TlsRequest::kAuth:
        // 5xx: the command or the mechanism is unknown or not offered; 234 or a 4xx (such as
        // 431, "needs a resource it lacks now") come from a server that has TLS.
        if (code >= '2' && code <= '4') tlsOffered_ = true;
        tlsAccepted_ = code == '2' || code == '3';
        break;
      case TlsRequest::kNone:
        break;
    }
    const bool cut =
        tlsOffered_ && ((connection_ == Connection::kPlainLoginAllowed && !tlsAccepted_) ||
                        connection_ == Connection::kPlainLoginOnly);
    if (cut) Cut();
  }
  if (listener_) listener_(line, quitSent_);
}

bool IsTlsFailure(CURLcode result) {
  switch (result) {
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

}  // namespace qz
