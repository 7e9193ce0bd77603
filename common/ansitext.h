// Conversions between wide user-interface texts and narrow ANSI (CP932) texts.
#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace qz {

// Conversions between the wide texts of the user interface and the narrow ANSI (CP932) texts of
// the protocol, the data files and the outside libraries. Narrow inputs end at their first zero
// byte.

// Converts `narrow` from the ANSI code page into `out`; returns the character count.
int AnsiToWide(std::string_view narrow, QString &out);
QString AnsiToWideString(std::string_view narrow);

// Empties `buffer`, then converts `text` into it in the given code page with a terminator.
// Returns the byte count without the terminator: 0 for an empty text, -1 (buffer left empty)
// when the converted text and its terminator do not fit in `capacity` bytes.
int WideToMultiByte(std::size_t capacity, unsigned codePage, const QString &text, char *buffer);

// Compares `wide` with `narrow` converted to wide, code unit by code unit (unsigned): -1 when the
// wide text sorts first, 1 when it sorts after, 0 when they are equal.
int CompareWideAnsi(std::string_view narrow, const QString &wide);

// ANSI -> UTF-8. Without `out` only `size` is set: the UTF-8 byte count plus one for a
// terminator. With `out` (at least that size) the bytes are written without a terminator and
// `size` is their count. Always true.
bool AnsiToUtf8(std::string_view narrow, char *out, std::size_t &size);

// True for a lead byte and a trail byte of a double-byte character of the ANSI code page.
bool IsAnsiLeadByte(unsigned char byte);
bool IsAnsiTrailByte(unsigned char byte);

// The one rule for cutting ANSI text to a byte count: at most `maxBytes` bytes of `narrow`,
// without splitting a double-byte character. A lead byte followed by a valid trail byte is one
// character of two bytes; a lead byte followed by anything else, or by nothing at the end of the
// text, is a character of one byte. Every byte counts, a zero byte included.
std::string CutAnsiBytes(std::string_view narrow, std::size_t maxBytes);

// `text` converted to the ANSI code page and cut to at most `maxBytes` bytes (CutAnsiBytes).
std::string AnsiCut(const QString &text, std::size_t maxBytes);

// The text up to its first zero byte, cut to at most 8 bytes without splitting a double-byte
// character (CutAnsiBytes): the fixed 8-byte name fields.
std::string TruncateAnsi8(std::string_view narrow);

}  // namespace qz
