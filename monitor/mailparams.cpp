/*
 * Builds the mail helper's parameter file from the network settings. CollectMailParams picks the
 * kind's command and destination item and fills sixteen (section, value) pairs, and
 * MailParamEntries lays them out with the destination and attachment entries. BuildDocument then
 * makes each entry an XML element named by its section, with its key as the namespace URI.
 * WriteMailParamFile runs these in that order, taking the passwords out first when the caller asks
 * for them, and writes the file readable by its owner only. RemoveMailParamFile removes it through
 * the private folder.
 */
#include "monitor/mailparams.h"

#include "common/net/tlsmemory.h"
#include "common/privatefolder.h"
#include "common/safefile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <libxml/xmlwriter.h>

#include <memory>

namespace qz {
namespace {

// A missing command and an item the lookup cannot give both read as empty text, so settings
// without that command still yield the entry, only empty.
QString ItemText(const CmdBase *cmd, const char *key) {
  QString text;
  if (cmd == nullptr || GetItemText(key, cmd, text) != 0) return QString();
  return text;
}

int ItemInt(const CmdBase *cmd, const char *key) {
  int value = 0;
  if (cmd == nullptr || GetItemInt(key, cmd, value) != 0) return 0;
  return value;
}

// Any nonzero setting becomes "1"; an AUTHEN of 2, for example, is still written as "1".
QString Flag(int value) {
  return value != 0 ? QStringLiteral("1") : QStringLiteral("0");
}

struct KindItems {
  const CmdBase *command;  // the command with the subject and the destination
  const char *destination;
  bool withContext;
};

// Kinds 0, 1 and 2 take TO1 of CURP, WARP and SUCP, while kinds 7, 8 and 9 all use WARP with TO2,
// TO3 and TO4. Only the WARP kinds carry BODY as the context. Any other kind leaves out untouched
// and returns false.
bool KindItemsOf(short kind, const PrmNetConfig &settings, KindItems &out) {
  switch (kind) {
    case 0:
      out = {settings.GetCURP().get(), "TO1", false};
      return true;
    case 1:
      out = {settings.GetWARP().get(), "TO1", true};
      return true;
    case 2:
      out = {settings.GetSUCP().get(), "TO1", false};
      return true;
    case 7:
      out = {settings.GetWARP().get(), "TO2", true};
      return true;
    case 8:
      out = {settings.GetWARP().get(), "TO3", true};
      return true;
    case 9:
      out = {settings.GetWARP().get(), "TO4", true};
      return true;
    default:
      return false;
  }
}

struct WriterDeleter {
  void operator()(xmlTextWriter *writer) const { xmlFreeTextWriter(writer); }
};
struct BufferDeleter {
  void operator()(xmlBuffer *buffer) const { xmlBufferFree(buffer); }
};

// No prefix is given, so an entry comes out as <SMTP xmlns="key1">value</SMTP>. An empty value
// gives an element with no text, and any writer call below zero fails the whole document.
bool WriteEntry(xmlTextWriter *writer, const MailParamEntry &entry) {
  const QByteArray section = entry.section.toUtf8();
  const QByteArray key = entry.key.toUtf8();
  if (xmlTextWriterStartElementNS(writer, nullptr, BAD_CAST section.constData(),
                                  BAD_CAST key.constData()) < 0)
    return false;
  if (!entry.value.isEmpty()) {
    const QByteArray value = entry.value.toUtf8();
    if (xmlTextWriterWriteString(writer, BAD_CAST value.constData()) < 0) return false;
  }
  return xmlTextWriterEndElement(writer) >= 0;
}

// The whole document in the chosen encoding; false when a writer call fails.
bool BuildDocument(const std::vector<MailParamEntry> &entries, int encodingSwitch,
                   QByteArray &out) {
  std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
  if (!buffer) return false;
  std::unique_ptr<xmlTextWriter, WriterDeleter> writer(xmlNewTextWriterMemory(buffer.get(), 0));
  if (!writer) return false;
  // Shift_JIS is written with the CP932 table, as every narrow text of the program (the reader
  // takes the same table); the declaration names the file's encoding as Shift_JIS.
  const char *encoding = encodingSwitch == 0 ? "UTF-8" : "CP932";
  if (xmlTextWriterSetIndent(writer.get(), 1) < 0) return false;
  if (xmlTextWriterStartDocument(writer.get(), nullptr, encoding, "yes") < 0) return false;
  if (xmlTextWriterStartElement(writer.get(), BAD_CAST "IniFile") < 0) return false;
  for (const MailParamEntry &entry : entries) {
    if (!WriteEntry(writer.get(), entry)) return false;
  }
  if (xmlTextWriterEndDocument(writer.get()) < 0) return false;
  if (xmlTextWriterFlush(writer.get()) < 0) return false;
  writer.reset();
  out = QByteArray(reinterpret_cast<const char *>(xmlBufferContent(buffer.get())),
                   xmlBufferLength(buffer.get()));
  // The declaration is relabelled by a byte search. The match must lie before the first "?>", that
  // is inside the declaration; otherwise, or when it is absent, the document is refused.
  if (encodingSwitch != 0) {
    const QByteArray written = QByteArrayLiteral("encoding=\"CP932\"");
    const qsizetype at = out.indexOf(written);
    if (at < 0 || at > out.indexOf("?>")) return false;
    out.replace(at, written.size(), QByteArrayLiteral("encoding=\"Shift_JIS\""));
  }
  return true;
}

}  // namespace

bool CollectMailParams(short kind, const PrmNetConfig &settings, MailParams &out) {
  // out is reset first, so an unknown kind returns false with no entries and no destination.
  out = MailParams();
  KindItems items{};
  if (!KindItemsOf(kind, settings, items)) return false;

  const QString subject = ItemText(items.command, "SBJ");
  const QString context = items.withContext ? ItemText(items.command, "BODY") : QString();
  const QString destination = ItemText(items.command, items.destination);
  // Only a nonempty address is listed, always with flag 1. An empty list becomes state -1 in
  // WriteMailParamFile.
  if (!destination.isEmpty()) out.destinations.push_back({1, destination});

  const CmdBase *nsrv = settings.GetNSRV().get();
  // This order is the file's element order. DISPLAY is always empty and SMTPPORTFLAG always "1",
  // and TO_KEYCOUNT is 0 or 1, the size of the list just filled.
  out.entries = {
      {QStringLiteral("POP3"), ItemText(nsrv, "POPSV")},
      {QStringLiteral("POP3FLAG"), Flag(ItemInt(nsrv, "BEFORE"))},
      {QStringLiteral("POPPT"), QString::number(ItemInt(nsrv, "POPPT"))},
      {QStringLiteral("SMTP"), ItemText(nsrv, "SMTPSV")},
      {QStringLiteral("ACCOUNT"), ItemText(nsrv, "FROM")},
      {QStringLiteral("DISPLAY"), QString()},
      {QStringLiteral("USERNAME"), ItemText(nsrv, "POPID")},
      {QStringLiteral("SUBJECT"), subject},
      {QStringLiteral("CONTEXT"), context},
      {QStringLiteral("SMTPAUTHFLAG"), Flag(ItemInt(nsrv, "AUTHEN"))},
      {QStringLiteral("USERNAME_SMTP"), ItemText(nsrv, "AUTHID")},
      {QStringLiteral("SMTPPORTFLAG"), QStringLiteral("1")},
      {QStringLiteral("SMTPPORTNUM"), QString::number(ItemInt(nsrv, "SMTPPT"))},
      {QStringLiteral("POPPW"), ItemText(nsrv, "POPPW")},
      {QStringLiteral("AUTHPW"), ItemText(nsrv, "AUTHPW")},
      {QStringLiteral("TO_KEYCOUNT"), QString::number(out.destinations.size())},
  };
  return true;
}

std::vector<MailParamEntry> MailParamEntries(const MailParams &params) {
  std::vector<MailParamEntry> entries;
  for (const auto &[section, value] : params.entries)
    entries.push_back({section, QStringLiteral("key1"), value});
  // Destination keys count from zero: the first destination gives key0a (its flag), key0b (always
  // empty) and key0c (its address).
  for (std::size_t i = 0; i < params.destinations.size(); ++i) {
    const MailDestination &to = params.destinations[i];
    const QString index = QString::number(i);
    entries.push_back(
        {QStringLiteral("TO"), QStringLiteral("key%1a").arg(index), QString::number(to.flag)});
    entries.push_back({QStringLiteral("TO"), QStringLiteral("key%1b").arg(index), QString()});
    entries.push_back({QStringLiteral("TO"), QStringLiteral("key%1c").arg(index), to.address});
  }
  // The attachment part never varies: a count of 0 and three empty entries.
  entries.push_back(
      {QStringLiteral("ATTACHFILE_KEYCOUNT"), QStringLiteral("key1"), QStringLiteral("0")});
  for (const char *key : {"key1a", "key1b", "key1c"})
    entries.push_back({QStringLiteral("ATTACHFILE"), QLatin1String(key), QString()});
  return entries;
}

bool IsMailSecretSection(const QString &section) {
  return section == QLatin1String("POPPW") || section == QLatin1String("AUTHPW");
}

QByteArray TakeMailSecrets(MailParams &params) {
  QByteArray input;
  for (auto &[section, value] : params.entries) {
    if (!IsMailSecretSection(section)) continue;
    // A password "a b" in AUTHPW gives "AUTHPW\ta%20b\n". Tabs and newlines in a value are encoded
    // too, so they cannot split a line, and clearing the value keeps it out of the file.
    input += section.toLatin1() + '\t' + value.toUtf8().toPercentEncoding() + '\n';
    value.clear();
  }
  // The helper shares the memory of the servers that offered TLS: one that failed in the program
  // has failed for the helper too, whatever the helper finds now.
  if (TlsMemoryFailed()) input += "TLSMEMORY\tfailed\n";
  return input;
}

bool WriteMailParamFile(const PrmNetConfig &settings, const QString &path, int encodingSwitch,
                        short kind, int &state, QByteArray *secrets) {
  state = 0;
  MailParams params;
  // An unknown kind fails with state 0 and secrets left as they were.
  if (!CollectMailParams(kind, settings, params)) return false;
  // The secrets are taken before the destination check, so a kind with no destination still hands
  // over its passwords while nothing is written. Without `secrets`, the passwords stay in the
  // file.
  if (secrets != nullptr) *secrets = TakeMailSecrets(params);
  if (params.destinations.empty()) {
    state = -1;
    return false;
  }
  QByteArray document;
  if (!BuildDocument(MailParamEntries(params), encodingSwitch, document)) return false;

  // Readable by its owner only; a file that was not written completely is never left.
  return WriteFileChecked(path, document, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool RemoveMailParamFile(const QString &path) {
  // An empty path names no file, so there is nothing to remove.
  if (path.isEmpty()) return true;
  const QFileInfo info(path);
  const PrivateFolder folder = PrivateFolder::Open(info.absolutePath(), /*make=*/false);
  // The folder is opened without being made. When it cannot be opened, the file counts as gone
  // only if the folder itself is missing; any other state is a failure.
  if (!folder.IsOpen()) return folder.State() == PrivateFolderState::kMissing;
  return folder.RemoveFile(info.fileName());
}

}  // namespace qz
