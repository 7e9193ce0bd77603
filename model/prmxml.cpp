/*
 * Turns parameter XML into calls on a sink, and settings records back into XML, using libxml2's
 * pull reader and text writer. ReadPrmXml skips leading blanks, forces CP932 for documents that
 * declare a Shift_JIS name, and hands the reader to Reader. Inside each recognised settings
 * element, Reader pairs every child's name with its text and passes the pair on as an item or, for
 * SETF, as decoded registration data. PrmBaseSink routes those calls into a PrmBase by matching a
 * name's position in PrmXmlElementNames with the same position in SlotCommands. Writing goes the
 * other way: PrmXmlElementsOf collects the records, and WritePrmXmlDocument emits UTF-8, then
 * rewrites the declaration and converts the body to CP932 when Shift_JIS is asked for.
 */
#include "model/prmxml.h"

#include "common/asciicase.h"
#include "common/textconv.h"
#include "model/prmbase.h"

#include <QByteArray>
#include <QFile>

#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace qz {

namespace {

constexpr std::string_view kSetf = "SETF";
constexpr std::string_view kData = "DATA";

bool IsBlankByte(std::uint8_t b) {
  return b == 0x20 || b == 0x09 || b == 0x0D || b == 0x0A;
}

// The encoding named by the XML declaration at the start of `doc`, empty when there is none.
std::string_view DeclaredEncoding(std::string_view doc) {
  // Only a declaration at the very start counts. For <?xml version="1.0" encoding="Shift_JIS"?>
  // the scan skips blanks after "encoding", takes the '=' and the opening quote, and returns
  // Shift_JIS, the text up to the matching quote; any other shape gives an empty result.
  if (doc.substr(0, 5) != "<?xml") return {};
  const std::size_t end = doc.find("?>");
  const std::string_view decl = doc.substr(0, end == std::string_view::npos ? doc.size() : end);
  std::size_t pos = decl.find("encoding");
  if (pos == std::string_view::npos) return {};
  pos += 8;
  while (pos < decl.size() && IsBlankByte(static_cast<std::uint8_t>(decl[pos]))) ++pos;
  if (pos >= decl.size() || decl[pos] != '=') return {};
  ++pos;
  while (pos < decl.size() && IsBlankByte(static_cast<std::uint8_t>(decl[pos]))) ++pos;
  if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return {};
  const char quote = decl[pos++];
  const std::size_t close = decl.find(quote, pos);
  if (close == std::string_view::npos) return {};
  return decl.substr(pos, close - pos);
}

// Names under which documents declare the Japanese code page that files of this kind use.
// glibc's Shift_JIS lacks characters that such files hold ("①", NEC and IBM extensions).
bool IsShiftJisName(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "shift_jis",  "shift-jis",   "sjis",  "x-sjis", "ms_kanji",
      "csshiftjis", "windows-31j", "cp932", "ms932"};
  return std::any_of(kNames.begin(), kNames.end(),
                     [&](std::string_view n) { return AsciiEqualsNoCase(name, n); });
}

struct ReaderFree {
  void operator()(xmlTextReader *r) const { xmlFreeTextReader(r); }
};
using ReaderPtr = std::unique_ptr<xmlTextReader, ReaderFree>;

// libxml2 reports document errors through a callback; we only look at the read results.
void IgnoreStructuredError(void *, xmlError *) {}

void IgnoreGenericError(void *, const char *, ...) {}

// Keeps the library's own messages (encoding and I/O errors among them, which bypass the
// reader's handler) off the terminal while it lives; the caller still gets its result code.
class QuietXmlMessages {
 public:
  // Saves libxml2's process-wide generic and structured handlers with their contexts, then
  // installs handlers that drop every message; the destructor puts the saved pairs back. Copying
  // is deleted so the saved handlers are restored exactly once.
  QuietXmlMessages()
      : generic_(xmlGenericError),
        genericContext_(xmlGenericErrorContext),
        structured_(xmlStructuredError),
        structuredContext_(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
    xmlSetStructuredErrorFunc(nullptr, IgnoreStructuredError);
  }
  ~QuietXmlMessages() {
    xmlSetGenericErrorFunc(genericContext_, generic_);
    xmlSetStructuredErrorFunc(structuredContext_, structured_);
  }
  QuietXmlMessages(const QuietXmlMessages &) = delete;
  QuietXmlMessages &operator=(const QuietXmlMessages &) = delete;

