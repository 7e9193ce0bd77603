/*
 * Formats and rounds doubles to a given number of significant digits, independent of the process
 * locale, through std::to_chars and std::from_chars. RoundSignificant formats in scientific
 * notation with one extra digit, drops that digit and reparses the result as the new value. It
 * then derives the fixed-point text from the decimal exponent. ToScaledShort turns a double into a
 * 16-bit integer plus a count of decimals.
 */
#include "model/signumber.h"

#include <charconv>
#include <cmath>
#include <string>

namespace qz {

namespace {

// Digits beyond this add nothing to a double and would only grow the buffers.
constexpr int kMaxPrecision = 800;

// printf("%.*e") / printf("%.*f") as in the C locale, whatever the process locale is.
std::string FormatDouble(double v, std::chars_format fmt, int precision) {
  // Caps the buffer size computed below.
  if (precision > kMaxPrecision) precision = kMaxPrecision;
  // Fixed notation of the largest doubles needs 309 integer digits.
  std::string buf(static_cast<std::size_t>(precision) + 400, '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, fmt, precision);
  buf.resize(res.ptr - buf.data());
  return buf;
}

// std::from_chars takes no leading '+', so one is skipped; unparsable text leaves 0.0.
double ParseDouble(const std::string &text) {
  std::size_t start = (!text.empty() && text[0] == '+') ? 1 : 0;
  double v = 0.0;
  std::from_chars(text.data() + start, text.data() + text.size(), v);
  return v;
}

// The exponent text looks like "+02" or "-05"; "+02" gives 2.
int ParseExponent(const std::string &text) {
  std::size_t start = (!text.empty() && text[0] == '+') ? 1 : 0;
  int v = 0;
  std::from_chars(text.data() + start, text.data() + text.size(), v);
  return v;
}

// True when x has a nonzero part among its first four decimals after rounding there: 1.25 gives
// 12500 and true, 3.00001 gives 30000 and false.
bool HasFourDecimalFraction(double x) {
  long long scaled = std::llround(std::fabs(x) * 10000.0);
  return scaled % 10000 != 0;
}

}  // namespace

// Fills the texts of the default slope 1 and offset 0 at the SigNumber default of 5 digits.
ChannelScale::ChannelScale() {
  slope.value = 1.0;
  offset.value = 0.0;
  RoundSignificant(slope);
  RoundSignificant(offset);
}

// Example, 123.456 with 5 digits: "+1.23456e+02" loses its last digit, giving "+1.2345e+02" and
// the value 123.45 (not 123.46). Then q = 5 - 2 - 1 = 2 and the display is "123.45".
void RoundSignificant(SigNumber &n) {
  const int p = n.digits;
  if (p < 1 || !std::isfinite(n.value)) {
    n.mantissaText.clear();
    n.displayText = QString::fromStdString(FormatDouble(n.value, std::chars_format::fixed, 6));
    return;
  }

  std::string text = FormatDouble(n.value, std::chars_format::scientific, p);
  if (text[0] != '-') text.insert(text.begin(), '+');
  const std::size_t e = text.find('e');
  std::string mantissa = text.substr(0, e);
  const std::string exponent = text.substr(e + 1);

  // %e rounded to p + 1 digits; the last one is dropped so that p digits remain.
  mantissa.pop_back();
  // With one digit, 7.0 gives "+7.0", then "+7.", then "+7", so the mantissa never ends in a bare
  // point.
  if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
  const std::string full = mantissa + "e" + exponent;
  n.mantissaText = QString::fromStdString(full);
  n.value = ParseDouble(full);

  // Decimals needed to show p digits. 98761 with 3 digits has exponent 4 and q = -2, so the
  // display is the whole number "98700".
  const int q = p - ParseExponent(exponent) - 1;
  std::string display;
  if (q > 0) {
    display = FormatDouble(n.value, std::chars_format::fixed, q);
    // 1.5 with 5 digits shows "1.5000" and, when stripped, "1.5".
    if (n.strip) {
      while (!display.empty() && display.back() == '0') display.pop_back();
      if (!display.empty() && display.back() == '.') display.pop_back();
    }
  } else {
    display = FormatDouble(n.value, std::chars_format::fixed, 0);
  }
  n.displayText = QString::fromStdString(display);
}

// Digits 1 to 16 go through RoundSignificant with strip off, so trailing zeros remain.
double FormatSignificant(double x, QString &text, int digits) {
  if (digits > 16 || digits < 0) {
    text.clear();
    return x;
  }
  if (digits == 0) {
    text = QString::fromStdString(FormatDouble(x, std::chars_format::fixed, 6));
    return x;
  }
  SigNumber n;
  n.value = x;
  n.digits = digits;
  n.strip = 0;
  RoundSignificant(n);
  text = n.displayText;
  return n.value;
}

// Multiplies x by ten, at most four times, while |x| is below 10000, a fraction remains within
// four decimals and the product still fits. Example, 12.345: after three steps it reaches 12345,
// so out is 12345 and decimals is 3.
bool ToScaledShort(bool fullRange, std::int16_t &out, double x, int &decimals) {
  if (!(x >= -32768.0 && x <= 32767.0)) return false;
  // With fullRange, values near zero are accepted and come out as 0.
  if (!fullRange && std::fabs(x) < 0.0001) return false;

  decimals = 0;
  for (int i = 0; i < 4; ++i) {
    const double next = x * 10.0;
    if (std::fabs(x) >= 10000.0 || !HasFourDecimalFraction(x) || next < -32768.0 ||
        next > 32767.0) {
      break;
    }
    x = next;
    ++decimals;
  }

  const double r = std::round(x);  // half away from zero
  // Rounding can pass the range check above, as 32767.6 rounds to 32768; such results are clamped
  // to the int16 limits.
  if (r >= 32767.0) {
    out = 0x7FFF;
  } else if (r <= -32768.0) {
    out = -32768;
  } else {
    out = static_cast<std::int16_t>(r);
    // A zero result is always reported with zero decimals.
    if (out == 0) decimals = 0;
  }
  return true;
}

}  // namespace qz
