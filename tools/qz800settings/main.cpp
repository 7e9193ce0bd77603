// qz800settings: enciphers, deciphers and lists a base unit's settings file.
//
//   qz800settings encipher PLAIN OUT [--key1 K1 --key2 K2]
//   qz800settings decipher FILE OUT  [--key1 K1 --key2 K2]
//   qz800settings dump FILE          [--key1 K1 --key2 K2]
//
// Without --key1/--key2 the keys are read from the user's profile (section "Settings").
// The files written are readable by their owner only.

#include "model/prmbase.h"
#include "model/settingsfile.h"
#include "model/settingsfilecrypt.h"

#include <libxml/parser.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr char kUsage[] =
    "Usage: qz800settings encipher PLAIN OUT [--key1 K1 --key2 K2]\n"
    "  or:  qz800settings decipher FILE OUT [--key1 K1 --key2 K2]\n"
    "  or:  qz800settings dump FILE [--key1 K1 --key2 K2]\n";
constexpr char kHelp[] =
    "Enciphers, deciphers and lists a base unit's settings file (BaseUnit.dat).\n"
    "\n"
    "Without --key1 and --key2 the two key strings come from the user's profile (section\n"
    "Settings, decode_key1 and decode_key2). encipher takes a well-formed parameter XML only.\n"
    "The files written, enciphered or deciphered, are readable by their owner only (mode\n"
    "0600).\n"
    "--version prints the version.\n"
    "\n"
    "Example:\n"
    "  qz800settings dump Settings/BaseUnit.dat --key1 Qz800Key1Abc234 --key2 KeyTwoIsOk\n";

// A wrong argument: what is wrong with it, then the usage, on standard error; status 2.
int Wrong(const QString &what) {
  std::fprintf(stderr, "qz800settings: %s\n", what.toLocal8Bit().constData());
  std::fputs(kUsage, stderr);
  std::fputs("Try 'qz800settings --help'.\n", stderr);
  return 2;
}

// Why `path` cannot be read; empty when it can.
std::string ReadFailure(const QString &path) {
  const QFileInfo info(path);
  if (!info.exists()) return "no such file";
  if (info.isDir()) return "a folder, not a file";
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "cannot be read: " + file.errorString().toStdString();
  return std::string();
}

// The message of a failed step on `path`: the file and the cause.
int Fail(const QString &path, const std::string &cause) {
  std::fprintf(stderr, "qz800settings: %s: %s\n", QFile::encodeName(path).constData(),
               cause.c_str());
  return 1;
}

const char *CryptError(int rc) {
  switch (rc) {
    case qz::kQvCryptNoKeys:
      return "no keys: give --key1 and --key2 or set them in the profile";
    case qz::kQvCryptOpenFailed:
      return "cannot be read";
    case qz::kQvCryptBadFormat:
      return "not an enciphered settings file";
    case qz::kQvCryptAuthFailed:
      return "wrong keys, or the file was changed";
    case qz::kQvCryptWriteFailed:
      return "cannot be written";
    default:
      return "the cipher failed";
  }
}

