// Writing the current-readings document as XML.

#include "snapfile/codec.h"
#include "snapfile/snapdoc.h"
#include "snapfile/xmlsupport.h"

#include <libxml/parser.h>
#include <libxml/xmlwriter.h>

#include <string>

namespace qz::snap {

namespace {

// The limit is counted by Utf8Length on the converted UTF-8 text, so a text of 255 characters
// passes and one of 256 stops the whole document.
constexpr std::size_t kMaxTextChars = 255;
// Put ahead of the XML only for UTF-8 output; the Shift_JIS form starts directly with the
// declaration.
constexpr const char kUtf8Bom[] = "\xEF\xBB\xBF";

// The output callback of libxml2's buffer appends each chunk to the std::string given as context
// and reports the whole length as written. When append throws (std::bad_alloc, say), returning -1
// turns that into a writer error instead of letting an exception pass through libxml2's C frames.
int AppendToString(void *context, const char *buffer, int len) {
  try {
    static_cast<std::string *>(context)->append(buffer, static_cast<std::size_t>(len));
  } catch (...) {
    return -1;
  }
  return len;
}

// Does nothing, because the string belongs to the caller of Serialize and outlives the buffer.
int CloseNothing(void *) {
  return 0;
}

// Only reinterprets the pointer, without copying or converting, so the text must already be UTF-8.
const xmlChar *X(const char *text) {
  return reinterpret_cast<const xmlChar *>(text);
}

// Wraps the text writer with a sticky failure flag. After the first libxml2 error or rejected
// text, every further call does nothing and returns false, so a whole tree can be written without
// checking each step and ok() looked at once.
class DocumentWriter {
 public:
  explicit DocumentWriter(xmlTextWriterPtr writer) : w_(writer) {}

  bool Start(const char *name) { return ok_ && Check(xmlTextWriterStartElement(w_, X(name))); }
  // The full end always writes a separate closing tag, so an element without content comes out as
  // <x></x> rather than <x/>.
  bool End() { return ok_ && Check(xmlTextWriterFullEndElement(w_)); }

  // A text of the document, converted from the ANSI code page.
  bool Element(const char *name, const std::string &ansi) {
    std::string text;
    return ok_ && Convert(ansi, text) &&
           Check(xmlTextWriterWriteElement(w_, X(name), X(text.c_str())));
  }
  // Decimal text from std::to_string is plain ASCII, so it skips conversion and the length check.
  bool Number(const char *name, long long value) {
    return ok_ && Check(xmlTextWriterWriteElement(w_, X(name), X(std::to_string(value).c_str())));
  }
  bool Empty(const char *name) {
    return ok_ && Check(xmlTextWriterWriteElement(w_, X(name), X("")));
  }
  bool Attribute(const char *name, const std::string &ansi) {
    std::string text;
    return ok_ && Convert(ansi, text) &&
           Check(xmlTextWriterWriteAttribute(w_, X(name), X(text.c_str())));
  }
  bool String(const std::string &ansi) {
    std::string text;
    return ok_ && Convert(ansi, text) && Check(xmlTextWriterWriteString(w_, X(text.c_str())));
  }
  bool ok() const { return ok_; }

 private:
  // Writer calls return a negative value on error and a byte count otherwise; only a negative
  // value clears ok_, which then stays false.
  bool Check(int rc) {
    if (rc < 0) ok_ = false;
    return ok_;
  }
  // Every text of the file holds at most 255 characters that XML allows.
  bool Convert(const std::string &ansi, std::string &utf8) {
    utf8 = Cp932ToUtf8(ansi);
    if (Utf8Length(utf8) > kMaxTextChars || !IsXmlText(utf8)) ok_ = false;
    return ok_;
  }

