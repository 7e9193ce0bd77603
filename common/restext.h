// String-table texts copied into fixed-size buffers, wide and ANSI.
#pragma once

#include "res/strid.h"

#include <cstddef>

namespace qz {

// Copies the text of string `id` into `buffer` (with its terminator) when the text is shorter than
// `capacity` characters; otherwise the buffer is left empty. Returns the length the buffer holds.
std::size_t LoadResStringToBuf(std::size_t capacity, char16_t *buffer, StrId id);

// Copies the text of string `id`, converted to the ANSI code page, into `buffer` when the bytes and
// their terminator fit in `capacity`; otherwise the buffer is left empty. Returns the byte length
// the buffer holds.
std::size_t LoadResStringAnsi(std::size_t capacity, StrId id, char *buffer);

}  // namespace qz