 private:
  xmlGenericErrorFunc generic_;
  void *genericContext_;
  xmlStructuredErrorFunc structured_;
  void *structuredContext_;
};

std::string Utf8ToAnsi(const std::string &utf8) {
  return WideToAnsi(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

// An empty text gives no bytes at all; any other text is converted to the ANSI code page and gets
// two zero bytes, so "ab" becomes 'a', 'b', 0, 0.
Bytes ItemValueBytes(const std::string &utf8) {
  if (utf8.empty()) return {};
  const std::string ansi = Utf8ToAnsi(utf8);
  Bytes value(ansi.begin(), ansi.end());
  value.push_back(0);
  value.push_back(0);
  return value;
}

// libxml2 sets up its global tables on first use; done once, before any thread uses it.
void InitXmlLibrary() {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
}

// Outcome of reading inside one settings element.
enum class Inner { kDone, kEnd, kError, kNameFailed };

class Reader {
 public:
  Reader(xmlTextReader *reader, PrmXmlSink &sink) : r_(reader), sink_(sink) {}

  // Elements whose local name is not a settings name, the root among them, are stepped into, so
  // their children are still visited. A read result of 0 is the end of input and gives kPrmXmlOk;
  // a negative one is a parse error.
  int Run() {
    bool lastInnerFailed = false;
    for (;;) {
      const int rc = xmlTextReaderRead(r_);
      if (rc == 0) return kPrmXmlOk;
      if (rc < 0) return kPrmXmlMalformed;
      switch (xmlTextReaderNodeType(r_)) {
        case XML_READER_TYPE_ELEMENT: {
          const xmlChar *local = xmlTextReaderConstLocalName(r_);
          if (!local) return kPrmXmlNoReader;
          const std::string name(reinterpret_cast<const char *>(local));
          if (!IsRecognised(name)) break;
          // An empty settings element holds no items.
          if (xmlTextReaderIsEmptyElement(r_) == 1) break;
          const Inner inner = ReadSettingsElement(name);
          if (inner == Inner::kError) return kPrmXmlMalformed;
          if (inner == Inner::kEnd) return kPrmXmlOk;
          // Kept until the next settings element: after a failed name or text step, a CDATA node
          // met outside any settings element ends the read with kPrmXmlCdataFailed.
          lastInnerFailed = inner == Inner::kNameFailed;
          break;
        }
        case XML_READER_TYPE_TEXT:
          if (!xmlTextReaderConstValue(r_)) return kPrmXmlTextFailed;
          break;
        case XML_READER_TYPE_CDATA:
          if (lastInnerFailed) return kPrmXmlCdataFailed;
          break;
        default:
          break;
      }
    }
  }

 private:
  static bool IsRecognised(const std::string &name) {
    const auto &names = PrmXmlElementNames();
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // Pairs keys with values on a stack of texts: an element pushes its name, a text its value;
  // the end of a child pops them again.
  Inner ReadSettingsElement(const std::string &element) {
    // Example: <UINF><SER>1234</SER></UINF> pushes "SER", then "1234". The end of SER pops both
    // and reports the item SER = 1234, and the end of UINF meets an empty stack and returns kDone.
    // A self-closing <SER/> gives SER with an empty value.
    std::vector<std::string> stack;
    Inner outcome = Inner::kDone;
    for (;;) {
      const int rc = xmlTextReaderRead(r_);
      if (rc == 0) return Inner::kEnd;
      if (rc < 0) return Inner::kError;
      switch (xmlTextReaderNodeType(r_)) {
        case XML_READER_TYPE_ELEMENT: {
          const xmlChar *local = xmlTextReaderConstLocalName(r_);
          if (!local) return Inner::kNameFailed;
          stack.emplace_back(reinterpret_cast<const char *>(local));
          // A self-closing child has no end event of its own: end it here.
          if (xmlTextReaderIsEmptyElement(r_) == 1) EndChild(element, stack);
          break;
        }
        case XML_READER_TYPE_TEXT: {
          const xmlChar *value = xmlTextReaderConstValue(r_);
          if (!value) return Inner::kNameFailed;
          stack.emplace_back(reinterpret_cast<const char *>(value));
          break;
        }
        case XML_READER_TYPE_END_ELEMENT:
          if (stack.empty()) return outcome;
          EndChild(element, stack);
          break;
        default:
          break;
      }
    }
  }

  void EndChild(const std::string &element, std::vector<std::string> &stack) {
    std::string value;
    // Two entries mean a name and its text; a lone name is a child without text, whose value stays
    // empty.
    if (stack.size() == 2) {
      value = std::move(stack.back());
      stack.pop_back();
    }
    std::string key = std::move(stack.back());
    stack.pop_back();
    // Under SETF only the DATA child counts: its base64 text goes to the sink as bytes, and any
    // other child is dropped.
    if (element == kSetf) {
      if (key == kData) sink_.OnRegistrationData(Base64ToBytes(QString::fromUtf8(value)));
      return;
    }
    const std::string ansiKey = Utf8ToAnsi(key);
    // OnItem must come first: PrmBaseSink drops the stored wide text for the key there, and
    // OnWideItem then stores the new one only when the ANSI code page lacks characters of this
    // text.
    sink_.OnItem(element, ansiKey, ItemValueBytes(value));
    const QString text = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    if (!CodePageHolds(text)) sink_.OnWideItem(element, ansiKey, text);
  }

  xmlTextReader *r_;
  PrmXmlSink &sink_;
};

// ---- Writing helpers ----

struct BufferFree {
  void operator()(xmlBuffer *b) const { xmlBufferFree(b); }
};
struct WriterFree {
  void operator()(xmlTextWriter *w) const { xmlFreeTextWriter(w); }
};

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
// Keys are written as element names: plain ASCII names only.
bool IsUsableName(const std::string &name) {
  // The first character must be an ASCII letter or '_', the rest letters, digits, '_', '-' or '.'.
  // "SER" and "a_1.x" pass; "1A", an empty name and any non-ASCII name fail.
  if (name.empty() || !IsNameStart(name[0])) return false;
  return std::all_of(name.begin(), name.end(), IsNameChar);
}

std::string NarrowToUtf8(const Bytes &value) {
  const auto *p = reinterpret_cast<const char *>(value.data());
  // The value is read as ANSI text, which ends at its first zero byte, and turned into UTF-8 for
  // the writer, so the two trailing zeros of an item vanish.
  return NarrowToCString(std::string_view(p, value.size()), kCpAcp).toUtf8().toStdString();
}

// UTF-8 to CP932; false when a character has no CP932 form.
bool Utf8ToCp932(const std::string &in, std::string &out) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // CP932 needs at most two bytes per character, and each UTF-8 character takes at least one, so
  // twice the input length plus spare always holds the output.
  out.assign(in.size() * 2 + 16, '\0');
  char *src = const_cast<char *>(in.data());
  std::size_t srcLeft = in.size();
  char *dst = out.data();
  std::size_t dstLeft = out.size();
  // One call converts everything. A character without a CP932 form stops it with -1, and any input
  // left unconverted also counts as failure.
  const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1) || srcLeft != 0) return false;
  out.resize(out.size() - dstLeft);
  return true;
}

}  // namespace

