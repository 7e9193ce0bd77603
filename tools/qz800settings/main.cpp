// qz800settings: enciphers, deciphers and lists a base unit's settings file.
//
//   qz800settings encipher PLAIN OUT [--key1 K1 --key2 K2]
//   qz800settings decipher FILE OUT  [--key1 K1 --key2 K2]
//   qz800settings dump FILE          [--key1 K1 --key2 K2]
//
// Without --key1/--key2 the keys are read from the user's profile (section "Settings").
// A deciphered file is written readable by its owner only.

#include "model/prmbase.h"
#include "model/settingsfile.h"

#include <QCoreApplication>
#include <QStringList>

#include <QFile>

#include <cstdio>

namespace {

constexpr char kUsage[] =
    "usage: qz800settings encipher PLAIN OUT [--key1 K1 --key2 K2]\n"
    "       qz800settings decipher FILE OUT [--key1 K1 --key2 K2]\n"
    "       qz800settings dump FILE [--key1 K1 --key2 K2]\n"
    "Without --key1/--key2 the keys come from the profile (section Settings).\n";

// A wrong argument: the usage on standard error, status 2.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

const char *CryptError(int rc) {
  switch (rc) {
    case qz::kQvCryptNoKeys:
      return "no keys: give --key1 and --key2 or set them in the profile";
    case qz::kQvCryptOpenFailed:
      return "cannot read the source file";
    case qz::kQvCryptBadFormat:
      return "not an enciphered settings file";
    case qz::kQvCryptAuthFailed:
      return "wrong keys, or the file was changed";
    case qz::kQvCryptWriteFailed:
      return "cannot write the destination file";
    default:
      return "the cipher failed";
  }
}

// Whether the file can be read and is not plain XML (so it needs the keys).
bool IsEnciphered(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.read(64);
  return !qz::IsPlainXmlStart(qz::Bytes(head.begin(), head.end()));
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
      return 0;
    }
    if ((a == "--key1" || a == "--key2") && i + 1 < args.size()) {
      (a == "--key1" ? keys.key1 : keys.key2) = args[++i].toStdString();
      keysGiven = true;
    } else if (a.startsWith("--")) {
      return Usage();
    } else {
      positional << a;
    }
  }
  if (!keysGiven) keys = qz::ReadSettingsFileKeysFromProfile();
  if (positional.isEmpty()) return Usage();
  const QString command = positional.takeFirst();

  if (command == "encipher" || command == "decipher") {
    if (positional.size() != 2) return Usage();
    const int rc = command == "encipher"
                       ? qz::QvCryptFunc_EnCode(positional[0], positional[1], keys)
                       : qz::QvCryptFunc_DeCode(positional[0], positional[1], keys);
    if (rc != qz::kQvCryptOk) {
      std::fprintf(stderr, "qz800settings: %s\n", CryptError(rc));
      return 1;
    }
    return 0;
  }
  if (command == "dump") {
    if (positional.size() != 1) return Usage();
    qz::PrmBase prm;
    if (!qz::LoadPrmFile(positional[0], prm, keys)) {
      if ((keys.key1.empty() || keys.key2.empty()) && IsEnciphered(positional[0])) {
        std::fprintf(stderr, "qz800settings: %s\n", CryptError(qz::kQvCryptNoKeys));
        return 1;
      }
      std::fputs(
          "qz800settings: the settings file does not load (unreadable, wrong keys, "
          "changed, or not a well-formed parameter XML)\n",
          stderr);
      return 1;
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
  return Usage();
}
