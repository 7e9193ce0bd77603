// Reading a current-readings XML file back into the document.

#include "snapfile/codec.h"
#include "snapfile/snapdoc.h"
#include "snapfile/xmlsupport.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qz::snap {

namespace {

// Byte limits of the texts, terminating zero included.
constexpr std::size_t kFileAttrLimit = 256;
// StoreText fails when the CP932 text is at least this long, so a serial holds at most 31 bytes.
constexpr std::size_t kSerialLimit = 32;
constexpr std::size_t kNameLimit = 64;
constexpr std::size_t kTimeZoneLimit = 128;
constexpr std::size_t kShortLimit = 32;
constexpr std::size_t kDataLimit = 256;

// Leading decimal digits with an optional sign; no digits give 0; values beyond the field's
// range stop at its ends.
template <typename T>
T ParseNumber(std::string_view text) {
  // Leading XML blanks are skipped, and anything after the digits is ignored: " 12abc" reads 12,
  // and "" or "-" reads 0.
  std::size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr long long kMin = static_cast<long long>(std::numeric_limits<T>::min());
  constexpr long long kMax = static_cast<long long>(std::numeric_limits<T>::max());
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    if (negative) {
      // The test keeps value*10-digit from passing kMin, so the long long never overflows; a
      // negative text in an unsigned field stays 0.
      value = value < (kMin + digit) / 10 ? kMin : std::max(kMin, value * 10 - digit);
    } else {
      // E.g. "300" in a uint8_t field: 3, then 30, then since 30 > (255-0)/10 = 25 the value
      // becomes 255 and stays there.
      value = value > (kMax - digit) / 10 ? kMax : std::min(kMax, value * 10 + digit);
    }
  }
  // value already lies within T's range, so the cast cuts nothing.
  return static_cast<T>(value);
}

// Encoding names are compared in upper case, of the ASCII letters only: the C library's toupper
// follows the host program's locale, and a Turkish one leaves the "i" of "Shift_JIS" as it is.
std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Blanks as XML has them, whatever the locale counts as one.
bool IsXmlBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The encoding named by the XML declaration at the start of a file, upper-cased; empty when
// there is no declaration or it names none.
std::string DeclaredEncoding(std::string_view content) {
  // A UTF-8 byte order mark is skipped so the declaration can still start the content.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  if (content.substr(0, 5) != "<?xml") return {};
  // Without "?>" the whole rest of the content is searched.
  std::string_view decl = content.substr(0, content.find("?>"));
  std::size_t pos = decl.find("encoding");
  if (pos == std::string_view::npos) return {};
  // Steps past the word "encoding".
  pos += 8;
  auto skipBlanks = [&] {
    while (pos < decl.size() && IsXmlBlank(decl[pos])) ++pos;
  };
  skipBlanks();
  if (pos >= decl.size() || decl[pos] != '=') return {};
  ++pos;
  skipBlanks();
  if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return {};
  char quote = decl[pos++];
  std::size_t end = decl.find(quote, pos);
  if (end == std::string_view::npos) return {};
  // E.g. encoding='shift_jis' gives "SHIFT_JIS"; a missing '=', quote or closing quote gives an
  // empty name.
  return AsciiUpper(decl.substr(pos, end - pos));
}

// ASCII counts as Unicode because it is a subset of UTF-8 and needs no multi-language reading.
bool IsUnicodeEncoding(const std::string &name) {
  static const char *const kNames[] = {"UTF-8",    "UTF8",     "UTF-16",   "UTF16",
                                       "UTF-16LE", "UTF-16BE", "US-ASCII", "ASCII"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](const char *n) { return name == n; });
}

// Every name in this list is read as CP932.
bool IsShiftJisEncoding(const std::string &name) {
  static const char *const kNames[] = {"SHIFT_JIS",   "SHIFT-JIS",    "SJIS",   "MS_KANJI",
                                       "CSSHIFTJIS",  "X-SJIS",       "CP932",  "MS932",
                                       "WINDOWS-31J", "CSWINDOWS31J", "IBM-943"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](const char *n) { return name == n; });
}

struct ReaderDeleter {
  void operator()(xmlTextReader *reader) const { xmlFreeTextReader(reader); }
};

struct XmlFreeDeleter {
  void operator()(xmlChar *text) const { xmlFree(text); }
};
using XmlString = std::unique_ptr<xmlChar, XmlFreeDeleter>;

const char *C(const xmlChar *text) {
  return reinterpret_cast<const char *>(text);
}