const std::vector<std::string> &PrmXmlElementNames() {
  static const std::vector<std::string> kNames = {"UINF",  "NETP", "NSRV", "WLAN",
                                                  "WARP",  "CURP", "SUCP", "DTIM",
                                                  "EBSTS", "SETF", "GSMP", "QZ800Prm"};
  return kNames;
}

// The library is set up and its messages silenced before the reader is made, and the guard stays
// alive until Run returns.
int ReadPrmXml(const Bytes &document, PrmXmlSink &sink) {
  InitXmlLibrary();
  QuietXmlMessages quiet;
  std::size_t start = 0;
  while (start < document.size() && IsBlankByte(document[start])) ++start;
  const char *data = reinterpret_cast<const char *>(document.data()) + start;
  const std::size_t size = document.size() - start;
  if (size > static_cast<std::size_t>(INT32_MAX)) return kPrmXmlNoInput;

  if (size == 0) return kPrmXmlMalformed;  // no document at all
  // No DTD loading, no entity substitution, no network: nothing outside the document is read.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  const char *encoding = nullptr;
  // For a declared Shift_JIS name, CP932 is forced and the declaration's own name is ignored, so
  // the wider code page decodes the file.
  if (IsShiftJisName(DeclaredEncoding(std::string_view(data, size)))) {
    encoding = "CP932";
    options |= XML_PARSE_IGNORE_ENC;
  }
  ReaderPtr reader(xmlReaderForMemory(data, static_cast<int>(size), nullptr, encoding, options));
  if (!reader) return kPrmXmlNoReader;
  xmlTextReaderSetStructuredErrorHandler(reader.get(), IgnoreStructuredError, nullptr);
  Reader r(reader.get(), sink);
  return r.Run();
}

