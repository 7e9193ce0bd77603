// Reading and writing the parameter XML: one element per settings record with one child per
// item, and the registration data as base64 text in the child "DATA" of the element "SETF".
#pragma once

#include "protocol/cmdbase.h"

#include <QString>

#include <string>
#include <vector>

namespace qz {

class PrmBase;

// Results of the parameter XML reader.
enum PrmXmlResult : int {
  kPrmXmlOk = 0,
  kPrmXmlNoReader = 10,     // the reader could not be made, or a name could not be read
  kPrmXmlOpenFailed = 20,   // the file cannot be read
  kPrmXmlNoInput = 30,      // the reader did not accept the input
  kPrmXmlTextFailed = 60,   // a text value outside a settings element could not be read
  kPrmXmlCdataFailed = 70,  // CDATA after a failed step inside a settings element
  kPrmXmlMalformed = 80,    // the document is not well-formed (cut off, broken markup)
};

// Receives what the reader finds, in document order.
class PrmXmlSink {
 public:
  virtual ~PrmXmlSink() = default;
  // One item of a settings element: the element's name ("UINF", ... "QZ800Prm"), the key and
  // the value, both in the ANSI code page; a non-empty value is followed by two zero bytes.
  virtual void OnItem(const std::string &element, const std::string &key, const Bytes &value) = 0;
  // After OnItem, for a value text that the ANSI code page cannot hold in full (the value holds
  // "?" for the characters it lacks): the whole text.
  virtual void OnWideItem(const std::string &element, const std::string &key, const QString &text) {
    (void)element;
    (void)key;
    (void)text;
  }
  // The decoded bytes of a "DATA" child of "SETF" (empty when the text is not base64).
  virtual void OnRegistrationData(const Bytes &data) = 0;
};

// The element names of the twelve settings records, in slot order.
const std::vector<std::string> &PrmXmlElementNames();

// Reads a parameter XML document held in memory. A document that declares Shift_JIS is read
// as CP932. External entities, DTDs and the network are never loaded. Leading blanks, tabs and
// line ends before the document are skipped.
int ReadPrmXml(const Bytes &document, PrmXmlSink &sink);

// Reads the parameter XML file at `path` (or held in memory) into `target`: items into the
// settings records, the registration data through SetRegistrationData.
int LoadFromXml(PrmBase &target, const QString &path);
int LoadFromXmlBuffer(PrmBase &target, const Bytes &document);

// A settings text of `prm` that the ANSI code page cannot hold in full.
struct WideItemText {
  std::string element;  // "UINF", ... "QZ800Prm"
  std::string key;
  QString text;
};
std::vector<WideItemText> WideItemTexts(const PrmBase &prm);

// Plain base64 (blanks and line ends between the characters are ignored); empty when the text
// is not valid base64.
Bytes Base64ToBytes(const QString &text);

// ---- Writing ----

enum class PrmXmlEncoding {
  kUtf8,
  kShiftJis,  // declared "Shift_JIS", written in CP932
};

// One element of the document to write. An element with `registration` set is written as
// <name><DATA>base64</DATA></name> instead of its items.
struct PrmXmlElement {
  std::string name;
  ItemMap items;
  bool registration = false;
  Bytes registrationData;
};

// Writes a parameter XML document with the root element "QZ800Settings". Item keys and values
// are narrow texts in the ANSI code page (a value ends at its first zero byte). False when a
// key is not a usable element name or a text cannot be written in the chosen encoding.
bool WritePrmXmlDocument(const std::vector<PrmXmlElement> &elements, PrmXmlEncoding encoding,
                         Bytes &out);

// The twelve settings records of `prm` in slot order, the registration data taken from
// `registration` for "SETF".
std::vector<PrmXmlElement> PrmXmlElementsOf(const PrmBase &prm, const Bytes &registration);

}  // namespace qz