// Walks the reader's nodes once: Run handles the top level, and ReadSubtree reads each base or
// group element to its end. ReadSubtree keeps a stack of open elements, builds remotes and
// channels in the document's scratch records as they open and close, and stores each field's text
// into the scratch record of the nearest enclosing record scope.
class Loader {
 public:
  Loader(xmlTextReaderPtr reader, SnapDocument &doc) : r_(reader), doc_(doc) {}

  bool Run() {
    for (;;) {
      int rc = xmlTextReaderRead(r_);
      // The end of input is success, so a file without a base or group element loads as an empty
      // document.
      if (rc == 0) return true;
      if (rc < 0) return false;
      int type = xmlTextReaderNodeType(r_);
      if (type == XML_READER_TYPE_DOCUMENT_TYPE) return false;
      if (type != XML_READER_TYPE_ELEMENT) continue;
      const char *name = C(xmlTextReaderConstName(r_));
      if (name == nullptr) return false;
      bool empty = xmlTextReaderIsEmptyElement(r_) == 1;
      if (std::strcmp(name, "file") == 0) {
        // Only the attributes are read; the file element's children are visited by this same loop,
        // which is how base and group are found inside it.
        if (!ReadFileAttributes()) return false;
      } else if (std::strcmp(name, "base") == 0) {
        // The base record is reset, so a second base element replaces the first completely.
        doc_.base = SnapBase{};
        if (!empty && !ReadSubtree(Scope::Base, name)) return false;
      } else if (std::strcmp(name, "group") == 0) {
        doc_.scratchGroup = SnapGroup{};
        if (!empty && !ReadSubtree(Scope::Group, name)) return false;
        // The group is appended only after its subtree read without fault, and even when it was
        // written as an empty element.
        doc_.groups.push_back(doc_.scratchGroup);
      }
    }
  }

 private:
  // What an open element stands for; Field is every element that may carry a field's text.
  enum class Scope { Field, Base, Group, Remote, Channel, Current, Record };

  struct Open {
    std::string name;
    Scope scope;
    std::string text;
  };

  bool ReadFileAttributes() {
    XmlString format(xmlTextReaderGetAttribute(r_, X("format")));
    // A format, when present, must be exactly "current_readings"; without the attribute the
    // default set by LoadDocument stays.
    if (format && std::strcmp(C(format.get()), kDefaultFormat) != 0) return false;
    return StoreAttribute(format.get(), doc_.format) &&
           StoreAttribute(XmlString(xmlTextReaderGetAttribute(r_, X("version"))).get(),
                          doc_.version) &&
           StoreAttribute(XmlString(xmlTextReaderGetAttribute(r_, X("name"))).get(), doc_.name);
  }

  bool StoreAttribute(const xmlChar *value, std::string &field) {
    // A missing attribute succeeds and leaves the field as it was.
    return value == nullptr || StoreText(C(value), kFileAttrLimit, field);
  }

  static const xmlChar *X(const char *text) { return reinterpret_cast<const xmlChar *>(text); }

