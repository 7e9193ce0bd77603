#include "common/textconv.h"

#include <iconv.h>
#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qz {

namespace {

// The C locale, for formatting that must not follow the process locale.
locale_t ClassicLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// Switches the calling thread to the C locale for its lifetime.
class ClassicLocaleScope {
 public:
  ClassicLocaleScope() : previous_(uselocale(ClassicLocale())) {}
  ~ClassicLocaleScope() { uselocale(previous_); }
  ClassicLocaleScope(const ClassicLocaleScope &) = delete;
  ClassicLocaleScope &operator=(const ClassicLocaleScope &) = delete;

 private:
  locale_t previous_;
};

}  // namespace

std::string FormatNarrowV(const char *format, va_list args) {
  // Numbers go into files and onto the screen with a decimal point whatever the desktop's
  // locale.
  const ClassicLocaleScope classic;
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (length <= 0) return std::string();
  std::string out(static_cast<std::size_t>(length) + 1, '\0');
  va_list printing;
  va_copy(printing, args);
  const int written = std::vsnprintf(out.data(), out.size(), format, printing);
  va_end(printing);
  if (written < 0) return std::string();
  out.resize(static_cast<std::size_t>(std::min(written, length)));
  return out;
}

std::string FormatNarrow(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatNarrowV(format, args);
  va_end(args);
  return out;
}

std::string IntToNarrowText(int value) {
  return FormatNarrow("%d", value);
}

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The iconv name of a code page; empty when the code page has none.
std::string CodePageName(unsigned codePage) {
  switch (codePage) {
    case kCpAcp:
    case kCp932:
      return "CP932";
    case kCpUtf8:
      return "UTF-8";
    default:
      return "CP" + std::to_string(codePage);
  }
}

// Converters kept per thread, one per direction and code page: a converter carries shift state
// and must never be used by two threads at once.
class ConverterCache {
 public:
  ConverterCache() = default;
  ConverterCache(const ConverterCache &) = delete;
  ConverterCache &operator=(const ConverterCache &) = delete;
  ~ConverterCache() {
    for (auto &entry : entries_) {
      if (entry.cd != kInvalid) iconv_close(entry.cd);
    }
  }

  // A converter reset to its initial state, or kInvalid when iconv lacks the pair.
  iconv_t Get(const std::string &to, const std::string &from) {
    for (auto &entry : entries_) {
      if (entry.to == to && entry.from == from) {
        if (entry.cd != kInvalid) iconv(entry.cd, nullptr, nullptr, nullptr, nullptr);
        return entry.cd;
      }
    }
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    entries_.push_back(Entry{to, from, cd});
    return cd;
  }

  static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);

 private:
  struct Entry {
    std::string to;
    std::string from;
    iconv_t cd;
  };
  std::vector<Entry> entries_;
};

ConverterCache &Converters() {
  thread_local ConverterCache cache;
  return cache;
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Runs iconv over the whole input. On an invalid or unconvertible input sequence, `onBad` is
// called with the remaining input and returns how many input bytes to skip; it appends its own
// substitute to the output.
template <typename OnBad>
void Convert(iconv_t cd, const char *in, std::size_t inLeft, std::string &out, OnBad onBad) {
  char buffer[1024];
  while (inLeft > 0) {
    char *inPtr = const_cast<char *>(in);
    char *outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    const int err = errno;
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    in = inPtr;
    if (rc != static_cast<std::size_t>(-1)) break;
    if (err == E2BIG) continue;
    // EILSEQ (invalid or unconvertible) or EINVAL (incomplete sequence at the end).
    std::size_t skip = onBad(in, inLeft, err == EINVAL);
    if (skip > inLeft) skip = inLeft;
    in += skip;
    inLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state back to the initial one.
  char *outPtr = buffer;
  std::size_t outLeft = sizeof buffer;
  if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) {
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
  }
}

void AppendUtf16Le(std::string &out, char16_t c) {
  out.push_back(static_cast<char>(c & 0xFF));
  out.push_back(static_cast<char>(c >> 8));
}

}  // namespace

