/*
 * Provides base64 with 64-character CR LF lines, CP932/UTF-8 conversion through iconv, and two
 * UTF-8 checks. Converter wraps one iconv descriptor. Cp932ToUtf8 and Utf8ToCp932 call its Run in
 * a loop. Each time Run stops at a sequence that does not convert, the caller appends a
 * substitute, steps past the bad bytes and calls Run again on the rest. Base64Encode and
 * Base64Decode do not use iconv; they share only the alphabet order, which Base64Value inverts.
 */
#include "snapfile/codec.h"

#include <iconv.h>

#include <cerrno>

namespace qz::snap {

namespace {

// The index of each character is its 6-bit value; Base64Value maps a character back to that index.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// 64 characters carry 48 input bytes, so every full line of output stands for 48 bytes.
constexpr std::size_t kLineChars = 64;

// Returns -1 for '=' and for blanks as well as for foreign characters, so the decoder must deal
// with those before it calls this.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// One iconv descriptor for the length of a conversion.
class Converter {
 public:
  // iconv_open returns (iconv_t)-1 when the pair is unsupported; ok() tests for that value, and
  // the destructor closes only a descriptor that opened.
  Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as possible; returns false on an input sequence that does not convert
  // (in then points at it) and true when all input was taken.
  bool Run(const char *&in, std::size_t &inLeft, std::string &out) {
    // Output is drained in 256-byte chunks; an E2BIG stop only means the chunk is full, so the
    // loop appends it and calls iconv again.
    char buf[256];
    while (inLeft > 0) {
      char *dst = buf;
      std::size_t dstLeft = sizeof buf;
      char *src = const_cast<char *>(in);
      std::size_t rc = iconv(cd_, &src, &inLeft, &dst, &dstLeft);
      // errno is saved at once so that the append below cannot change it before it is tested.
      int err = errno;
      in = src;
      out.append(buf, sizeof buf - dstLeft);
      // An invalid sequence (EILSEQ) or a sequence cut off by the end of input (EINVAL) ends the
      // run; bytes converted before it are already in out.
      if (rc == static_cast<std::size_t>(-1) && err != E2BIG) {
        // Resets the descriptor's shift state so the next Run starts clean after the caller skips
        // the bad bytes.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return false;
      }
    }
    return true;
  }

 private:
  iconv_t cd_;
};

// Gives the sequence length from the lead byte, e.g. 0xE3 gives 3; a continuation byte or a byte
// of 0xF8 or above gives 0, which Utf8ToCp932 treats as malformed.
std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::string Base64Encode(const unsigned char *data, std::size_t size) {
  std::string plain;
  // Four characters per started group of three bytes, e.g. 4 bytes give (4+2)/3*4 = 8 characters.
  plain.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Three bytes are packed into 24 bits and read out as four 6-bit indexes, high bits first.
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    plain += kAlphabet[(v >> 18) & 63];
    plain += kAlphabet[(v >> 12) & 63];
    plain += kAlphabet[(v >> 6) & 63];
    plain += kAlphabet[v & 63];
  }
  // One byte left makes two characters, the second carrying four zero bits, then "=="; e.g. 0xFF
  // gives "/w==".
  if (size - i == 1) {
    unsigned v = data[i] << 16;
    plain += kAlphabet[(v >> 18) & 63];
    plain += kAlphabet[(v >> 12) & 63];
    plain += "==";
  } else if (size - i == 2) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    plain += kAlphabet[(v >> 18) & 63];
    plain += kAlphabet[(v >> 12) & 63];
    plain += kAlphabet[(v >> 6) & 63];
    plain += '=';
  }
  std::string text;
  // Two extra bytes for the CR LF of each line, counting one line more than full lines to cover a
  // partial last line.
  text.reserve(plain.size() + (plain.size() / kLineChars + 1) * 2);
  // Empty input never enters the loop and yields an empty text; exactly 64 characters yield one
  // line with its CR LF.
  for (std::size_t pos = 0; pos < plain.size(); pos += kLineChars) {
    text.append(plain, pos, kLineChars);
    text += "\r\n";
  }
  return text;
}

std::optional<std::vector<unsigned char>> Base64Decode(std::string_view text) {
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() / 4 * 3);
  unsigned acc = 0;
  int bits = 0;     // bits waiting in acc
  int quantum = 0;  // characters of the current group of four, padding included
  int padding = 0;
  for (char c : text) {
    // Blanks are skipped anywhere, even inside a group of four.
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      // Padding only completes a group that already holds two or three characters.
      if (quantum < 2) return std::nullopt;
      ++padding;
      ++quantum;
      if (quantum == 4) quantum = 0;
      continue;
    }
    int v = Base64Value(c);
    // Any data character after a '=' is rejected, so padding can only end the text.
    if (v < 0 || padding > 0) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    // A byte is emitted each time at least 8 bits wait; e.g. "TWE=" gives a byte after W and
    // another after E, with 2 bits left over. Old bits shift out of acc, and only the 8 bits above
    // the waiting count are read.
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
    }
    quantum = (quantum + 1) % 4;
  }
  // A final group of one character cannot hold a byte; padding must complete its group.
  if (quantum == 1 || (padding > 0 && quantum != 0)) return std::nullopt;
  return bytes;
}

std::string Cp932ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 2);
  Converter conv("UTF-8", "CP932");
  const char *in = text.data();
  std::size_t left = text.size();
  // Each non-ASCII byte gets its own U+FFFD here, so a two-byte CP932 character gives two.
  if (!conv.ok()) {
    // Without the converter only ASCII passes.
    for (char c : text) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out += c;
      } else {
        out += "\xEF\xBF\xBD";
      }
    }
    return out;
  }
  // Only one byte is skipped per failure, so after a bad lead byte its trail byte is converted
  // again on its own.
  while (!conv.Run(in, left, out)) {
    out += "\xEF\xBF\xBD";
    ++in;
    --left;
  }
  return out;
}

std::optional<std::string> Utf8ToCp932(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Converter conv("CP932", "UTF-8");
  // Unlike Cp932ToUtf8 there is no ASCII fallback; a missing converter gives no result.
  if (!conv.ok()) return std::nullopt;
  const char *in = text.data();
  std::size_t left = text.size();
  while (!conv.Run(in, left, out)) {
    // in points at the character that did not convert; the whole character, however long, becomes
    // one '?'. A bad lead byte, a bad continuation byte, or a sequence cut off by the end gives no
    // result.
    std::size_t len = Utf8SequenceLength(static_cast<unsigned char>(*in));
    if (len == 0 || len > left) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(in[k]) & 0xC0) != 0x80) return std::nullopt;
    }
    out += '?';
    in += len;
    left -= len;
  }
  return out;
}

// Counts every byte that is not a continuation byte (10xxxxxx), so each lead byte counts one
// character; C3 A9 counts 1.
std::size_t Utf8Length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

bool IsXmlText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Every control byte below 0x20 except tab, LF and CR fails.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    // U+FFFE and U+FFFF are not characters of XML.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      return false;
    }
  }
  return true;
}

}  // namespace qz::snap
