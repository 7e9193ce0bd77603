#pragma once
// Settings, files and a recording helper runner for the mail tests.

#include "common/textconv.h"
#include "monitor/mailjob.h"
#include "protocol/cmdbase.h"
#include "tests/common/home_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <libxml/xmlreader.h>

#include <string>
#include <vector>

namespace qz::test {

inline void SetItem(CmdBase *cmd, const char *key, const QString &text) {
  cmd->paramMap[key] = TextToItemBytes(WideToAnsi(text));
}

inline QByteArray ReadAll(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

inline bool WriteAll(const QString &path, const QByteArray &data) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(data) == data.size();
}

// (local name, namespace URI, text) of every child of the root element, in file order.
struct ParsedEntry {
  std::string section, key, value;
  bool operator==(const ParsedEntry &) const = default;
};

inline std::vector<ParsedEntry> ParseParamXml(const QByteArray &xml,
                                              std::string *encoding = nullptr) {
  std::vector<ParsedEntry> out;
  xmlTextReaderPtr reader =
      xmlReaderForMemory(xml.constData(), static_cast<int>(xml.size()), nullptr, nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
  if (reader == nullptr) return out;
  while (xmlTextReaderRead(reader) == 1) {
    if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT || xmlTextReaderDepth(reader) != 1)
      continue;
    const auto text = [](const xmlChar *s) {
      return s ? std::string(reinterpret_cast<const char *>(s)) : std::string();
    };
    ParsedEntry entry{text(xmlTextReaderConstLocalName(reader)),
                      text(xmlTextReaderConstNamespaceUri(reader)),
                      {}};
    xmlChar *value = xmlTextReaderReadString(reader);
    entry.value = text(value);
    if (value) xmlFree(value);
    out.push_back(entry);
  }
  if (encoding)
    *encoding = reinterpret_cast<const char *>(
        xmlTextReaderConstEncoding(reader) ? xmlTextReaderConstEncoding(reader) : BAD_CAST "");
  xmlFreeTextReader(reader);
  return out;
}

// Every file under `folder` whose bytes contain `secret`.
inline QStringList FilesContaining(const QString &folder, const QByteArray &secret) {
  QStringList hits;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (ReadAll(path).contains(secret)) hits << path;
  }
  return hits;
}

// A helper process that is already gone.
class EndedProcess : public MailHelperProcess {
 public:
  bool IsRunning() override { return false; }
  void End(int) override {}
};

// Records each start, keeps a copy of the parameter file as the helper would find it, and writes
// the configured result file.
class RecordingMailRunner : public MailHelperRunner {
 public:
  struct Call {
    QString program;
    QStringList arguments;
    QString workFolder;
    QByteArray paramFile;
    QFileDevice::Permissions paramPermissions;
    QFileDevice::Permissions folderPermissions;
    QByteArray input;  // what the helper's standard input got
  };

  std::unique_ptr<MailHelperProcess> Start(const QString &program, const QStringList &arguments,
                                           const QString &workFolder,
                                           const QByteArray &input) override {
    Call call{program, arguments, workFolder, {}, {}, {}, input};
    if (!arguments.isEmpty()) {
      call.paramFile = ReadAll(arguments[0]);
      call.paramPermissions = QFileInfo(arguments[0]).permissions();
      call.folderPermissions = QFileInfo(QFileInfo(arguments[0]).absolutePath()).permissions();
    }
    calls.push_back(call);
    if (!start) return nullptr;
    if (arguments.size() > 2 && !result.isEmpty()) WriteAll(arguments[2], result);
    return std::make_unique<EndedProcess>();
  }

  std::vector<Call> calls;
  bool start = true;
  QByteArray result = "Init 2024/5/6 7:08:09\r\nSend OK\r\nEnd\r\n";
};

// A program file that exists and may be run, to stand for the helper.
inline QString MakeFakeHelper(const QString &folder) {
  const QString path = folder + QStringLiteral("/fake-helper");
  WriteAll(path, "#!/bin/sh\nexit 0\n");
  QFile::setPermissions(path,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

}  // namespace qz::test