// Blanks, tabs and line ends are dropped first, so "QU JD" decodes like "QUJD" to "ABC". A
// character above 0x7F, a text of blanks only, or any decoding error gives empty bytes.
Bytes Base64ToBytes(const QString &text) {
  QByteArray compact;
  compact.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == ' ' || u == '\t' || u == '\r' || u == '\n') continue;
    if (u > 0x7F) return {};
    compact.append(static_cast<char>(u));
  }
  if (compact.isEmpty()) return {};
  const auto result =
      QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
  if (!result) return {};
  return Bytes(result.decoded.begin(), result.decoded.end());
}

bool WritePrmXmlDocument(const std::vector<PrmXmlElement> &elements, PrmXmlEncoding encoding,
                         Bytes &out) {
  out.clear();
  InitXmlLibrary();
  QuietXmlMessages quiet;
  std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
  if (!buffer) return false;
  std::unique_ptr<xmlTextWriter, WriterFree> writer(xmlNewTextWriterMemory(buffer.get(), 0));
  if (!writer) return false;
  xmlTextWriter *w = writer.get();
  auto x = [](const std::string &s) { return reinterpret_cast<const xmlChar *>(s.c_str()); };

  if (xmlTextWriterSetIndent(w, 1) < 0 || xmlTextWriterSetIndentString(w, x("  ")) < 0) {
    return false;
  }
  // No encoding is named, so the writer emits UTF-8 under the bare declaration <?xml
  // version="1.0"?>, which is rewritten at the end.
  if (xmlTextWriterStartDocument(w, "1.0", nullptr, nullptr) < 0) return false;
  if (xmlTextWriterStartElement(w, x("QZ800Settings")) < 0) return false;
  for (const PrmXmlElement &e : elements) {
    if (!IsUsableName(e.name)) return false;
    if (xmlTextWriterStartElement(w, x(e.name)) < 0) return false;
    if (e.registration) {
      const QByteArray b64 = QByteArray(reinterpret_cast<const char *>(e.registrationData.data()),
                                        static_cast<qsizetype>(e.registrationData.size()))
                                 .toBase64();
      if (xmlTextWriterStartElement(w, x(std::string(kData))) < 0 ||
          xmlTextWriterWriteString(w, reinterpret_cast<const xmlChar *>(b64.constData())) < 0 ||
          xmlTextWriterFullEndElement(w) < 0) {
        return false;
      }
    } else {
      for (const auto &[key, value] : e.items) {
        if (!IsUsableName(key)) return false;
        const std::string text = NarrowToUtf8(value);
        // WriteString escapes markup characters, and FullEndElement always writes a closing tag,
        // so an empty value gives <KEY></KEY>, which the reader takes as the key with an empty
        // value.
        if (xmlTextWriterStartElement(w, x(key)) < 0 || xmlTextWriterWriteString(w, x(text)) < 0 ||
            xmlTextWriterFullEndElement(w) < 0) {
          return false;
        }
      }
    }
    if (xmlTextWriterFullEndElement(w) < 0) return false;
  }
  if (xmlTextWriterEndDocument(w) < 0) return false;
  // Freeing the writer flushes whatever it still holds, so the buffer is complete before it is
  // read.
  writer.reset();

  std::string text(reinterpret_cast<const char *>(xmlBufferContent(buffer.get())),
                   static_cast<std::size_t>(xmlBufferLength(buffer.get())));
  if (encoding == PrmXmlEncoding::kShiftJis) {
    const std::string plainDecl = "<?xml version=\"1.0\"?>";
    // The CP932 path needs the bare declaration so it can replace it; without it the result is
    // false. The body after it is converted, and a declaration naming Shift_JIS is put in front,
    // which ReadPrmXml then reads as CP932.
    if (text.compare(0, plainDecl.size(), plainDecl) != 0) return false;
    std::string body;
    if (!Utf8ToCp932(text.substr(plainDecl.size()), body)) return false;
    text = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + body;
  } else {
    const std::string plainDecl = "<?xml version=\"1.0\"?>";
    if (text.compare(0, plainDecl.size(), plainDecl) == 0) {
      text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + text.substr(plainDecl.size());
    }
  }
  out.assign(text.begin(), text.end());
  return true;
}

