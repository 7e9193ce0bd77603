/*
 * Converts a channel's scaling between its editable texts, the numeric slope and offset, and the
 * line-feed text form stored in a registration record. ParseChannelList cuts the text into records
 * of four line feeds. ParseChannelRecord fills each entry from its record and computes the scale
 * through ComputeChannelScale. FormatChannelRecord writes the display texts, digits and unit back
 * out. IsDecimalNumberText checks every text before DecimalValue converts it.
 */
#include "model/regchannel.h"

#include "common/textconv.h"
#include "protocol/cmdbase.h"

#include <charconv>

namespace qz {

namespace {

constexpr std::size_t kRecordWindow = 64;

bool IsDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}

// The value of a text that IsDecimalNumberText accepted, read as the C library would read it
// in the "C" locale, whatever the process locale is.
double DecimalValue(const QString &text) {
  std::string s = text.toStdString();
  // A leading '+' is skipped because std::from_chars does not accept a plus sign.
  std::size_t start = (!s.empty() && s[0] == '+') ? 1 : 0;
  double v = 0.0;
  // std::from_chars ignores the locale; on an error, such as an out-of-range exponent, it leaves v
  // unchanged, so the result is 0.
  std::from_chars(s.data() + start, s.data() + s.size(), v);
  return v;
}

}  // namespace

bool IsDecimalNumberText(const QString &text) {
  const qsizetype n = text.size();
  qsizetype i = 0;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
  const qsizetype intStart = i;
  while (i < n && IsDigit(text[i])) ++i;
  const qsizetype intDigits = i - intStart;
  // At least one integer digit is required, so ".5" fails; "5." fails below because no digits
  // follow the point.
  if (intDigits == 0) return false;
  bool fraction = false;
  if (i < n && text[i] == u'.') {
    ++i;
    const qsizetype fracStart = i;
    while (i < n && IsDigit(text[i])) ++i;
    if (i == fracStart) return false;
    fraction = true;
  }
  if (i < n && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
    const qsizetype expStart = i;
    while (i < n && IsDigit(text[i])) ++i;
    if (i == expStart) return false;
  }
  if (i != n) return false;
  // "01.5" is rejected; "0.5", "10.5" and "012" pass.
  if (fraction && intDigits >= 2 && text[intStart] == u'0') return false;
  return true;
}

int ComputeChannelScale(RegChannel &channel) {
  double slope = 0.0;
  double offset = 0.0;
  // A nonzero entry mode takes slope and offset texts directly; mode 0 takes two points (x1, y1)
  // and (x2, y2).
  if (channel.entryMode != 0) {
    if (!IsDecimalNumberText(channel.slopeText)) return -110;
    if (!IsDecimalNumberText(channel.offsetText)) return -120;
    slope = DecimalValue(channel.slopeText);
    offset = DecimalValue(channel.offsetText);
  } else {
    const QString *texts[] = {&channel.x1Text, &channel.y1Text, &channel.x2Text, &channel.y2Text};
    for (int k = 0; k < 4; ++k) {
      // The code names the first bad point text: x1 -210, y1 -220, x2 -230, y2 -240.
      if (!IsDecimalNumberText(*texts[k])) return -210 - 10 * k;
    }
    const double x1 = DecimalValue(channel.x1Text);
    const double y1 = DecimalValue(channel.y1Text);
    const double x2 = DecimalValue(channel.x2Text);
    const double y2 = DecimalValue(channel.y2Text);
    if (x1 == x2) return -250;
    slope = (y2 - y1) / (x2 - x1);
    // Example: points (1, 10) and (3, 20) give slope 5 and offset 5.
    offset = y1 - x1 * slope;
  }
  // The scale is written only after every check has passed, so a failure leaves it as it was.
  channel.scale.slope.value = slope;
  channel.scale.offset.value = offset;
  RoundSignificant(channel.scale.slope);
  RoundSignificant(channel.scale.offset);
  return 0;
}

std::string FormatChannelRecord(const RegChannel &channel) {
  // An unused entry is still four empty fields, so the records after it keep their place.
  if (!channel.inUse) return "\n\n\n\n";
  std::string out = WideToAnsi(channel.scale.slope.displayText);
  out += '\n';
  out += WideToAnsi(channel.scale.offset.displayText);
  out += '\n';
  out += IntToNarrowText(channel.scale.digits);
  out += '\n';
  out += WideToAnsi(channel.unitText);
  out += '\n';
  return out;
}

void ParseChannelRecord(std::string_view record, RegChannel &out) {
  out = RegChannel();
  // Defaults of five significant digits are set first; an entry rejected below stays unused with
  // them.
  out.scale.slope.digits = 5;
  out.scale.offset.digits = 5;
  RoundSignificant(out.scale.slope);
  RoundSignificant(out.scale.offset);
  out.scale.digits = 5;

  const std::string_view window = record.substr(0, kRecordWindow);
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t lf = window.find('\n', from);
    if (lf == std::string_view::npos) {
      parts.push_back(window.substr(from));
      break;
    }
    parts.push_back(window.substr(from, lf - from));
    from = lf + 1;
  }
  // Fewer than four fields, or an all-empty record, leaves the default entry.
  if (parts.size() < 4 || window.substr(0, 4) == "\n\n\n\n") return;
  const int digits = AtoiBytes(parts[2].data(), parts[2].data() + parts[2].size());
  // A digits field reading 0 also marks the entry as not in use.
  if (digits == 0) return;

  out.inUse = 1;
  // Parsed entries are always in slope and offset mode; the result of ComputeChannelScale is
  // ignored, so a bad text keeps the default scale.
  out.entryMode = 1;
  out.slopeText = NarrowToCString(parts[0]);
  out.offsetText = NarrowToCString(parts[1]);
  out.scale.digits = digits;
  out.unitText = NarrowToCString(parts[3]);
  ComputeChannelScale(out);
}

void ParseChannelList(std::string_view text, std::vector<RegChannel> &channels) {
  channels.clear();
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    int feeds = 0;
    // A record ends after its fourth line feed; in "a\nb\n5\nV\nc\n" one record is read and "c\n"
    // is dropped.
    while (feeds < 4) {
      const std::size_t lf = text.find('\n', end);
      if (lf == std::string_view::npos) return;
      end = lf + 1;
      ++feeds;
    }
    RegChannel channel;
    ParseChannelRecord(text.substr(start, end - start), channel);
    channels.push_back(std::move(channel));
    start = end;
  }
}

}  // namespace qz
