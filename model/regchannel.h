// The text form in which the voltage/pulse/current model's registration record carries the
// scaling of its two channels: per channel four fields, each ended by a line feed (slope,
// offset, significant digits, unit text), in the ANSI code page.
#pragma once

#include "model/prmrecords.h"

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// One record of the text form; an entry that is not in use is "\n\n\n\n".
std::string FormatChannelRecord(const RegChannel &channel);

// Replaces `channels` by the complete records of `text` (a trailing incomplete record is
// ignored).
void ParseChannelList(std::string_view text, std::vector<RegChannel> &channels);

// One record (read within its first 64 bytes) into one entry.
void ParseChannelRecord(std::string_view record, RegChannel &out);

// Sets the slope and offset of the entry's scale from its texts. 0, or -110/-120 (slope or
// offset text not a number), -210..-240 (a point text not a number), -250 (x1 equals x2); on a
// failure the scale is left as it was.
int ComputeChannelScale(RegChannel &channel);

// Optional sign, digits, optional "." and digits, optional exponent; no leading zero before a
// fraction when the integer part has two or more digits.
bool IsDecimalNumberText(const QString &text);

}  // namespace qz
