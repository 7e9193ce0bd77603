// Small text parsers: decimal numbers, hexadecimal serials, splitting.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// True when `text` is a non-negative decimal number, blanks allowed before and after the digits
// but not between them; the value (saturated at INT_MAX) goes to `out`. False leaves `out`
// unchanged. The text must fit in 63 bytes of the ANSI code page. `multibyte` walks double-byte
// characters as whole characters.
bool ParseIntegerText(int &out, const QString &text, bool multibyte);

// The value of a hexadecimal serial text (leading blanks, a sign and "0x" accepted; reading stops
// at the first non-hexadecimal character; too large gives 0xFFFFFFFF). 0 for a text longer than
// 16 characters, or longer than 8 and holding "_" (group keys).
std::uint32_t ParseHexText(const QString &text);

// Splits at every occurrence of the delimiter's first character; empty pieces are kept. An empty
// text gives no piece.
std::vector<std::string> SplitNarrow(std::string_view text, std::string_view delimiter);

}  // namespace qz