  Scope Enclosing() const {
    // Field entries are skipped, so a field's text goes to the record it belongs to; the bottom
    // entry is always Base or Group while a subtree is read.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
      if (it->scope != Scope::Field) return it->scope;
    }
    return Scope::Field;
  }

  Scope Classify(std::string_view name) const {
    // remote counts only under a group, ch only under a remote, and current and record only under
    // a channel; any other name, and these in any other place, is a Field.
    switch (Enclosing()) {
      case Scope::Group:
        if (name == "remote") return Scope::Remote;
        break;
      case Scope::Remote:
        if (name == "ch") return Scope::Channel;
        break;
      case Scope::Channel:
        if (name == "current") return Scope::Current;
        if (name == "record") return Scope::Record;
        break;
      default:
        break;
    }
    return Scope::Field;
  }

  // Reads up to the end of the element just opened (base or group).
  bool ReadSubtree(Scope scope, const char *name) {
    // The bottom entry stands for the base or group element whose start Run has just read.
    stack_.clear();
    stack_.push_back(Open{name, scope, {}});
    for (;;) {
      // Running out of input or hitting a reader error inside the subtree fails the load.
      if (xmlTextReaderRead(r_) != 1) return false;
      switch (xmlTextReaderNodeType(r_)) {
        case XML_READER_TYPE_ELEMENT: {
          const char *child = C(xmlTextReaderConstName(r_));
          if (child == nullptr) return false;
          Open open{child, Classify(child), {}};
          // Opened runs before the push, so its Enclosing() is the parent's scope.
          if (!Opened(open)) return false;
          if (xmlTextReaderIsEmptyElement(r_) == 1) {
            // An empty element closes at once with empty text: a text field stores empty, a number
            // reads 0, and rssi or batt reads kNoLevel.
            if (!Closed(open)) return false;
          } else {
            stack_.push_back(std::move(open));
          }
          break;
        }
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
          const char *value = C(xmlTextReaderConstValue(r_));
          if (value == nullptr) return false;
          // Text arriving in several nodes, such as text next to CDATA, is joined. Blanks are
          // kept, so " A " is stored as it stands. Text directly inside a record scope is dropped.
          if (stack_.back().scope == Scope::Field) stack_.back().text += value;
          break;
        }
        case XML_READER_TYPE_END_ELEMENT: {
          // Only the base or group element itself is left open, so this end tag closes it.
          if (stack_.size() == 1) {
            stack_.clear();
            return true;
          }
          Open open = std::move(stack_.back());
          stack_.pop_back();
          // Closed runs after the pop, so StoreField sees the scope that encloses the field.
          if (!Closed(open)) return false;
          break;
        }
        default:
          break;
      }
    }
  }

  bool Opened(const Open &open) {
    switch (open.scope) {
      case Scope::Remote:
        // A remote or channel is reset when it opens and appended to its parent when it closes.
        doc_.scratchRemote = SnapRemote{};
        return true;
      case Scope::Channel:
        doc_.scratchChannel = SnapChannel{};
        return true;
      case Scope::Field:
        // The valid attribute is read only on a value element directly under current.
        if (open.name == "value" && Enclosing() == Scope::Current) {
          XmlString valid(xmlTextReaderGetAttribute(r_, X("valid")));
          if (valid) return StoreText(C(valid.get()), kShortLimit, doc_.scratchChannel.valid);
        }
        return true;
      default:
        return true;
    }
  }

  bool Closed(const Open &open) {
    switch (open.scope) {
      case Scope::Remote:
        doc_.scratchGroup.remotes.push_back(doc_.scratchRemote);
        return true;
      case Scope::Channel:
        doc_.scratchRemote.channels.push_back(doc_.scratchChannel);
        return true;
      case Scope::Field:
        return StoreField(open.name, open.text);
      default:
        return true;
    }
  }

  static std::int16_t Level(const std::string &text) {
    // An empty text gives kNoLevel, the value the writer leaves empty.
    return text.empty() ? kNoLevel : ParseNumber<std::int16_t>(text);
  }

  bool StoreText(const char *utf8, std::size_t limit, std::string &field) {
    auto ansi = Utf8ToCp932(utf8);
    // Fails on malformed UTF-8 or when the CP932 bytes and their zero would not fit the limit;
    // characters CP932 lacks become '?'.
    if (!ansi || ansi->size() >= limit) return false;
    field = std::move(*ansi);
    return true;
  }

  bool StoreField(const std::string &n, const std::string &text) {
    const char *t = text.c_str();
    // Number fields are set and fall through to success; unknown names are ignored, and a repeated
    // field overwrites the earlier one.
    switch (Enclosing()) {
      case Scope::Base: {
        SnapBase &b = doc_.base;
        if (n == "serial") return StoreText(t, kSerialLimit, b.serial);
        if (n == "model") return StoreText(t, kSerialLimit, b.model);
        if (n == "name") return StoreText(t, kNameLimit, b.name);
        if (n == "time_diff") b.timeDiff = ParseNumber<std::int32_t>(text);
        if (n == "std_bias") b.stdBias = ParseNumber<std::int16_t>(text);
        if (n == "dst_bias") b.dstBias = ParseNumber<std::int16_t>(text);
        if (n == "time_zone") return StoreText(t, kTimeZoneLimit, b.timeZone);
        if (n == "ext_ps") b.extPs = ParseNumber<std::uint8_t>(text);
        if (n == "batt") b.batt = ParseNumber<std::uint8_t>(text);
        if (n == "input") b.input = ParseNumber<std::uint8_t>(text);
        if (n == "output") b.output = ParseNumber<std::uint8_t>(text);
        if (n == "lat") return StoreText(t, kShortLimit, b.lat);
        if (n == "lon") return StoreText(t, kShortLimit, b.lon);
        return true;
      }
      case Scope::Group: {
        SnapGroup &g = doc_.scratchGroup;
        if (n == "num") g.num = ParseNumber<std::uint16_t>(text);
        if (n == "name") return StoreText(t, kNameLimit, g.name);
        return true;
      }
      case Scope::Remote: {
        SnapRemote &r = doc_.scratchRemote;
        if (n == "serial") return StoreText(t, kSerialLimit, r.serial);
        if (n == "model") return StoreText(t, kSerialLimit, r.model);
        if (n == "num") r.num = ParseNumber<std::uint16_t>(text);
        if (n == "name") return StoreText(t, kNameLimit, r.name);
        if (n == "rssi") r.rssi = Level(text);
        return true;
      }
      case Scope::Channel: {
        SnapChannel &c = doc_.scratchChannel;
        if (n == "num") c.num = ParseNumber<std::uint8_t>(text);
        if (n == "scale_expr") return StoreText(t, kNameLimit, c.scaleExpr);
        if (n == "name") return StoreText(t, kNameLimit, c.name);
        return true;
      }
      case Scope::Current: {
        SnapChannel &c = doc_.scratchChannel;
        if (n == "unix_time") c.unixTime = ParseNumber<std::int64_t>(text);
        if (n == "time_str") return StoreText(t, kNameLimit, c.timeStr);
        if (n == "value") return StoreText(t, kShortLimit, c.value);
        if (n == "unit") return StoreText(t, kShortLimit, c.unit);
        if (n == "batt") c.batt = Level(text);
        return true;
      }
      case Scope::Record: {
        SnapChannel &c = doc_.scratchChannel;
        if (n == "type") c.recType = ParseNumber<std::int16_t>(text);
        if (n == "unix_time") c.recUnixTime = ParseNumber<std::int64_t>(text);
        if (n == "data_id") c.dataId = ParseNumber<std::uint16_t>(text);
        if (n == "interval") c.interval = ParseNumber<std::int32_t>(text);
        // A negative count reads 0, the same as SetChRecordInf does.
        if (n == "count") c.count = std::max<std::int32_t>(0, ParseNumber<std::int32_t>(text));
        // dataIdFlag and intervalFlag are not read back; they keep the 0 given when the channel
        // opened.
        if (n == "data") return StoreText(t, kDataLimit, c.data);
        return true;
      }
      default:
        return true;
    }
  }

  xmlTextReaderPtr r_;
  SnapDocument &doc_;
  std::vector<Open> stack_;
};

}  // namespace

