#pragma once
// The FTP transport on libcurl: one transfer on a worker thread while the caller's events flow.

#include "monitor/ftpuploader.h"

#include <string>

namespace qz {

struct CurlFtpTimeouts {
  int connectMs = 10000;   // TCP connection
  int responseMs = 20000;  // each server reply, the greeting included
  int stallSeconds = 20;   // the transfer moving less than 1 byte/s this long ends it
};

class CurlFtpTransport : public FtpTransport {
 public:
  CurlFtpTransport() = default;
  explicit CurlFtpTransport(const CurlFtpTimeouts &timeouts) : timeouts_(timeouts) {}

  int Send(const FtpSendRequest &request) override;

  // The ftp:// address of a request (ftps:// on port 990, implicit TLS): "%2F" first for a folder
  // taken from the server's root, each level and the file name percent-encoded UTF-8, an
  // international server name in its ASCII form, which `host` receives when given. Empty when
  // the server name is unusable.
  static QByteArray BuildUrl(const FtpSendRequest &request, std::string *host = nullptr);
  // What an active upload tells libcurl to listen on (CURLOPT_FTPPORT): the control
  // connection's local address ("-"); for a server address with a zone, the local address the
  // route to it goes out from, with its zone ("[fe80::2%eth0]").
  static QByteArray ActivePort(const FtpSendRequest &request);
  // Whether this libcurl protects an active-mode data connection. Where it does not, an active
  // upload protects the login (control connection) only and sends the file as before TLS.
  static bool ProtectsActiveData();
  // The transport result of a libcurl result code and the server's last reply code.
  static int MapCurlResult(int curlCode, long replyCode);

 private:
  CurlFtpTimeouts timeouts_;
};

}  // namespace qz
