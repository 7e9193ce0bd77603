/*
 * Compares byte, UTF-16 and QByteArray keywords for equality, ignoring only ASCII letter case, by
 * folding each unit through AsciiLower and comparing the folded pairs in order.
 */
#include "common/asciicase.h"

#include <algorithm>

namespace qz {

bool AsciiEqualsNoCase(std::string_view a, std::string_view b) {
  // The four-iterator std::equal returns false when the lengths differ, before any unit is folded.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool AsciiEqualsNoCase(QStringView a, QStringView b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](QChar x, QChar y) {
    return AsciiLower(x.unicode()) == AsciiLower(y.unicode());
  });
}

bool AsciiEqualsNoCase(const QByteArray &a, const QByteArray &b) {
  return AsciiEqualsNoCase(std::string_view(a.constData(), static_cast<std::size_t>(a.size())),
                           std::string_view(b.constData(), static_cast<std::size_t>(b.size())));
}

bool AsciiEndsWithNoCase(QStringView text, QStringView suffix) {
  return text.size() >= suffix.size() && AsciiEqualsNoCase(text.right(suffix.size()), suffix);
}

}  // namespace qz
