/*
 * Tests the parameter XML reader and writer. ReadPrmXml parses a byte buffer and reports each
 * child of a settings element to a PrmXmlSink as element, key and value. It reports the base64
 * DATA of a SETF element as registration data. Recorder collects these calls so each test can
 * compare them with an expected list. Further tests cover refused documents, entities that are not
 * loaded, silenced library messages, CP932 and UTF-8 conversion to ANSI, wide texts kept beside
 * lossy ANSI values in PrmBase, written documents that read back, and Base64ToBytes on its own.
 */
#include "model/prmxml.h"

#include "common/textconv.h"
#include "model/prmbase.h"
#include "protocol/commands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <string>
#include <vector>

namespace qz::prmxml_test {
namespace {

// Plain bytes of the string with no terminator. Documents are passed to ReadPrmXml in this form,
// and the writer also accepts item values in this form.
Bytes B(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// A value as the reader stores it: the text followed by two zero bytes.
Bytes Item(const std::string &s) {
  Bytes b = B(s);
  // An empty text stays empty with no terminator, which is how the expectations below write an
  // empty or self-closing child ({}).
  if (!b.empty()) b.insert(b.end(), {0, 0});
  return b;
}

// Keeps items and registrations in two separate lists, so a test sees the order within each kind
// but not the order between them.
struct Recorder : PrmXmlSink {
  struct Entry {
    std::string element, key;
    Bytes value;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of entries at once.
    bool operator==(const Entry &) const = default;
  };
  void OnItem(const std::string &e, const std::string &k, const Bytes &v) override {
    items.push_back({e, k, v});
  }
  void OnRegistrationData(const Bytes &d) override { registrations.push_back(d); }
  std::vector<Entry> items;
  std::vector<Bytes> registrations;
};

int Read(const std::string &doc, Recorder &rec) {
  return ReadPrmXml(B(doc), rec);
}

TEST(PrmXmlRead, ItemsOfSettingsElementsInDocumentOrder) {
  Recorder rec;
  // Other is not a settings element, so its child X is skipped, and so is lowercase uinf. The p:
  // prefix is dropped from both element and key, the comment inside UINF gives no item, and &amp;
  // arrives decoded.
  ASSERT_EQ(Read(R"(<?xml version="1.0" encoding="UTF-8"?>
<Root><Other><X>1</X></Other>
  <UINF><SER>1A2B3C4D</SER><NAME></NAME><!-- c --></UINF>
  <uinf><SER>0</SER></uinf>
  <p:CURP xmlns:p="urn:x"><p:ATTACH>a&amp;b.xml</p:ATTACH></p:CURP>
  <QZ800Prm><SER>1</SER><SER>2</SER></QZ800Prm>
</Root>)",
                 rec),
            kPrmXmlOk);
  // Repeated keys each give their own entry, in document order, and the empty NAME gives an empty
  // value.
  const std::vector<Recorder::Entry> want = {
      {"UINF", "SER", Item("1A2B3C4D")},   {"UINF", "NAME", {}},
      {"CURP", "ATTACH", Item("a&b.xml")}, {"QZ800Prm", "SER", Item("1")},
      {"QZ800Prm", "SER", Item("2")},
  };
  EXPECT_EQ(rec.items, want);
  EXPECT_TRUE(rec.registrations.empty());
}

TEST(PrmXmlRead, SelfClosingChildrenPairKeysWithValues) {
  Recorder rec;
  // A self-closing child, with or without a blank before the slash, gives an empty value. NETP has
  // no children and so gives no item at all.
  ASSERT_EQ(Read("<R><UINF><A/><B>2</B><C /><D>4</D></UINF><NETP/><NSRV><E>5</E></NSRV></R>", rec),
            kPrmXmlOk);
  const std::vector<Recorder::Entry> want = {
      {"UINF", "A", {}},        {"UINF", "B", Item("2")}, {"UINF", "C", {}},
      {"UINF", "D", Item("4")}, {"NSRV", "E", Item("5")},
  };
  EXPECT_EQ(rec.items, want);
}

TEST(PrmXmlRead, WhitespaceAndCdataValuesAreEmpty) {
  Recorder rec;
  // Only plain character text counts as a value: whitespace-only text and CDATA both come out
  // empty.
  ASSERT_EQ(Read("<R><UINF>\n  <A>  </A>\n  <B><![CDATA[x]]></B>\n</UINF></R>", rec), kPrmXmlOk);
  const std::vector<Recorder::Entry> want = {{"UINF", "A", {}}, {"UINF", "B", {}}};
  EXPECT_EQ(rec.items, want);
}

TEST(PrmXmlRead, RegistrationDataIsBase64OfData) {
  Recorder rec;
  // X inside SETF gives no item, and lowercase data gives no registration. Blanks and line ends
  // inside the base64 are skipped. The second SETF holds text that is not base64, and it still
  // yields a registration, only an empty one.
  ASSERT_EQ(Read("<R><SETF><X>AAAA</X><DATA>\n AQID\r\n BA== </DATA><data>AQ==</data></SETF>"
                 "<SETF><DATA>not base64!</DATA></SETF></R>",
                 rec),
            kPrmXmlOk);
  EXPECT_TRUE(rec.items.empty());
  ASSERT_EQ(rec.registrations.size(), 2u);
  EXPECT_EQ(rec.registrations[0], (Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(rec.registrations[1].empty());
}

TEST(PrmXmlRead, LeadingLineEndsAndBlanksAreSkipped) {
  Recorder rec;
  // Line ends, spaces and tabs before the XML declaration are accepted, although XML itself allows
  // nothing before the declaration.
  EXPECT_EQ(Read("\r\n \t <?xml version=\"1.0\"?><R><UINF><A>1</A></UINF></R>", rec), kPrmXmlOk);
  EXPECT_EQ(rec.items.size(), 1u);
}

TEST(PrmXmlRead, BrokenDocumentsFailAfterDeliveringWhatCameFirst) {
  const std::string full = "<?xml version=\"1.0\"?><R><UINF><A>1</A><B>2</B></UINF></R>";
  // Every cut short of the whole document is refused.
  for (std::size_t n = 0; n < full.size(); ++n) {
    Recorder rec;
    EXPECT_EQ(Read(full.substr(0, n), rec), kPrmXmlMalformed) << n;
  }
  Recorder rec;
  // A mismatched end tag is refused even though every name in it is well formed.
  EXPECT_EQ(Read("<R><UINF><A>1</A><B>2</C></UINF></R>", rec), kPrmXmlMalformed);
  EXPECT_EQ(Read("", rec), kPrmXmlMalformed);
  EXPECT_EQ(Read("   ", rec), kPrmXmlMalformed);
}

TEST(PrmXmlRead, ExternalEntitiesAndDtdsAreNotLoaded) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A real file with a marker text is named by a file URL as an external entity. If the reader
  // resolved it, LEAKED would show up in an item value.
  const QString secret = dir.filePath("secret.txt");
  {
    QFile f(secret);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("LEAKED");
  }
  const std::string url = QUrl::fromLocalFile(secret).toString().toStdString();
  Recorder rec;
  const int rc = Read("<?xml version=\"1.0\"?>\n<!DOCTYPE R [<!ENTITY e SYSTEM \"" + url +
                          "\">]>\n<R><UINF><A>&e;</A></UINF></R>",
                      rec);
  // The document is well-formed: it loads, without the entity's text.
  EXPECT_EQ(rc, kPrmXmlOk);
  // The loop also passes when no item was produced at all; only the absence of the file's text is
  // checked.
  for (const auto &e : rec.items) {
    EXPECT_EQ(std::string(e.value.begin(), e.value.end()).find("LEAKED"), std::string::npos);
  }
}

// The library's own messages about bad input stay off the terminal; the read still fails.
TEST(PrmXmlRead, BadInputFailsWithoutMessagesOnStandardError) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string errPath = dir.filePath("stderr.txt").toStdString();
  // Standard error is flushed, then descriptor 2 is pointed at a temporary file, so text the
  // parser library writes at the OS level is captured. The saved descriptor restores the terminal
  // afterwards, and the second flush pushes out anything still buffered before that.
  std::fflush(stderr);
  const int saved = ::dup(2);
  FILE *capture = std::fopen(errPath.c_str(), "w");
  ASSERT_NE(capture, nullptr);
  ::dup2(::fileno(capture), 2);
  Recorder rec;
  // Three kinds of bad input: bytes the declared Shift_JIS cannot decode, bytes that are not
  // UTF-8, and an encoding name that does not exist.
  const int badBytes = Read(
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<R><UINF><A>\x82\xFF\x81"
      "</A></UINF></R>",
      rec);
  const int badUtf8 = Read("<?xml version=\"1.0\" encoding=\"UTF-8\"?><R>\xFF\xFE</R>", rec);
  const int unknownEncoding = Read("<?xml version=\"1.0\" encoding=\"no-such\"?><R/>", rec);
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::fclose(capture);
  // Only a non-OK result is required here, not a particular code.
  EXPECT_NE(badBytes, kPrmXmlOk);
  EXPECT_NE(badUtf8, kPrmXmlOk);
  EXPECT_NE(unknownEncoding, kPrmXmlOk);
  QFile err(QString::fromStdString(errPath));
  ASSERT_TRUE(err.open(QIODevice::ReadOnly));
  EXPECT_EQ(err.readAll().toStdString(), "");
}

TEST(PrmXmlRead, ShiftJisDocumentIsReadAsCp932) {
  // "①" (0x87 0x40) and "髙" (0xFB 0xFC) are CP932 characters that Shift_JIS lacks.
  const std::string name = "\x87\x40\xFB\xFC\x83\x65\x83\x58\x83\x67";
  // All four declared names are read as the same code page, so the CP932-only bytes pass through
  // unchanged into the value.
  for (const char *decl : {"Shift_JIS", "shift_jis", "SJIS", "windows-31j"}) {
    Recorder rec;
    ASSERT_EQ(Read(std::string("<?xml version=\"1.0\" encoding=\"") + decl + "\"?><R><UINF><NAME>" +
                       name + "</NAME></UINF></R>",
                   rec),
              kPrmXmlOk)
        << decl;
    ASSERT_EQ(rec.items.size(), 1u);
    EXPECT_EQ(rec.items[0].value, Item(name)) << decl;
  }
}

TEST(PrmXmlRead, Utf8TextBecomesAnsi) {
  Recorder rec;
  // The UTF-8 text is converted to the ANSI code page, giving the two-byte form from the previous
  // test followed by A, plus the usual terminator.
  ASSERT_EQ(Read("<?xml version=\"1.0\" encoding=\"UTF-8\"?><R><UINF><NAME>\xE2\x91\xA0"
                 "A</NAME></UINF></R>",
                 rec),
            kPrmXmlOk);
  ASSERT_EQ(rec.items.size(), 1u);
  EXPECT_EQ(rec.items[0].value, Item("\x87\x40"
                                     "A"));
}

// Texts that the ANSI code page cannot hold: the item value has "?" for what it lacks, the item
// text is whole, and the parameter set lists the item for the one report of the load.
TEST(PrmXmlRead, TextsTheAnsiCodePageCannotHoldStayWhole) {
  const QString subject = QStringLiteral("Warnung Ä😀€ Größe");
  const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><R><WARP><SBJ>" +
                          subject.toStdString() +
                          "</SBJ><TO1>a@example.jp</TO1></WARP><UINF><NAME>本社</NAME></UINF></R>";
  PrmBase prm;
  ASSERT_EQ(LoadFromXmlBuffer(prm, B(doc)), kPrmXmlOk);
  EXPECT_EQ(prm.GetWARP()->paramMap["SBJ"], Item("Warnung ??? Gr??e"));
  EXPECT_EQ(GetSBJ(prm.GetWARP().get()), subject);
  // NAME reads back whole and is absent from WideItemTexts, so only SBJ needed a separate wide
  // text.
  EXPECT_EQ(GetNAME(prm.GetUINF().get()), QStringLiteral("本社"));
  const std::vector<WideItemText> wide = WideItemTexts(prm);
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].element, "WARP");
  EXPECT_EQ(wide[0].key, "SBJ");
  EXPECT_EQ(wide[0].text, subject);