namespace {

// The settings record of `prm` that the element name stands for (SETF included).
std::vector<std::shared_ptr<CmdBase>> SlotCommands(const PrmBase &prm) {
  // The order must match PrmXmlElementNames: position i in both lists stands for the same record,
  // and the sink and helpers below pair them by position.
  return {prm.GetUINF(),  prm.GetNETP(), prm.GetNSRV(), prm.GetWLAN(),
          prm.GetWARP(),  prm.GetCURP(), prm.GetSUCP(), prm.GetDTIM(),
          prm.GetEBSTS(), prm.GetSETF(), prm.GetGSMP(), prm.GetQZ800Prm()};
}

class PrmBaseSink : public PrmXmlSink {
 public:
  // The record pointers are taken once, so items go into the records `target` holds when the sink
  // is made; a null record ignores its items.
  explicit PrmBaseSink(PrmBase &target) : target_(target), slots_(SlotCommands(target)) {}

  void OnItem(const std::string &element, const std::string &key, const Bytes &value) override {
    const auto &names = PrmXmlElementNames();
    for (std::size_t i = 0; i < names.size() && i < slots_.size(); ++i) {
      if (names[i] == element && slots_[i]) {
        // A repeated key overwrites the earlier value, so the last one in the document wins.
        // Dropping the wide text leaves only a following OnWideItem able to set it again.
        slots_[i]->paramMap[key] = value;
        slots_[i]->wideItems.erase(key);
      }
    }
  }
  void OnWideItem(const std::string &element, const std::string &key,
                  const QString &text) override {
    const auto &names = PrmXmlElementNames();
    for (std::size_t i = 0; i < names.size() && i < slots_.size(); ++i) {
      if (names[i] == element && slots_[i]) slots_[i]->wideItems[key] = text;
    }
  }
  // Each DATA child replaces the registration lists again, so the last one in the document wins.
  void OnRegistrationData(const Bytes &data) override { target_.SetRegistrationData(data); }

 private:
  PrmBase &target_;
  std::vector<std::shared_ptr<CmdBase>> slots_;
};

// Settings files are a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxDocumentSize = 64 * 1024 * 1024;

}  // namespace

int LoadFromXmlBuffer(PrmBase &target, const Bytes &document) {
  PrmBaseSink sink(target);
  return ReadPrmXml(document, sink);
}

int LoadFromXml(PrmBase &target, const QString &path) {
  QFile file(path);
  // A file over 64 MiB is refused like one that cannot be opened, before anything is read.
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxDocumentSize) return kPrmXmlOpenFailed;
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) return kPrmXmlOpenFailed;
  return LoadFromXmlBuffer(target, Bytes(data.begin(), data.end()));
}

std::vector<WideItemText> WideItemTexts(const PrmBase &prm) {
  const auto commands = SlotCommands(prm);
  const auto &names = PrmXmlElementNames();
  std::vector<WideItemText> out;
  for (std::size_t i = 0; i < names.size() && i < commands.size(); ++i) {
    if (!commands[i]) continue;
    for (const auto &[key, text] : commands[i]->wideItems) {
      QString current;
      // Only while the item still holds the value made from the text.
      if (GetItemText(key, commands[i].get(), current) == 0 && current == text)
        out.push_back({names[i], key, text});
    }
  }
  return out;
}

std::vector<PrmXmlElement> PrmXmlElementsOf(const PrmBase &prm, const Bytes &registration) {
  const auto commands = SlotCommands(prm);
  const auto &names = PrmXmlElementNames();
  std::vector<PrmXmlElement> elements;
  // Always yields all twelve elements in slot order. SETF carries `registration` even when it is
  // empty, and a missing record gives an element without items.
  for (std::size_t i = 0; i < names.size(); ++i) {
    PrmXmlElement e;
    e.name = names[i];
    if (e.name == kSetf) {
      e.registration = true;
      e.registrationData = registration;
    } else if (commands[i]) {
      e.items = commands[i]->paramMap;
    }
    elements.push_back(std::move(e));
  }
  return elements;
}

}  // namespace qz