// Why the bytes are no plain parameter XML that encipher could take; empty when they are one.
std::string PlainXmlFailure(const QByteArray &data) {
  const qz::Bytes bytes(data.begin(), data.end());
  if (data.trimmed().isEmpty()) return "empty: there is no parameter XML to encipher";
  if (qz::HasSettingsCipherMagic(bytes)) return "already enciphered";
  if (!qz::IsPlainXmlStart(bytes)) return "not a parameter XML: it does not begin with \"<?xml\"";
  xmlDocPtr doc = xmlReadMemory(data.constData(), static_cast<int>(data.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return "not a well-formed XML document";
  xmlFreeDoc(doc);
  return std::string();
}

// Why a readable settings file did not load: the cipher's cause for an enciphered file, else
// the XML's.
std::string LoadFailure(const QString &path, const qz::SettingsFileKeys &keys) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "cannot be read: " + file.errorString().toStdString();
  const QByteArray data = file.readAll();
  const qz::Bytes bytes(data.begin(), data.end());
  if (!qz::IsPlainXmlStart(bytes)) {
    std::vector<std::uint8_t> plain;
    const int rc = qz::DecipherSettings(bytes, keys, plain);
    std::fill(plain.begin(), plain.end(), 0);
    if (rc != qz::kQvCryptOk) return CryptError(rc);
  }
  return "not a well-formed parameter XML";
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);

  qz::SettingsFileKeys keys;
  bool keysGiven = false;
  QStringList positional;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString &a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (a == "--version") {
      std::puts("qz800settings " QZ_VERSION);
      return 0;
    }
    if (a == "--key1" || a == "--key2") {
      if (i + 1 >= args.size()) return Wrong("option '" + a + "' needs a value");
      (a == "--key1" ? keys.key1 : keys.key2) = args[++i].toStdString();
      keysGiven = true;
    } else if (a.startsWith("--")) {
      return Wrong("unknown option '" + a + "'");
    } else {
      positional << a;
    }
  }
  if (!keysGiven) keys = qz::ReadSettingsFileKeysFromProfile();
  if (positional.isEmpty()) return Wrong("no command given");
  const QString command = positional.takeFirst();
  // The files a command takes, and whether it is a command at all.
  const qsizetype files = command == "encipher" || command == "decipher" ? 2
                          : command == "dump"                            ? 1
                                                                         : -1;
  if (files < 0) return Wrong("unknown command '" + command + "'");
  if (positional.size() < files)
    return Wrong(command + " takes " + (files == 2 ? "two files" : "one file") + ", " +
                 QString::number(positional.size()) + " given");
  if (positional.size() > files)
    return Wrong("'" + positional[files] + "' is one argument too many for " + command);

  if (command == "encipher") {
    // Only a parameter XML is enciphered: an empty file or any other would give a settings file
    // that no program can read.
    const std::string cause = ReadFailure(positional[0]);
    if (!cause.empty()) return Fail(positional[0], cause);
    QFile plain(positional[0]);
    if (!plain.open(QIODevice::ReadOnly))
      return Fail(positional[0], "cannot be read: " + plain.errorString().toStdString());
    const std::string notXml = PlainXmlFailure(plain.readAll());
    if (!notXml.empty()) return Fail(positional[0], notXml);
  }
  if (command == "encipher" || command == "decipher") {
    const int rc = command == "encipher"
                       ? qz::QvCryptFunc_EnCode(positional[0], positional[1], keys)
                       : qz::QvCryptFunc_DeCode(positional[0], positional[1], keys);
    if (rc == qz::kQvCryptOk) return 0;
    if (rc == qz::kQvCryptNoKeys) {
      std::fprintf(stderr, "qz800settings: %s\n", CryptError(rc));
      return 1;
    }
    const QString &at = rc == qz::kQvCryptWriteFailed ? positional[1] : positional[0];
    if (rc == qz::kQvCryptOpenFailed) {
      const std::string cause = ReadFailure(at);
      return Fail(at, cause.empty() ? CryptError(rc) : cause);
    }
    return Fail(at, CryptError(rc));
  }
  if (command == "dump") {
    qz::PrmBase prm;
    if (!qz::LoadPrmFile(positional[0], prm, keys)) {
      const std::string cause = ReadFailure(positional[0]);
      return Fail(positional[0], cause.empty() ? LoadFailure(positional[0], keys) : cause);
    }
    std::fputs(qz::DumpSettings(prm).toUtf8().constData(), stdout);
    // A well-formed file whose registration data no longer decodes lists no units: say so.
    if (prm.RegistrationResult() != 0) {
      std::fprintf(stderr,
                   "qz800settings: the registration data does not decode (code %d): no group, "
                   "relay or remote unit is listed\n",
                   prm.RegistrationResult());
      return 1;
    }
    return 0;
  }
  return Wrong("unknown command '" + command + "'");
}
