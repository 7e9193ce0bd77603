// The simulator's own frame and payload coding (kept apart from the program's on purpose).
#pragma once

#include "protocol/cmdbase.h"

#include <cstdint>
#include <string>

namespace qz::sim {

// Payload of a frame: the name, ":", then for every item its key, "=", the value length as
// little-endian 16-bit and the value bytes.
Bytes EncodePayload(const std::string &name, const ItemMap &items);

// Splits a payload into name and items; false when it is malformed.
bool DecodePayload(const Bytes &payload, std::string &name, ItemMap &items);

// A reply frame of kind '1', '2', '4' or 'E' around a payload (see the link's frame layout). A
// payload too long for the kind's length field (above 255 bytes for '1', 65535 for '2') is
// framed in the next wider kind, so that its length is never cut.
Bytes BuildReplyFrame(char kind, const Bytes &payload);

// A request frame: "T2", 16-bit length, payload, 16-bit byte sum.
Bytes BuildRequest(const std::string &name, const ItemMap &items);

// Checks a whole request frame and hands out its payload; false for a bad kind, length or sum.
bool OpenRequest(const Bytes &frame, Bytes &payload);

// Item values for people: printable ASCII as it stands, anything else "#" and hex digits.
std::string ItemValueText(const Bytes &value);
// The inverse: "#" and hex digits give those bytes, any other text its own bytes.
bool ParseItemValueText(const std::string &text, Bytes &value);

std::string HexText(const Bytes &bytes);

}  // namespace qz::sim
