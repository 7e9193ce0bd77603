/*
 * Small parsers: a decimal number read through the ANSI code page, a hexadecimal serial read from
 * the wide text, and a split at one byte. The number parser checks every byte of the text first
 * and only then adds up its digits.
 */
#include "common/parsers.h"

#include "common/ansitext.h"
#include "common/textconv.h"

#include <climits>

namespace qz {

bool ParseIntegerText(int &out, const QString &text, [[maybe_unused]] bool multibyte) {
  constexpr std::size_t kBufferSize = 64;
  char buffer[kBufferSize];
  // The text goes through a 64-byte buffer; a conversion that reports failure refuses the text
  // before any byte is looked at.
  if (WideToMultiByte(kBufferSize, kCpAcp, text, buffer) < 0) return false;
  const std::string_view converted(buffer);

  bool seenDigit = false;
  bool blankAfterDigit = false;
  std::size_t firstDigit = 0;
  for (std::size_t i = 0; i < converted.size(); ++i) {
    const auto byte = static_cast<unsigned char>(converted[i]);
    if (byte == ' ') {
      if (seenDigit) blankAfterDigit = true;
    } else if (byte >= '0' && byte <= '9') {
      // A blank between digits refuses the text: " 12 " gives 12, "1 2" fails.
      if (blankAfterDigit) return false;
      if (!seenDigit) firstDigit = i;
      seenDigit = true;
    } else {
      // Any other character refuses the text, a double-byte character included (none of its
      // bytes is a blank or a digit in the ANSI code page).
      return false;
    }
  }
  if (!seenDigit) return false;

  long long value = 0;
  for (std::size_t i = firstDigit; i < converted.size(); ++i) {
    const char c = converted[i];
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Capping at INT_MAX keeps a long run of digits from overflowing: "99999999999" gives INT_MAX.
    if (value > INT_MAX) {
      value = INT_MAX;
      break;
    }
  }
  out = static_cast<int>(value);
  return true;
}

std::uint32_t ParseHexText(const QString &text) {
  if (text.size() > 16) return 0;
  if (text.size() > 8 && text.contains(QLatin1Char('_'))) return 0;

  qsizetype i = 0;
  while (i < text.size() && text.at(i).isSpace()) ++i;
  bool negative = false;
  if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
    negative = text.at(i) == QLatin1Char('-');
    ++i;
  }
  // The "0x" is skipped only when a hexadecimal digit follows; in "0x" or "0xg" reading stops at
  // the x and the result is 0.
  if (i + 1 < text.size() && text.at(i) == QLatin1Char('0') &&
      (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
    const qsizetype after = i + 2;
    if (after < text.size() && QStringLiteral("0123456789abcdefABCDEF").contains(text.at(after))) {
      i = after;
    }
  }
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    unsigned digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      break;
    }
    value = value * 16 + digit;
    // Any value past 32 bits gives 0xFFFFFFFF, whatever the sign.
    if (value > 0xFFFFFFFFu) overflow = true;
    if (overflow) value = 0x100000000u;  // keeps the loop from growing without bound
  }
  if (overflow) return 0xFFFFFFFFu;
  const auto result = static_cast<std::uint32_t>(value);
  // A minus sign gives the two's complement: "-1" gives 0xFFFFFFFF.
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

std::vector<std::string> SplitNarrow(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  // Only the delimiter's first byte cuts, and an empty delimiter cuts at NUL bytes. "a,,b" with
  // "," gives "a", "", "b"; "a," gives "a", "".
  const char cut = delimiter.empty() ? '\0' : delimiter.front();
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == cut) {
      pieces.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

}  // namespace qz
