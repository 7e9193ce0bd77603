/*
 * Converts narrow ANSI text to QString and UTF-8 and back, and cuts narrow text to a byte limit.
 * AnsiToWideString, CompareWideAnsi and AnsiToUtf8 all go through AnsiToWide, which first drops
 * everything from the first zero byte. AnsiCut and TruncateAnsi8 share the double-byte rule of
 * CutAnsiBytes.
 */
#include "common/ansitext.h"

#include "common/textconv.h"

#include <algorithm>
#include <cstring>

namespace qz {
namespace {

// Returns the view unchanged when it holds no zero byte, else the bytes before the first one, so
// "ab\0cd" gives "ab".
std::string_view UpToZero(std::string_view text) {
  const std::size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

}  // namespace

int AnsiToWide(std::string_view narrow, QString &out) {
  out = NarrowToCString(UpToZero(narrow), kCpAcp);
  return static_cast<int>(out.size());
}

QString AnsiToWideString(std::string_view narrow) {
  QString out;
  AnsiToWide(narrow, out);
  return out;
}

int WideToMultiByte(std::size_t capacity, unsigned codePage, const QString &text, char *buffer) {
  if (buffer == nullptr || capacity == 0) return -1;
  // The terminator goes in before any check, so every later -1 leaves the buffer holding an empty
  // string.
  buffer[0] = '\0';
  if (text.isEmpty()) return 0;
  const std::string converted = WideToNarrow(text, codePage);
  if (converted.size() + 1 > capacity) return -1;
  std::memcpy(buffer, converted.data(), converted.size());
  buffer[converted.size()] = '\0';
  return static_cast<int>(converted.size());
}

int CompareWideAnsi(std::string_view narrow, const QString &wide) {
  const QString other = AnsiToWideString(narrow);
  const qsizetype common = std::min(wide.size(), other.size());
  for (qsizetype i = 0; i < common; ++i) {
    const char16_t a = wide.at(i).unicode();
    const char16_t b = other.at(i).unicode();
    if (a != b) return a < b ? -1 : 1;
  }
  // Reached only when one text is a prefix of the other; the shorter sorts first, so wide "ab"
  // against narrow "abc" gives -1.
  if (wide.size() == other.size()) return 0;
  return wide.size() < other.size() ? -1 : 1;
}

bool AnsiToUtf8(std::string_view narrow, char *out, std::size_t &size) {
  const QByteArray utf8 = AnsiToWideString(narrow).toUtf8();
  if (out == nullptr) {
    size = static_cast<std::size_t>(utf8.size()) + 1;
    return true;
  }
  std::memcpy(out, utf8.constData(), static_cast<std::size_t>(utf8.size()));
  size = static_cast<std::size_t>(utf8.size());
  return true;
}

bool IsAnsiLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool IsAnsiTrailByte(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

std::string CutAnsiBytes(std::string_view narrow, std::size_t maxBytes) {
  std::size_t end = 0;
  while (end < narrow.size()) {
    const bool pair = IsAnsiLeadByte(static_cast<unsigned char>(narrow[end])) &&
                      end + 1 < narrow.size() &&
                      IsAnsiTrailByte(static_cast<unsigned char>(narrow[end + 1]));
    const std::size_t width = pair ? 2 : 1;
    // With maxBytes 3 and two double-byte characters, the first takes end to 2 and the second
    // would need 4, so the loop stops and 2 bytes are kept rather than half a character.
    if (end + width > maxBytes) break;
    end += width;
  }
  return std::string(narrow.substr(0, end));
}

std::string AnsiCut(const QString &text, std::size_t maxBytes) {
  return CutAnsiBytes(WideToAnsi(text), maxBytes);
}

std::string TruncateAnsi8(std::string_view narrow) {
  return CutAnsiBytes(UpToZero(narrow), 8);
}

}  // namespace qz
