/*
 * Copies string-table texts into fixed caller buffers, as UTF-16 or converted to ANSI. Both empty
 * the buffer first, so a text that does not fit leaves an empty string, and the result is 0.
 */
#include "common/restext.h"

#include "common/resstring.h"
#include "common/textconv.h"

#include <cstring>
#include <string>

namespace qz {

std::size_t LoadResStringToBuf(std::size_t capacity, char16_t *buffer, StrId id) {
  if (buffer == nullptr || capacity == 0) return 0;
  buffer[0] = u'\0';
  const QString text = LoadResString(id);
  const auto length = static_cast<std::size_t>(text.size());
  // A text as long as the capacity leaves no room for the terminator: a 5-character text in a
  // capacity of 5 returns 0.
  if (length >= capacity) return 0;
  std::memcpy(buffer, text.utf16(), length * sizeof(char16_t));
  buffer[length] = u'\0';
  return length;
}

std::size_t LoadResStringAnsi(std::size_t capacity, StrId id, char *buffer) {
  if (buffer == nullptr || capacity == 0) return 0;
  buffer[0] = '\0';
  const std::string text = WideToAnsi(LoadResString(id));
  if (text.size() + 1 > capacity) return 0;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return text.size();
}

}  // namespace qz
