// Numbers with significant digits, and the scaling of scaled channels.
#pragma once

#include <QString>

#include <cstdint>

namespace qz {

// A number kept together with its count of significant digits, and the texts that show it with
// exactly those digits.
struct SigNumber {
  double value = 0.0;
  std::int32_t digits = 5;
  QString mantissaText;    // sign, mantissa, "e", exponent
  QString displayText;     // fixed-point
  std::int32_t strip = 1;  // remove trailing zeros from the display text
};

// Slope and offset of a scaled channel, with the significant digits of the scaled value.
struct ChannelScale {
  ChannelScale();

  std::int32_t digits = 9;
  SigNumber slope;
  SigNumber offset;
};

// Rounds n.value to n.digits significant digits (the digit after the last one is dropped after
// a rounding to one digit more) and fills both texts. Fewer than one digit leaves the value as
// it is and shows it with six decimals.
void RoundSignificant(SigNumber &n);

// Rounds x to `digits` significant digits and puts the digits into `text`, trailing zeros kept.
// digits above 16 or negative: empty text, x returned; digits 0: x with six decimals.
double FormatSignificant(double x, QString &text, int digits);

// Turns x into a 16-bit integer and a count of 0 to 4 decimals (x = out / 10^decimals).
// False when x lies outside -32768..32767 or, without fullRange, its magnitude is below 0.0001.
bool ToScaledShort(bool fullRange, std::int16_t &out, double x, int &decimals);

}  // namespace qz
