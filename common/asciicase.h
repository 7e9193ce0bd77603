// Case-insensitive comparison of keywords: encoding names, file extensions, INI section and key
// names, port-name prefixes, markers in the string table. Only the ASCII letters A-Z and a-z
// match across case, whatever the process locale: the C library's toupper and tolower follow
// it (a Turkish locale leaves "i" as it is), and a Unicode case fold would let other letters,
// such as the Kelvin sign, stand for ASCII ones. Every keyword comparison of the program that
// ignores case goes through here.
#pragma once

#include <QByteArray>
#include <QStringView>

#include <string_view>

namespace qz {

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char16_t AsciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool AsciiEqualsNoCase(std::string_view a, std::string_view b);
bool AsciiEqualsNoCase(QStringView a, QStringView b);
bool AsciiEqualsNoCase(const QByteArray &a, const QByteArray &b);

// Whether `text` ends with `suffix`, ignoring the case of ASCII letters.
bool AsciiEndsWithNoCase(QStringView text, QStringView suffix);

}  // namespace qz
