#pragma once
// How a libcurl transfer that may carry a login (the mail helper's SMTP and POP, the FTP upload)
// protects it: TLS whenever the server offers it, the certificate and host name verified against
// the system's store or the certificate authorities the environment names, and a login that goes
// out unencrypted only to a server on the local network that offers no TLS at all.

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// Loopback (127.0.0.0/8, ::1), private (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, fc00::/7) and
// link-local (169.254.0.0/16, fe80::/10) addresses, IPv4 ones also in their IPv6-mapped form.
bool IsLocalNetworkAddress(const sockaddr *address);

// Whether a login may go unencrypted to a server that answers on these addresses: only when
// there is one at least and every one is on the local network, so that whichever of them the
// connection reaches is.
bool PlainLoginAllowed(const std::vector<sockaddr_storage> &addresses);

// With this environment variable set to "1" no address counts as local: every login then needs
// TLS. Tests set it to play a distant server on the loopback; it can only make the rule stricter.
inline constexpr char kNoLocalNetworkVariable[] = "QZ_NO_LOCAL_NETWORK";

class ScopedNoLocalNetwork {
 public:
  ScopedNoLocalNetwork();
  ~ScopedNoLocalNetwork();
  ScopedNoLocalNetwork(const ScopedNoLocalNetwork &) = delete;
  ScopedNoLocalNetwork &operator=(const ScopedNoLocalNetwork &) = delete;

 private:
  bool wasSet_ = false;
  std::string previous_;
};

// The certificate authorities the environment names, read as the curl tool reads them:
// CURL_CA_BUNDLE (a file), else SSL_CERT_FILE (a file) and SSL_CERT_DIR (a folder). Empty where
// nothing is named: libcurl's own, the system's store, stays in use there.
struct CaLocations {
  std::string file;
  std::string folder;
};
CaLocations CaLocationsFromEnvironment();

// Follows the conversation of a transfer: each reply line the server sends, and whether the
// client has already said goodbye (sent QUIT) when it came. The commands themselves are never
// passed on, since they may carry the login, nor is what is no reply (see ReplyForm).
using ReplyListener = std::function<void(std::string_view line, bool afterQuit)>;

// How a server's reply lines look, so that what is none is seen at once rather than waited on.
enum class ReplyForm {
  kAny,   // no line is judged by its form (POP3, whose replies carry lines of data)
  kSmtp,  // every line: a three-digit code, then a space, a hyphen or nothing
  kFtp,   // a reply's first line: a three-digit code, then a space or a hyphen; a reply begun
          // with a hyphen ends at a line of the same code and a space
};

// The most a server may send as one reply (all its lines): far above any real reply, a flood.
inline constexpr std::size_t kReplyBytesMax = 64 * 1024;

// The security settings of one transfer on one easy handle. It follows the transfer through
// libcurl's trace and its sockets, so it must outlive every use of the handle, its clean-up
// included (libcurl may still say goodbye to the server there).
class LoginSecurity {
 public:
  LoginSecurity() = default;
  ~LoginSecurity();
  LoginSecurity(const LoginSecurity &) = delete;
  LoginSecurity &operator=(const LoginSecurity &) = delete;

  // Resolves `host` (a name in ASCII, as the address carries it, or an address; an IPv6 address
  // may stand in brackets) and ties the handle to exactly the addresses found, so that the rule
  // is decided on the address the connection reaches; no proxy is used. Turns certificate and host
  // name verification on with the environment's certificate authorities, and takes the handle's
  // trace (CURLOPT_DEBUGFUNCTION), whose reply lines go on to `listener`, and its socket
  // callbacks (CURLOPT_SOCKOPTFUNCTION, CURLOPT_CLOSESOCKETFUNCTION). `login` says whether the
  // transfer carries a login; `implicitTls` that the connection starts with TLS.
  // Returns CURLE_OK, CURLE_COULDNT_RESOLVE_HOST or CURLE_OUT_OF_MEMORY.
  CURLcode Prepare(CURL *handle, const std::string &host, int port, bool login, bool implicitTls,
                   ReplyListener listener = {});

  // Runs the prepared transfer (curl_easy_perform). Without a login, TLS is taken when the
  // server offers it. A login is never sent before TLS is set up: the transfer asks for TLS at
  // `tlsLevel` (CURLUSESSL_ALL, or CURLUSESSL_CONTROL for the login alone) and fails when the
  // server refuses it. Only a server that offered no TLS at all (no STARTTLS, STLS or AUTH TLS;
  // an SMTP server that refuses EHLO has none to offer), that never offered it before (the
  // memory of tlsmemory.h, which every connection that sees TLS offered adds to) and that may
  // take a plain login (PlainLoginAllowed) is asked once more on a new connection; `restart` is
  // called before it to renew what a new connection needs, such as the time left (the first
  // connection ended before the login and any data). That connection takes TLS should the
  // server offer it now, and is cut before the login when the server refuses what it offered.
  // Where only the login is to be protected, a server that offers TLS on it is asked a third
  // time at `tlsLevel`.
  CURLcode Perform(long tlsLevel = CURLUSESSL_ALL, const std::function<void()> &restart = {});