  // Copies keep the text; a value set later is no longer the one made from it.
  PrmBase copy;
  // CopyTo carries the wide text along with the lossy ANSI value.
  prm.CopyTo(copy);
  EXPECT_EQ(GetSBJ(copy.GetWARP().get()), subject);
  // Once the value is overwritten, GetSBJ returns the new value, and the item drops out of
  // WideItemTexts.
  copy.GetWARP()->paramMap["SBJ"] = Item("Neu");
  EXPECT_EQ(GetSBJ(copy.GetWARP().get()), QStringLiteral("Neu"));
  EXPECT_TRUE(WideItemTexts(copy).empty());

  // A second document that holds the item in ANSI replaces the text.
  ASSERT_EQ(LoadFromXmlBuffer(prm, B("<R><WARP><SBJ>Warnung</SBJ></WARP></R>")), kPrmXmlOk);
  EXPECT_EQ(GetSBJ(prm.GetWARP().get()), QStringLiteral("Warnung"));
  EXPECT_TRUE(WideItemTexts(prm).empty());
}

TEST(PrmXmlWrite, WrittenDocumentsReadBack) {
  std::vector<PrmXmlElement> elements(3);
  elements[0].name = "UINF";
  // NAME has no trailing zeros and contains markup characters that must be escaped. It still reads
  // back with the terminator and the characters restored.
  elements[0].items = {{"SER", Item("0009A0B1")}, {"NAME", B("\x87\x40\x82\xA0<&>")}, {"E", {}}};
  elements[1].name = "SETF";
  // A registration element is written as base64 DATA. The bytes include 0 and 0xFF, so the round
  // trip covers both ends of the byte range.
  elements[1].registration = true;
  elements[1].registrationData = {0, 1, 2, 0xFF, 0xFE};
  elements[2].name = "QZ800Prm";
  elements[2].items = {{"EVT1", Item("1,2,3,4")}};
  for (PrmXmlEncoding enc : {PrmXmlEncoding::kUtf8, PrmXmlEncoding::kShiftJis}) {
    Bytes doc;
    ASSERT_TRUE(WritePrmXmlDocument(elements, enc, doc));
    const std::string text(doc.begin(), doc.end());
    EXPECT_NE(
        text.find(enc == PrmXmlEncoding::kUtf8 ? "encoding=\"UTF-8\"" : "encoding=\"Shift_JIS\""),
        std::string::npos);
    // An empty value is written as an explicit open and close pair, not as a self-closing tag.
    EXPECT_NE(text.find("<E></E>"), std::string::npos) << text;
    Recorder rec;
    ASSERT_EQ(ReadPrmXml(doc, rec), kPrmXmlOk) << text;
    // The UINF items come back as E, NAME, SER, not in the order they were given. The reader keeps
    // document order, so the writer must emit them in key order.
    const std::vector<Recorder::Entry> want = {
        {"UINF", "E", {}},
        {"UINF", "NAME", Item("\x87\x40\x82\xA0<&>")},
        {"UINF", "SER", Item("0009A0B1")},
        {"QZ800Prm", "EVT1", Item("1,2,3,4")},
    };
    EXPECT_EQ(rec.items, want);
    ASSERT_EQ(rec.registrations.size(), 1u);
    EXPECT_EQ(rec.registrations[0], elements[1].registrationData);
  }
}

