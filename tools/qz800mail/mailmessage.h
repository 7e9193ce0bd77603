#pragma once
// The MIME text of one mail of the mail helper: headers, a UTF-8 text body and base64
// attachments.

#include <string>
#include <vector>

namespace qz::mail {

struct Attachment {
  std::string fileName;  // UTF-8, without folder
  std::string data;
};

struct Message {
  std::string from;     // address only
  std::string to;       // address only
  std::string subject;  // UTF-8
  std::string body;     // UTF-8, any line ends
  std::vector<Attachment> attachments;
};

// True when the text holds CR, LF or NUL: such a text would open a header of its own.
bool HasLineBreakOrNul(const std::string &text);

// The subject as a header value: printable ASCII as it stands, anything else as RFC 2047
// base64 encoded words of at most 75 characters, folded onto continuation lines.
std::string EncodeHeaderText(const std::string &utf8);

// The whole message with CR LF line ends, ready for the SMTP DATA phase. `date` is an RFC 5322
// date text and `messageId` a unique id without angle brackets.
std::string BuildMessage(const Message &message, const std::string &date,
                         const std::string &messageId);

}  // namespace qz::mail