bool LoadDocument(SnapDocument &doc, const char *path, int useMultiLanguage) {
  // Everything but indent and gsm is reset, so the Save properties survive a Load.
  doc.format = kDefaultFormat;
  doc.version.clear();
  doc.name.clear();
  doc.base = SnapBase{};
  doc.groups.clear();
  doc.scratchChannel = SnapChannel{};
  doc.scratchRemote = SnapRemote{};
  doc.scratchGroup = SnapGroup{};

  auto source = FileSystemPath(path);
  if (!source) return false;
  auto content = ReadWholeFile(*source);
  if (!content) return false;

  // Shift_JIS in this system always means CP932, which libxml2 would not pick for the name
  // in the declaration; other encodings than Unicode need the multi-language reading.
  std::string declared = DeclaredEncoding(*content);
  const char *forced = nullptr;
  // No declaration, or a Unicode one, leaves the encoding to libxml2's own detection.
  if (!declared.empty() && !IsUnicodeEncoding(declared)) {
    if (useMultiLanguage != 1) return false;
    // Other non-Unicode names are left for libxml2 to resolve from the declaration.
    if (IsShiftJisEncoding(declared)) forced = kCp932Encoding;
  }
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  // Makes libxml2 use the forced CP932 and disregard the encoding name in the declaration.
  if (forced != nullptr) options |= XML_PARSE_IGNORE_ENC;

  QuietXmlErrors quiet;
  xmlInitParser();
  std::unique_ptr<xmlTextReader, ReaderDeleter> reader(xmlReaderForMemory(
      content->data(), static_cast<int>(content->size()), nullptr, forced, options));
  if (!reader) return false;
  // Whatever defaults the host program set for libxml2: no external subset, no entity
  // substitution, no validation.
  for (int property : {XML_PARSER_LOADDTD, XML_PARSER_DEFAULTATTRS, XML_PARSER_VALIDATE,
                       XML_PARSER_SUBST_ENTITIES}) {
    // Any property the reader refuses fails the load before parsing starts.
    if (xmlTextReaderSetParserProp(reader.get(), property, 0) < 0) return false;
  }
  // The reader is freed by its deleter when this returns, after Run has finished with it.
  return Loader(reader.get(), doc).Run();
}

}  // namespace qz::snap
