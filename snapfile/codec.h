#pragma once

// Conversions the document needs: base64 for record bytes and CP932 <-> UTF-8 for texts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::snap {

// Standard base64 with "=" padding, broken into lines of 64 characters, each line (the last
// one too) ended by CR LF. Empty input gives an empty text.
std::string Base64Encode(const unsigned char *data, std::size_t size);
// Decodes base64, ignoring line breaks and blanks. Nothing on a malformed text.
std::optional<std::vector<unsigned char>> Base64Decode(std::string_view text);

// CP932 to UTF-8; bytes that do not convert become U+FFFD.
std::string Cp932ToUtf8(std::string_view text);
// UTF-8 to CP932; characters that CP932 lacks become '?'. Nothing for malformed UTF-8.
std::optional<std::string> Utf8ToCp932(std::string_view text);

// Number of characters of a UTF-8 text.
std::size_t Utf8Length(std::string_view text);
// Whether every character of a UTF-8 text may stand in an XML document.
bool IsXmlText(std::string_view text);

}  // namespace qz::snap