std::u16string NarrowToWide(std::string_view narrow, unsigned codePage) {
  const std::size_t zero = narrow.find('\0');
  if (zero != std::string_view::npos) narrow = narrow.substr(0, zero);
  std::u16string wide;
  if (narrow.empty()) return wide;
  if (IsAscii(narrow) && (codePage == kCpAcp || codePage == kCp932 || codePage == kCpUtf8)) {
    wide.assign(narrow.begin(), narrow.end());
    return wide;
  }
  iconv_t cd = Converters().Get("UTF-16LE", CodePageName(codePage));
  if (cd == ConverterCache::kInvalid) return wide;

  std::string utf16;
  utf16.reserve(narrow.size() * 2);
  Convert(cd, narrow.data(), narrow.size(), utf16,
          [&utf16](const char *, std::size_t left, bool incomplete) -> std::size_t {
            AppendUtf16Le(utf16, kReplacement);
            // A lone lead byte at the end stands for one character; otherwise skip one byte so
            // that a following ASCII byte is kept.
            return incomplete ? left : 1;
          });
  wide.resize(utf16.size() / 2);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    wide[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16[2 * i]) |
                                    (static_cast<unsigned char>(utf16[2 * i + 1]) << 8));
  }
  return wide;
}

QString NarrowToCString(std::string_view narrow, unsigned codePage) {
  const std::u16string wide = NarrowToWide(narrow, codePage);
  return QString(reinterpret_cast<const QChar *>(wide.data()), static_cast<qsizetype>(wide.size()));
}

std::string WideToNarrow(const QString &wide, unsigned codePage) {
  qsizetype length = wide.indexOf(QChar(u'\0'));
  if (length < 0) length = wide.size();
  std::string narrow;
  if (length == 0) return narrow;
  const char16_t *units = reinterpret_cast<const char16_t *>(wide.utf16());

  bool ascii = true;
  for (qsizetype i = 0; i < length && ascii; ++i) ascii = units[i] < 0x80;
  if (ascii && (codePage == kCpAcp || codePage == kCp932 || codePage == kCpUtf8)) {
    narrow.reserve(static_cast<std::size_t>(length));
    for (qsizetype i = 0; i < length; ++i) narrow.push_back(static_cast<char>(units[i]));
    return narrow;
  }
  iconv_t cd = Converters().Get(CodePageName(codePage), "UTF-16LE");
  if (cd == ConverterCache::kInvalid) return narrow;

  std::string utf16;
  utf16.reserve(static_cast<std::size_t>(length) * 2);
  for (qsizetype i = 0; i < length; ++i) AppendUtf16Le(utf16, units[i]);
  Convert(cd, utf16.data(), utf16.size(), narrow,
          [&narrow](const char *in, std::size_t left, bool) -> std::size_t {
            narrow.push_back('?');
            // A valid surrogate pair is one character: one '?' for both halves.
            if (left >= 4) {
              const unsigned hi =
                  static_cast<unsigned char>(in[0]) | (static_cast<unsigned char>(in[1]) << 8);
              const unsigned lo =
                  static_cast<unsigned char>(in[2]) | (static_cast<unsigned char>(in[3]) << 8);
              if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) return 4;
            }
            return 2;
          });
  return narrow;
}

bool CodePageHolds(const QString &wide, unsigned codePage) {
  qsizetype length = wide.indexOf(QChar(u'\0'));
  if (length < 0) length = wide.size();
  const QString text = wide.left(length);
  return NarrowToCString(WideToNarrow(text, codePage), codePage) == text;
}

QStringList CharactersMissingFromCodePage(const QString &wide, unsigned codePage) {
  QStringList missing;
  qsizetype length = wide.indexOf(QChar(u'\0'));
  if (length < 0) length = wide.size();
  for (qsizetype i = 0; i < length;) {
    const qsizetype n =
        wide[i].isHighSurrogate() && i + 1 < length && wide[i + 1].isLowSurrogate() ? 2 : 1;
    const QString character = wide.mid(i, n);
    i += n;
    if (character[0].unicode() < 0x80 || missing.contains(character)) continue;
    if (!CodePageHolds(character, codePage)) missing << character;
  }
  return missing;
}

}  // namespace qz
