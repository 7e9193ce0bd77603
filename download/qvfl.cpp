/*
 * Writes XML data files with libxml2 and reads them back. Each Create function hands a root kind
 * and a callback to Write, which builds the whole document through a DocWriter in a memory buffer.
 * Only then are the bytes committed through PendingDataFile, so a build that fails never touches
 * the file. Bytes and words are stored as uppercase hexadecimal text, with words low byte first;
 * ReadKdmFile turns that text back into bytes and words and rejects unknown versions and malformed
 * values. A test counter can make the next writes return 4 after the document is built.
 */
#include "download/qvfl.h"

#include "common/bytes.h"
#include "common/textconv.h"
#include "download/filecommit.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace qz {
namespace {

// The only version written, and the only one ReadKdmFile accepts.
constexpr int kKdmVersion = 1;
// How many upcoming writes are still to be refused; atomic so that each concurrent write uses up
// at most one refusal.
std::atomic<int> g_refuse{0};

const xmlChar *X(const char *s) {
  return reinterpret_cast<const xmlChar *>(s);
}

std::string Hex(const std::uint8_t *p, std::size_t n) {
  // Two uppercase digits per byte, high nibble first: 0x3A gives "3A", so n bytes give 2n
  // characters.
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

std::string HexWords(const std::uint16_t *p, std::size_t bytes) {
  std::vector<std::uint8_t> b;
  // Each word is stored low byte first, so 0x1234 gives "3412". A null pointer gives "", and an
  // odd byte count drops the last byte because only bytes / 2 words are read.
  for (std::size_t i = 0; p && i < bytes / 2; ++i) AppendLe16(b, p[i]);
  return Hex(b.data(), b.size());
}

// Builds one document in memory; the file appears only when the whole document was made.
class DocWriter {
 public:
  // ok_ starts false and becomes true only when the buffer, the writer and the document start all
  // succeed; otherwise Save returns 1.
  explicit DocWriter(const QString &charset) {
    buffer_ = xmlBufferCreate();
    if (buffer_) writer_ = xmlNewTextWriterMemory(buffer_, 0);
    encoding_ = charset.toStdString();
    if (writer_) {
      xmlTextWriterSetIndent(writer_, 1);
      ok_ = xmlTextWriterStartDocument(writer_, "1.0", encoding_.c_str(), nullptr) >= 0;
    }
  }
  ~DocWriter() {
    if (writer_) xmlFreeTextWriter(writer_);
    if (buffer_) xmlBufferFree(buffer_);
  }
  // Every write goes through Check, so a single failure anywhere latches ok_ false and makes Save
  // return 1 without writing the file.
  void Start(const char *name) { Check(xmlTextWriterStartElement(writer_, X(name))); }
  void End() { Check(xmlTextWriterEndElement(writer_)); }
  void Attr(const char *name, const std::string &utf8) {
    Check(xmlTextWriterWriteAttribute(writer_, X(name), X(utf8.c_str())));
  }
  void Attr(const char *name, long long v) { Attr(name, std::to_string(v)); }
  void Element(const char *name, const std::string &utf8, long long size = -1) {
    Start(name);
    // A negative size, the default, writes no size attribute.
    if (size >= 0) Attr("size", size);
    Check(xmlTextWriterWriteString(writer_, X(utf8.c_str())));
    End();
  }
  void TimeZone(const IQvFlTime &t) {
    Start("TimeZone");
    Attr("bias", t.GetBias());
    Attr("standardBias", t.GetStandardBias());
    Attr("daylightBias", t.GetDaylightBias());
    Attr("standardName", t.GetStandardName().toStdString());
    End();
  }
  // 0 when the document was complete and the file was written.
  int Save(const QString &path) {
    if (!writer_ || !ok_) return 1;
    // Ending the document also closes any elements still open.
    if (xmlTextWriterEndDocument(writer_) < 0) return 1;
    xmlFreeTextWriter(writer_);  // flushes into the buffer
    writer_ = nullptr;
    PendingDataFile file;
    // Returns 2 when the pending file cannot be opened, and 3 when appending or keeping it fails.
    if (!file.Open(path)) return 2;
    const auto *p = xmlBufferContent(buffer_);
    const bool written = file.Append(std::vector<std::uint8_t>(p, p + xmlBufferLength(buffer_)));
    // Also whether the file was kept under its name: the file system may refuse the name.
    return written && file.Close(written) ? 0 : 3;
  }

 private:
  // Failures only ever clear ok_; nothing sets it back to true after the constructor.
  void Check(int rc) {
    if (rc < 0) ok_ = false;
  }
  xmlBufferPtr buffer_ = nullptr;
  xmlTextWriterPtr writer_ = nullptr;
  std::string encoding_;
  bool ok_ = false;
};

bool Refused() {
  int n = g_refuse.load();
  while (n > 0) {
    // compare_exchange_weak reloads n when another caller changed the counter or the exchange
    // fails spuriously. So each true result uses up exactly one refusal, and the counter never
    // drops below zero.
    if (g_refuse.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

int Write(const QString &path, const IQvFlTime &time, const IQvFlBase *base, const char *kind,
          const QString &charset, const std::function<void(DocWriter &)> &remotes) {
  // Returns 2 before anything is built. Other results: 1 when the document was not built, 2 when
  // the file was not opened, 3 when it was not written or kept, 4 when refused for testing, and 0
  // when saved.
  if (path.isEmpty()) return 2;
  DocWriter doc(charset);
  doc.Start("QzDataFile");
  doc.Attr("format", std::string("kdm"));
  doc.Attr("version", kKdmVersion);
  doc.Attr("kind", std::string(kind));
  doc.TimeZone(time);
  if (base) {
    char serial[16];
    // Eight uppercase hexadecimal digits with leading zeros: 0x1A2B gives "00001A2B", which
    // ReadKdmFile parses back in base 16.
    std::snprintf(serial, sizeof serial, "%08X", static_cast<unsigned>(base->GetSerial()));
    doc.Start("BaseUnit");
    doc.Attr("serial", std::string(serial));
    doc.Attr("name", base->GetName().toStdString());
    doc.End();
  }
  remotes(doc);
  doc.End();
  // Checked after the document is complete, so a test refusal still runs the whole build but never
  // creates the file.
  if (Refused()) return 4;
  return doc.Save(path);
}

void WriteRemote(DocWriter &doc, const IQvFlRemote &r) {
  doc.Start("RemoteUnit");
  doc.Attr("time", r.GetTime());
  // A null header writes empty text while the size attribute still carries the reported size; the
  // reader ignores size and uses the decoded text.
  doc.Element("Header", Hex(r.GetHeader(), r.GetHeader() ? r.GetHeaderSize() : 0),
              static_cast<long long>(r.GetHeaderSize()));
  doc.Element("Data", Hex(r.GetData(), r.GetData() ? r.GetDataSize() : 0),
              static_cast<long long>(r.GetDataSize()));
  const char *comment = r.GetComment();
  // The comment is converted from the ANSI code page; a null comment becomes an empty element.
  doc.Element("Comment", NarrowToCString(comment ? comment : "", kCpAcp).toStdString());
  doc.End();
}

void WriteChannel(DocWriter &doc, const char *name, int number, const std::uint16_t *p,
                  std::size_t bytes) {
  doc.Start(name);
  // The integrated channels pass 0 and so get no number attribute; the reader keeps channels in
  // document order, not by number.
  if (number > 0) doc.Attr("number", number);
  doc.Attr("size", static_cast<long long>(bytes));
  doc.Element("Values", HexWords(p, bytes));
  doc.End();
}

// --- reading ---

std::string Prop(xmlNode *n, const char *name) {
  // Prop and Content both return "" for a missing attribute or content, so a missing numeric
  // attribute fails ToInt.
  xmlChar *v = xmlGetProp(n, X(name));
  std::string s = v ? reinterpret_cast<const char *>(v) : "";
  xmlFree(v);
  return s;
}
std::string Content(xmlNode *n) {
  xmlChar *v = xmlNodeGetContent(n);
  std::string s = v ? reinterpret_cast<const char *>(v) : "";
  xmlFree(v);
  return s;
}
bool Name(xmlNode *n, const char *name) {
  // Only element nodes match, so text nodes between elements are skipped.
  return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, X(name)) == 0;
}
int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
// Pairs of hexadecimal digits, white space anywhere between them; one pass over the text.
bool FromHex(const std::string &text, std::vector<std::uint8_t> &out) {
  out.clear();
  // n characters yield at most n / 2 bytes.
  out.reserve(text.size() / 2);
  int high = -1;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int nibble = HexNibble(c);
    // Any character that is neither a hexadecimal digit nor white space fails the whole text.
    if (nibble < 0) return false;
    if (high < 0) {
      high = nibble;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  // An unpaired final digit fails: "3A 41" gives {0x3A, 0x41}, while "3A4" gives false.
  return high < 0;
}
bool Words(xmlNode *channel, std::vector<std::uint16_t> &out) {
  out.clear();
  for (xmlNode *c = channel->children; c; c = c->next) {
    if (!Name(c, "Values")) continue;
    std::vector<std::uint8_t> b;
    // Several Values elements are appended in order; each one must decode to a whole number of
    // words.
    if (!FromHex(Content(c), b) || b.size() % 2) return false;
    // Low byte first, as HexWords writes: "3412" gives 0x1234.
    for (std::size_t i = 0; i < b.size(); i += 2) out.push_back(ReadLe16(b, i).value_or(0));
  }
  return true;
}
bool ToInt(const std::string &s, long long &v) {
  try {
    std::size_t used = 0;
    v = std::stoll(s, &used, 10);
    // The whole text must be a decimal number: "12x" gives false, and "" or out-of-range text
    // throws inside stoll and gives false.
    return used == s.size();
  } catch (...) {
    return false;
  }
}

}  // namespace

void QvFlRefuseForTesting(int n) {
  // The next n writes return 4; 0 or a negative n refuses none.
  g_refuse = n;
}

int QvFlCreateKdmRecordedData(const QString &path, const IQvFlTime &time, const IQvFlBase &base,
                              const IQvFlRemote &remote, const QString &charset) {
  return Write(path, time, &base, "recorded", charset,
               [&](DocWriter &doc) { WriteRemote(doc, remote); });
}

int QvFlCreateKdmRecordedData2RemoteUnits(const QString &path, const IQvFlTime &time,
                                          const IQvFlBase &base, const IQvFlRemote &first,
                                          const IQvFlRemote &second, const QString &charset) {
  return Write(path, time, &base, "pair", charset, [&](DocWriter &doc) {
    WriteRemote(doc, first);
    WriteRemote(doc, second);
  });
}

int QvFlCreateKdmRecordedDataQZ852USB(const QString &path, const IQvFlTime &time,
                                      const IQvFlRemoteQZ852USB &r, const QString &charset) {
  return Write(path, time, nullptr, "qz852usb", charset, [&](DocWriter &doc) {
    doc.Start("RemoteUnit");
    doc.Attr("time", r.GetTime());
    doc.Element("Header", Hex(r.GetHeader(), r.GetHeader() ? r.GetHeaderSize() : 0),
                static_cast<long long>(r.GetHeaderSize()));
    WriteChannel(doc, "Channel", 1, r.GetData1(), r.GetDataSize1());
    WriteChannel(doc, "Channel", 2, r.GetData2(), r.GetDataSize2());
    WriteChannel(doc, "Channel", 3, r.GetData3(), r.GetDataSize3());
    WriteChannel(doc, "Channel", 4, r.GetData4(), r.GetDataSize4());
    WriteChannel(doc, "IntegIllum", 0, r.GetIntegIllum(), r.GetIntegIllumSize());
    WriteChannel(doc, "IntegUv", 0, r.GetIntegUv(), r.GetIntegUvSize());
    doc.End();
  });
}

int QvFlCreateKdmRecordedDataQZ857USB(const QString &path, const IQvFlTime &time,
                                      const IQvFlRemoteQZ857USB &r, const QString &charset) {
  return Write(path, time, nullptr, "qz857usb", charset, [&](DocWriter &doc) {
    doc.Start("RemoteUnit");
    doc.Attr("time", r.GetTime());
    doc.Element("Header", Hex(r.GetHeader(), r.GetHeader() ? r.GetHeaderSize() : 0),
                static_cast<long long>(r.GetHeaderSize()));
    WriteChannel(doc, "Channel", 1, r.GetData1(), r.GetDataSize1());
    WriteChannel(doc, "Channel", 2, r.GetData2(), r.GetDataSize2());
    WriteChannel(doc, "Channel", 3, r.GetData3(), r.GetDataSize3());
    doc.End();
  });
}

bool ReadKdmFile(const QString &path, KdmFileData &out, QString *error) {
  // Reset first; on a failure, out keeps whatever was read before the failing element.
  out = KdmFileData{};
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, error)) return false;
  auto fail = [&](const char *why) {
    if (error) *error = QString::fromLatin1(why);
    return false;
  };
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      xmlReadMemory(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()),
                    nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  if (!doc) return fail("not well-formed XML");
  xmlNode *root = xmlDocGetRootElement(doc.get());
  if (!root || !Name(root, "QzDataFile") || Prop(root, "format") != "kdm")
    return fail("not an XML data file");
  long long v = 0;
  // Any version other than 1, or one that is not a number, is rejected.
  if (!ToInt(Prop(root, "version"), v) || v != kKdmVersion) return fail("unknown version");
  out.version = static_cast<int>(v);
  out.kind = QString::fromStdString(Prop(root, "kind"));
  // Children are read in document order. Unknown elements are skipped, and a later TimeZone or
  // BaseUnit overwrites an earlier one.
  for (xmlNode *n = root->children; n; n = n->next) {
    if (Name(n, "TimeZone")) {
      long long b = 0, s = 0, d = 0;
      if (!ToInt(Prop(n, "bias"), b) || !ToInt(Prop(n, "standardBias"), s) ||
          !ToInt(Prop(n, "daylightBias"), d))
        return fail("bad time zone");
      out.bias = static_cast<std::int32_t>(b);
      out.standardBias = static_cast<std::int32_t>(s);
      out.daylightBias = static_cast<std::int32_t>(d);
      out.standardName = QString::fromStdString(Prop(n, "standardName"));
    } else if (Name(n, "BaseUnit")) {
      out.hasBase = true;
      out.baseSerial =
          static_cast<std::uint32_t>(std::strtoul(Prop(n, "serial").c_str(), nullptr, 16));
      out.baseName = QString::fromStdString(Prop(n, "name"));
    } else if (Name(n, "RemoteUnit")) {
      KdmRemote r;
      // The remote-unit time reuses v; a missing or non-numeric time rejects the file.
      if (!ToInt(Prop(n, "time"), v)) return fail("bad remote-unit time");
      r.time = v;
      for (xmlNode *c = n->children; c; c = c->next) {
        if (Name(c, "Header")) {
          // FromHex clears its output, so a repeated Header or Data element replaces the earlier
          // bytes.
          if (!FromHex(Content(c), r.header)) return fail("bad header bytes");
        } else if (Name(c, "Data")) {
          if (!FromHex(Content(c), r.data)) return fail("bad data bytes");
        } else if (Name(c, "Comment")) {
          r.comment = QString::fromStdString(Content(c));
        } else if (Name(c, "Channel")) {
          // Appended before decoding, so channel i is the i-th Channel element of the unit.
          r.channels.emplace_back();
          if (!Words(c, r.channels.back())) return fail("bad channel values");
        } else if (Name(c, "IntegIllum")) {
          if (!Words(c, r.integIllum)) return fail("bad integrated value");
        } else if (Name(c, "IntegUv")) {
          if (!Words(c, r.integUv)) return fail("bad integrated value");
        }
      }
      out.remotes.push_back(std::move(r));
    }
  }
  return true;
}

}  // namespace qz
