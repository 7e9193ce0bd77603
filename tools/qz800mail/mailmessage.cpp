/*
 * Builds a whole mail message as one string with CR LF line ends: date, sender, receiver, subject
 * and message id headers, then a base64 text body, alone or as the first part of a multipart/mixed
 * message in which each attachment is a further base64 part. Header text and attachment names that
 * are not plain printable ASCII are sent as UTF-8 encoded words, and such names also get the RFC
 * 2231 percent-encoded form. The caller supplies the date and the message id, and the id also
 * becomes part of the multipart boundary.
 */
#include "tools/qz800mail/mailmessage.h"

#include <QByteArray>

#include <algorithm>

namespace qz::mail {
namespace {

std::string Base64(const std::string &data) {
  return QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()))
      .toBase64()
      .toStdString();
}

// Base64 text in lines of 76 characters, each ended by CR LF.
std::string Base64Lines(const std::string &data) {
  const std::string encoded = Base64(data);
  std::string out;
  // The last line may be shorter than 76 characters; empty data gives an empty string with no line
  // end.
  for (std::size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
  return out;
}

bool IsPlainAscii(const std::string &text) {
  for (unsigned char c : text) {
    // Tab, CR, LF and every byte above 0x7E count as not plain, so a tab in a subject is enough to
    // force an encoded word.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Splits UTF-8 text into pieces of at most `max` bytes without cutting a character.
std::vector<std::string> SplitUtf8(const std::string &text, std::size_t max) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.size(), start + max);
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so each piece ends where a character
    // starts; with max 45 and a 3-byte character at bytes 44 to 46, the first piece is 44 bytes.
    // The end > start + 1 test keeps at least one byte per piece, so the loop always advances.
    while (end < text.size() && end > start + 1 &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

std::string PercentEncode(const std::string &text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Only letters, digits, '.', '-' and '_' pass; every other byte, including each byte of a
    // UTF-8 character, becomes %XX in upper-case hex, so a space becomes %20.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// The file-name parameters of an attachment: a plain quoted name when it is simple ASCII, else
// an encoded word for older readers and the RFC 2231 form.
std::string NameParameter(const char *name, const std::string &fileName) {
  // A quote or a backslash would end or escape the quoted string, so a name containing either is
  // also sent as an encoded word.
  const bool simple = IsPlainAscii(fileName) && fileName.find_first_of("\"\\") == std::string::npos;
  if (simple) return std::string(name) + "=\"" + fileName + "\"";
  return std::string(name) + "=\"=?UTF-8?B?" + Base64(fileName) + "?=\"";
}

std::string FileNameParameters(const std::string &fileName) {
  const bool simple = IsPlainAscii(fileName) && fileName.find_first_of("\"\\") == std::string::npos;
  std::string out = NameParameter("filename", fileName);
  // The encoded-word filename stays for older readers, and filename* follows it only when the name
  // is not simple.
  if (!simple) out += ";\r\n filename*=UTF-8''" + PercentEncode(fileName);
  return out;
}

std::string TextPartHeaders() {
  return "Content-Type: text/plain; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: base64\r\n";
}

// The body with every line end made CR LF.
std::string CrLf(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // A CR that is followed by LF counts as one line end, so CR LF is not doubled; a lone CR or
      // a lone LF each become CR LF.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool HasLineBreakOrNul(const std::string &text) {
  // The explicit length 3 puts the NUL into the set; a set built from a C string would stop before
  // it.
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string EncodeHeaderText(const std::string &utf8) {
  if (IsPlainAscii(utf8)) return utf8;
  // 45 bytes of text give 60 base64 characters; with "=?UTF-8?B?" and "?=" 72 in all.
  std::string out;
  for (const std::string &piece : SplitUtf8(utf8, 45)) {
    // Every encoded word after the first starts a continuation line (CR LF, then a space), which
    // folds the header.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(piece) + "?=";
  }
  return out;
}

std::string BuildMessage(const Message &message, const std::string &date,
                         const std::string &messageId) {
  std::string out;
  out += "Date: " + date + "\r\n";
  out += "From: <" + message.from + ">\r\n";
  out += "To: <" + message.to + ">\r\n";
  out += "Subject: " + EncodeHeaderText(message.subject) + "\r\n";
  out += "Message-ID: <" + messageId + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  const std::string body = Base64Lines(CrLf(message.body));
  // Without attachments, the text part's headers become the message's own headers; with
  // attachments, the same part becomes the first part of the multipart body.
  if (message.attachments.empty()) {
    out += TextPartHeaders() + "\r\n" + body;
    return out;
  }
  const std::string boundary = "=_qz800mail_" + messageId;
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  out += "--" + boundary + "\r\n" + TextPartHeaders() + "\r\n" + body;
  for (const Attachment &a : message.attachments) {
    out += "--" + boundary + "\r\n";
    out += "Content-Type: application/octet-stream; " + NameParameter("name", a.fileName) + "\r\n";
    out += "Content-Disposition: attachment; " + FileNameParameters(a.fileName) + "\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    out += Base64Lines(a.data);
  }
  // The boundary followed by two hyphens closes the multipart body; the CR LF that Base64Lines
  // puts after each part lets every delimiter start on its own line.
  out += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace qz::mail