  // Judges the server's reply lines by `form` (kAny until called). Whatever the form, a line
  // that never ends (libcurl strips a line past its buffer, or gives up on replies past its
  // limit), a reply larger than kReplyBytesMax, or bytes that came on a connection without TLS
  // and formed no complete line by its end are no reply either. The connection is cut as soon
  // as such a thing comes, and Perform ends with CURLE_WEIRD_SERVER_REPLY.
  void CheckReplies(ReplyForm form) { form_ = form; }
  // Whether the server sent what is no reply (CheckReplies) in the last Perform; to be read
  // before the handle's clean-up, which may close a connection whose goodbye the trace misses.
  bool ReplyUnreadable() const { return unreadable_; }

  // Ties the handle to `addresses` alone, a part of Addresses() (a name's look-up; an address
  // stays as it is), for the connections of the next Perform.
  CURLcode UseAddresses(const std::vector<sockaddr_storage> &addresses);

  // Whether Prepare required TLS: a login to a server outside the local network.
  bool TlsRequired() const { return tlsRequired_; }
  // Whether the server offered TLS in the last connection of Perform: it listed STARTTLS (SMTP)
  // or STLS (POP3), or answered AUTH TLS or AUTH SSL (FTP) with anything but a refusal of an
  // unknown or unimplemented command (5xx).
  bool TlsOffered() const { return tlsOffered_; }
  const std::vector<sockaddr_storage> &Addresses() const { return addresses_; }
  // The CURLOPT_RESOLVE entry Prepare set ("host:port:address,..."); empty for an address.
  const std::string &ResolveEntry() const { return resolveEntry_; }

 private:
  // What becomes of a connection when the server answers its request for TLS.
  enum class Connection {
    kWhole,              // libcurl decides: TLS required, or a transfer without a login
    kPlainLoginAllowed,  // a refusal of the TLS the server offers cuts it before the login
    kPlainLoginOnly,     // any answer to offered TLS cuts it (it is asked again at the level)
  };
  // Which request for TLS awaits its reply.
  enum class TlsRequest { kNone, kStartTls, kStls, kAuth };

  static int OnTrace(CURL *handle, curl_infotype type, char *data, size_t size, void *self);
  static int OnSocketOpened(void *self, curl_socket_t socket, curlsocktype purpose);
  static int OnSocketClosing(void *self, curl_socket_t socket);
  void OnCommand(std::string_view command);
  void OnReply(std::string_view line, std::size_t bytes);
  void OnText(std::string_view text);
  // Whether `line` may stand where it came, by form_ (a reply's first line or a later one).
  bool ReplyLineFits(std::string_view line);
  void Unreadable();
  CURLcode SetResolve(const std::vector<sockaddr_storage> &addresses);
  // Ends every connection of the transfer at once: nothing more reaches the server.
  void Cut();
  CURLcode RunOnce(Connection connection);

  CURL *handle_ = nullptr;
  curl_slist *resolve_ = nullptr;
  std::string resolveEntry_;
  // The name the handle is tied to its addresses for (empty for an address).
  std::string resolveName_;
  std::string host_;
  int port_ = 0;
  std::vector<sockaddr_storage> addresses_;
  std::vector<curl_socket_t> sockets_;
  // The sockets of the current connection (RunOnce), whose bytes are weighed at their close.
  std::vector<curl_socket_t> runSockets_;
  ReplyListener listener_;
  ReplyForm form_ = ReplyForm::kAny;
  bool login_ = false;
  bool implicitTls_ = false;
  bool tlsRequired_ = false;
  // What the trace of the current connection showed.
  Connection connection_ = Connection::kWhole;
  TlsRequest awaiting_ = TlsRequest::kNone;
  bool tlsOffered_ = false;
  bool tlsAccepted_ = false;
  bool awaitingGreetingReply_ = false;
  bool greetingRefused_ = false;
  bool cut_ = false;
  bool quitSent_ = false;
  // What the server sent was no reply (CheckReplies).
  bool unreadable_ = false;
  // The code of a reply begun with a hyphen (FTP) until its last line; empty between replies.
  std::string openReply_;
  // The bytes of the reply that is coming, and of every complete line (and data) the current
  // connection received, against the bytes its closed sockets (how many) had received.
  std::size_t replyBytes_ = 0;
  std::uint64_t linesBytes_ = 0;
  std::uint64_t socketBytes_ = 0;
  std::uint64_t closedSockets_ = 0;
};

// Whether a transfer's result says that TLS could not protect it: required and not offered or
// refused by the server, or the handshake, the certificate or the host name failed.
bool IsTlsFailure(CURLcode result);

}  // namespace qz