TEST(PrmXmlWrite, RefusesKeysThatAreNotElementNames) {
  std::vector<PrmXmlElement> elements(1);
  elements[0].name = "UINF";
  // An empty key, one starting with a digit, one with a blank and one with '<' each make the whole
  // write fail.
  for (const char *bad : {"", "1A", "A B", "A<"}) {
    elements[0].items = {{bad, Item("1")}};
    Bytes doc;
    EXPECT_FALSE(WritePrmXmlDocument(elements, PrmXmlEncoding::kUtf8, doc)) << bad;
  }
}

// Blanks, tabs and line ends anywhere are skipped. Any other character outside the base64
// alphabet, including ASCII text such as a BEGIN banner and non-ASCII characters, makes the result
// empty, the same as empty input.
TEST(Base64ToBytes, PlainBase64Only) {
  EXPECT_EQ(Base64ToBytes("AQID"), (Bytes{1, 2, 3}));
  EXPECT_EQ(Base64ToBytes("AQ=="), (Bytes{1}));
  EXPECT_EQ(Base64ToBytes(" A Q\r\nI D\t"), (Bytes{1, 2, 3}));
  EXPECT_TRUE(Base64ToBytes("").empty());
  EXPECT_TRUE(Base64ToBytes("A*==").empty());
  EXPECT_TRUE(Base64ToBytes("-----BEGIN").empty());
  EXPECT_TRUE(Base64ToBytes(QString::fromUtf8("AQ\xE2\x91\xA0")).empty());
}

}  // namespace
}  // namespace qz::prmxml_test
