// Code-page conversions and printf-style narrow formatting.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdarg>
#include <string>
#include <string_view>

namespace qz {

// Code pages as the narrow interfaces name them. 0 is the system's "ANSI" code page, CP932 here.
constexpr unsigned kCpAcp = 0;
constexpr unsigned kCp932 = 932;
constexpr unsigned kCpUtf8 = 65001;

// printf-style formatting into a narrow string of any length. Numbers are formatted as in the C
// locale (decimal point, no grouping), whatever the process locale is.
std::string FormatNarrow(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatNarrowV(const char *format, va_list args);
std::string IntToNarrowText(int value);

// The wide text of a narrow text in the given code page, stopping at the first zero byte.
// Bytes that do not convert become U+FFFD, as the platform's converter would substitute them.
std::u16string NarrowToWide(std::string_view narrow, unsigned codePage = kCpAcp);
QString NarrowToCString(std::string_view narrow, unsigned codePage = kCpAcp);

// The narrow text of a wide text in the given code page, stopping at the first U+0000;
// characters the code page lacks become '?'.
std::string WideToNarrow(const QString &wide, unsigned codePage = kCpAcp);
inline std::string WideToAnsi(const QString &wide) {
  return WideToNarrow(wide, kCpAcp);
}

// Whether the code page holds the wide text (up to its first U+0000): its narrow form reads
// back as the same text.
bool CodePageHolds(const QString &wide, unsigned codePage = kCpAcp);
// The characters of the wide text that the code page cannot hold, each once, in the order they
// first appear (a surrogate pair counts as one character).
QStringList CharactersMissingFromCodePage(const QString &wide, unsigned codePage = kCpAcp);

}  // namespace qz