  // Borrowed: Serialize frees the writer after this object is done with it.
  xmlTextWriterPtr w_;
  bool ok_ = true;
};

// The gsm block and its six values appear only when doc.gsm is set; otherwise the block is left
// out entirely, not written empty.
void WriteBase(DocumentWriter &out, const SnapDocument &doc) {
  const SnapBase &base = doc.base;
  out.Start("base");
  out.Element("serial", base.serial);
  out.Element("model", base.model);
  out.Element("name", base.name);
  out.Number("time_diff", base.timeDiff);
  out.Number("std_bias", base.stdBias);
  out.Number("dst_bias", base.dstBias);
  out.Element("time_zone", base.timeZone);
  if (doc.gsm) {
    out.Start("gsm");
    out.Number("ext_ps", base.extPs);
    out.Number("batt", base.batt);
    out.Number("input", base.input);
    out.Number("output", base.output);
    out.Element("lat", base.lat);
    out.Element("lon", base.lon);
    out.End();
  }
  out.End();
}

// kNoLevel marks an absent reading and becomes an empty element; any other value is written as its
// number.
void WriteLevel(DocumentWriter &out, const char *name, std::int16_t level) {
  if (level == kNoLevel) {
    out.Empty(name);
  } else {
    out.Number(name, level);
  }
}

// When count is zero, every record field but count is written empty and count is written as 0.
// Both branches produce the same six elements in the same order.
void WriteChannel(DocumentWriter &out, const SnapChannel &ch) {
  out.Start("ch");
  out.Number("num", ch.num);
  out.Element("scale_expr", ch.scaleExpr);
  out.Element("name", ch.name);

  out.Start("current");
  out.Number("unix_time", ch.unixTime);
  out.Element("time_str", ch.timeStr);
  out.Start("value");
  // The attribute must come before the text, because libxml2 takes attributes only while the start
  // tag is still open.
  out.Attribute("valid", ch.valid);
  out.String(ch.value);
  out.End();
  out.Element("unit", ch.unit);
  WriteLevel(out, "batt", ch.batt);
  out.End();

  out.Start("record");
  if (ch.count == 0) {
    out.Empty("type");
    out.Empty("unix_time");
    out.Empty("data_id");
    out.Empty("interval");
    out.Number("count", 0);
    out.Empty("data");
  } else {
    out.Number("type", ch.recType);
    out.Number("unix_time", ch.recUnixTime);
    // Data id and interval each have their own flag, so either can be empty even when count is
    // non-zero.
    if (ch.dataIdFlag == kNotValid) {
      out.Empty("data_id");
    } else {
      out.Number("data_id", ch.dataId);
    }
    if (ch.intervalFlag == kNotValid) {
      out.Empty("interval");
    } else {
      out.Number("interval", ch.interval);
    }
    out.Number("count", ch.count);
    out.Element("data", ch.data);
  }
  out.End();
  out.End();
}

// ok() is checked only after each group to end the loop early; inside a group, a failed writer
// already turns every call into a no-op.
void WriteGroups(DocumentWriter &out, const SnapDocument &doc) {
  for (const SnapGroup &group : doc.groups) {
    out.Start("group");
    out.Number("num", group.num);
    out.Element("name", group.name);
    for (const SnapRemote &remote : group.remotes) {
      out.Start("remote");
      out.Element("serial", remote.serial);
      out.Element("model", remote.model);
      out.Number("num", remote.num);
      out.Element("name", remote.name);
      WriteLevel(out, "rssi", remote.rssi);
      for (const SnapChannel &ch : remote.channels) WriteChannel(out, ch);
      out.End();
    }
    out.End();
    if (!out.ok()) return;
  }
}

// The whole file in memory; false on the first failing step.
bool Serialize(const SnapDocument &doc, bool shiftJis, std::string &content) {
  xmlInitParser();
  content.clear();
  // The BOM comes first in the string, so the buffer's output is appended after it.
  if (!shiftJis) content = kUtf8Bom;
  xmlOutputBufferPtr buffer =
      xmlOutputBufferCreateIO(AppendToString, CloseNothing, &content, nullptr);
  if (buffer == nullptr) return false;
  // Once the writer is made, xmlFreeTextWriter closes the buffer; if making it fails, the buffer
  // is closed here instead.
  xmlTextWriterPtr writer = xmlNewTextWriter(buffer);
  if (writer == nullptr) {
    xmlOutputBufferClose(buffer);
    return false;
  }

  // Indentation follows doc.indent, at two spaces per level. The declaration names the chosen
  // encoding.
  bool ok =
      xmlTextWriterSetIndent(writer, doc.indent ? 1 : 0) >= 0 &&
      xmlTextWriterSetIndentString(writer, X("  ")) >= 0 &&
      xmlTextWriterStartDocument(writer, nullptr, shiftJis ? "Shift_JIS" : "UTF-8", nullptr) >= 0;
  if (ok && shiftJis) {
    // The declaration names Shift_JIS, for which libxml2 took its plain converter; everything
    // after the (ASCII) declaration goes through the CP932 handler instead.
    xmlCharEncodingHandlerPtr handler = NewCp932Handler();
    // The flush pushes the declaration through the first encoder before the swap. If the handler
    // is missing or the flush fails, the save fails rather than going on with the plain converter.
    ok = handler != nullptr && xmlTextWriterFlush(writer) >= 0;
    if (ok) {
      // The replaced encoder is closed here, because the buffer closes only the one it holds at
      // the end.
      xmlCharEncCloseFunc(buffer->encoder);
      buffer->encoder = handler;
    } else if (handler != nullptr) {
      xmlCharEncCloseFunc(handler);
    }
  }
  if (ok) {
    DocumentWriter out(writer);
    out.Start("file");
    out.Attribute("format", doc.format);
    out.Attribute("version", doc.version);
    out.Attribute("name", doc.name);
    WriteBase(out, doc);
    WriteGroups(out, doc);
    // EndDocument closes any elements still open, and the last flush moves the remaining text into
    // content.
    ok = out.ok() && xmlTextWriterEndDocument(writer) >= 0 && xmlTextWriterFlush(writer) >= 0;
  }
  xmlFreeTextWriter(writer);
  return ok;
}

}  // namespace

// Any non-zero encoding selects Shift_JIS through the CP932 handler, and zero selects UTF-8 with
// the BOM. The whole XML is built in memory before the file is touched, so a failed serialization
// leaves an existing file as it was.
bool SaveDocument(const SnapDocument &doc, const char *path, int encoding) {
  auto target = FileSystemPath(path);
  if (!target) return false;
  std::string content;
  {
    // The quiet scope covers only serialization, so the previous error handlers are back before
    // any file work.
    QuietXmlErrors quiet;
    if (!Serialize(doc, encoding != 0, content)) return false;
  }
  return ReplaceFile(*target, content);
}

}  // namespace qz::snap
