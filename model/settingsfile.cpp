/*
 * Loads the settings file into a parameter set and writes one back. On load, LoadPrmFile opens the
 * file. The two-argument form first refuses a profile that is not the user's and judges the opened
 * file's owner and mode. LoadOpened then reads at most 64 MiB and uses IsPlainXmlStart to choose
 * between parsing directly or deciphering first. It parses into a copy that is assigned only on
 * success. Keys live in a process-wide copy guarded by a mutex. Writing builds the XML with the
 * encoded registrations, optionally enciphers it and writes it owner-only; DumpSettings renders a
 * text listing.
 */
#include "model/settingsfile.h"

#include "common/logcat.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "model/prmbase.h"
#include "model/regcodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTextStream>

#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace qz {

namespace {

// Only this many leading bytes decide whether a file is plain XML.
constexpr std::size_t kHeadSize = 128;
// Checked before reading, so an oversized file is refused without being loaded whole.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

// Guards g_keys; GetSettingsFileKeys hands out a copy, so callers use the keys outside the lock.
std::mutex g_keysMutex;
SettingsFileKeys g_keys;

// Plain bytes wiped when they go out of scope.
struct SecretBytes {
  // OPENSSL_cleanse wipes only this vector's own buffer, when the holder leaves scope.
  Bytes bytes;
  ~SecretBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// Takes the item's raw bytes as narrow text in code page kCpAcp for the listing.
QString ItemText(const Bytes &value) {
  return NarrowToCString(
      std::string_view(reinterpret_cast<const char *>(value.data()), value.size()), kCpAcp);
}

}  // namespace

void SetSettingsFileKeys(const SettingsFileKeys &keys) {
  std::lock_guard lock(g_keysMutex);
  g_keys = keys;
}

SettingsFileKeys GetSettingsFileKeys() {
  std::lock_guard lock(g_keysMutex);
  return g_keys;
}

SettingsFileKeys ReadSettingsFileKeysFromProfile() {
  const std::unique_ptr<QSettings> profile = OpenProfile();
  return profile ? ReadSettingsFileKeys(*profile) : SettingsFileKeys{};
}

// The head is copied into a zero-filled buffer, so a short file is padded with zero bytes, which
// are neither blanks nor "<?xml". An empty file gives bytes[0] == 0 and so false. It then goes to
// the decipher path and fails there on the magic check.
bool IsPlainXmlStart(const Bytes &head) {
  std::uint8_t bytes[kHeadSize] = {};
  std::copy_n(head.begin(), std::min(head.size(), kHeadSize), bytes);
  std::size_t i = 0;
  while (i < kHeadSize &&
         (bytes[i] == 0x20 || bytes[i] == 0x09 || bytes[i] == 0x0D || bytes[i] == 0x0A)) {
    ++i;
  }
  // A window of nothing but blanks and line ends counts as plain; the XML parser then decides
  // whether the file is usable.
  if (i == kHeadSize) return true;
  static constexpr char kXml[] = "<?xml";
  // "<?xml" must fit wholly inside the window: after 125 blanks, k reaches 3 at index 128 and the
  // answer is false.
  for (std::size_t k = 0; k < 5; ++k) {
    if (i + k >= kHeadSize || bytes[i + k] != static_cast<std::uint8_t>(kXml[k])) return false;
  }
  return true;
}

namespace {

// Ownership is checked first, so a file of another user is kOtherOwner even if it is also
// group-writable. The comparison is against the effective user id.
SettingsFileTrust TrustOf(const struct stat &st) {
  if (st.st_uid != ::geteuid()) return SettingsFileTrust::kOtherOwner;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return SettingsFileTrust::kOpenToOthers;
  return SettingsFileTrust::kTrusted;
}

// The bytes are copied into SecretBytes so the raw settings are wiped when the load ends, on
// success or failure.
bool LoadOpened(QFile &f, PrmBase &target, const SettingsFileKeys &keys) {
  SecretBytes file;
  {
    if (f.size() > kMaxFileSize) return false;
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError) return false;
    file.bytes.assign(data.begin(), data.end());
  }

  // The set is filled on a copy, so that a failed load leaves the caller's set as it was.
  PrmBase work(target);
  // Anything that is not plain XML is handed to DecipherSettings, which rejects data without the
  // cipher magic as a bad format.
  if (IsPlainXmlStart(file.bytes)) {
    if (LoadFromXmlBuffer(work, file.bytes) != kPrmXmlOk) return false;
  } else {
    // The deciphered XML is wiped when this branch ends.
    SecretBytes plain;
    const int rc = DecipherSettings(file.bytes, keys, plain.bytes);
    if (rc != kQvCryptOk) return false;
    if (LoadFromXmlBuffer(work, plain.bytes) != kPrmXmlOk) return false;
  }
  // Reached only after a successful parse, which is what leaves the caller's set untouched on
  // every failure above.
  target = work;
  return true;
}

}  // namespace

// Uses the given keys and does no profile, owner or mode checks, unlike the two-argument overload.
bool LoadPrmFile(const QString &path, PrmBase &target, const SettingsFileKeys &keys) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  return LoadOpened(f, target, keys);
}

// Judges the path by name. An empty path or a failed stat (e.g. no such file) counts as trusted,
// as there is nothing to judge.
SettingsFileTrust CheckSettingsFileTrust(const QString &path) {
  struct stat st {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
    return SettingsFileTrust::kTrusted;
  return TrustOf(st);
}

QString SettingsFileRefusal(const QString &path) {
  // A refused profile outranks anything about the file itself.
  if (const QString profile = ProfileRefusal(); !profile.isEmpty()) return profile;
  struct stat st {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return QString();
  const QString native = QDir::toNativeSeparators(path);
  switch (TrustOf(st)) {
    case SettingsFileTrust::kTrusted:
      return QString();
    case SettingsFileTrust::kOtherOwner:
      return FillResText(StrId::kSettingsFileRefused,
                         {native, LoadResString(StrId::kPathOtherOwner)});
    case SettingsFileTrust::kOpenToOthers:
      break;
  }
  // Permission and special bits only, as four octal digits: st_mode 0100664 shows as "0664".
  const QString mode =
      QStringLiteral("%1").arg(static_cast<unsigned>(st.st_mode & 07777), 4, 8, QLatin1Char('0'));
  return FillResText(StrId::kSettingsFileWritableByOthers, {native, mode, native});
}

bool LoadPrmFile(const QString &path, PrmBase &target) {
  // Without the user's own profile there are no keys of the user's: no network rather than one
  // made with another user's.
  if (!ProfileRefusal().isEmpty()) {
    qCWarning(lcModel, "%s is not read: the profile is not the user's", qUtf8Printable(path));
    return false;
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  // The file that is read is the one judged: another user's settings (their servers, their
  // recipients), or settings that another user may have changed, are never taken for the
  // user's own.
  struct stat st {};
  // fstat on the open handle judges the very file read next. A stat of the path followed by an
  // open could see two different files if the path were swapped in between.
  if (::fstat(f.handle(), &st) != 0) return false;
  if (const SettingsFileTrust trust = TrustOf(st); trust != SettingsFileTrust::kTrusted) {
    qCWarning(lcModel, "%s is not used: %s", qUtf8Printable(path),
              trust == SettingsFileTrust::kOtherOwner
                  ? "it belongs to another user"
                  : "the group or others may write into it (chmod 600 it)");
    return false;
  }
  // The keys are copied under the mutex, so a concurrent SetSettingsFileKeys cannot change them
  // mid-load.
  return LoadOpened(f, target, GetSettingsFileKeys());
}

// out is emptied first. The registration data carries the serial from the UINF record's SER item
// in its header.
int BuildSettingsXml(const PrmBase &prm, PrmXmlEncoding encoding, Bytes &out) {
  out.clear();
  std::uint32_t serial = 0;
  GetItemSerial(prm.GetUINF().get(), serial);
  Bytes registration;
  if (EncodeRegistrations(prm, serial, registration) != kRegEncodeOk) {
    return kSettingsWriteBadRegistration;
  }
  if (!WritePrmXmlDocument(PrmXmlElementsOf(prm, registration), encoding, out)) {
    return kSettingsWriteBadXml;
  }
  return kSettingsWriteOk;
}

int WriteSettingsFile(const QString &path, const PrmBase &prm, const SettingsFileKeys &keys,
                      bool encipher, PrmXmlEncoding encoding) {
  // The plain XML is wiped when this function returns, whichever path it takes.
  SecretBytes xml;
  if (const int rc = BuildSettingsXml(prm, encoding, xml.bytes); rc != kSettingsWriteOk) {
    return rc;
  }
  Bytes content;
  if (encipher) {
    if (EncipherSettings(xml.bytes, keys, content) != kQvCryptOk) {
      return kSettingsWriteCipherFailed;
    }
  } else {
    content = xml.bytes;
  }
  // Private either way: with the keys of the profile, an enciphered file gives away the
  // passwords it holds as well as a plain one.
  return WriteFileAtomically(path, content, true) ? kSettingsWriteOk : kSettingsWriteFileFailed;
}

// The twelve records are paired with PrmXmlElementNames by index, so their order here must follow
// that list. The loop stops at the shorter of the two lists. Records that are null or have no
// items are left out.
QString DumpSettings(const PrmBase &prm) {
  QString text;
  QTextStream s(&text);
  const std::vector<std::shared_ptr<CmdBase>> commands = {
      prm.GetUINF(),  prm.GetNETP(), prm.GetNSRV(), prm.GetWLAN(),
      prm.GetWARP(),  prm.GetCURP(), prm.GetSUCP(), prm.GetDTIM(),
      prm.GetEBSTS(), prm.GetSETF(), prm.GetGSMP(), prm.GetQZ800Prm()};
  const auto &names = PrmXmlElementNames();
  for (std::size_t i = 0; i < names.size() && i < commands.size(); ++i) {
    if (!commands[i] || commands[i]->paramMap.empty()) continue;
    s << "[" << QString::fromStdString(names[i]) << "]\n";
    for (const auto &[key, value] : commands[i]->paramMap) {
      s << "  " << NarrowToCString(key) << " = " << ItemText(value) << "\n";
    }
  }
  // Eight uppercase hexadecimal digits, zero-padded.
  auto hex = [](std::uint32_t v) { return QString::asprintf("%08X", v); };
  for (std::size_t index = 0; index < prm.groups.size(); ++index) {
    const RegGroup &g = prm.groups[index];
    // Groups that share a name each list their own members, as the network model splits them.
    const bool shared = prm.GroupNameShared(g.name);
    s << "group " << g.name << "  id " << hex(g.groupIdLow) << "_" << hex(g.groupIdHigh)
      << "  channel " << int(g.channel) << "\n";
    for (const RegRelay &r : prm.relays) {
      if (r.group.name != g.name) continue;
      // With a shared name, the name alone would list a relay under every group of that name;
      // OwnerGroupOf picks the one it belongs to.
      if (shared && prm.OwnerGroupOf(r) != index) continue;
      s << "  relay " << int(r.number) << "  serial " << hex(r.serial) << "  route " << int(r.route)
        << "\n";
    }
    for (const RegRemoteUnit &u : prm.remoteUnits) {
      if (u.groupName != g.name) continue;
      if (shared && prm.OwnerGroupOf(u) != index) continue;
      // Only the low byte of the unit number is shown.
      s << "  unit " << (u.number & 0xFF) << "  " << ModelNameFromSerial(u.serial) << "  serial "
        << hex(u.serial) << "  name \"" << u.name << "\"  route " << int(u.route) << "  interval "
        << int(u.recordInterval) << " s  warnings " << int(u.warningsOn) << "  download "
        << int(u.autoDownloadOn) << "\n";
      s << "    kinds";
      for (int k : u.kinds) s << " " << k;
      s << "\n";
      for (std::size_t c = 0; c < u.limits.size(); ++c) {
        const RegLimit &l = u.limits[c];
        // A limit that is all zero and switched off is skipped; the rest are numbered from 1.
        if (!l.upperOn && !l.lowerOn && !l.upper && !l.lower) continue;
        s << "    limit " << c + 1 << "  lower " << int(l.lower) << (l.lowerOn ? " on" : " off")
          << "  upper " << int(l.upper) << (l.upperOn ? " on" : " off") << "  judge "
          << int(l.judgeTime) << " s\n";
      }
    }
  }
  // QTextStream buffers its output; without the flush, text could be missing its tail.
  s.flush();
  return text;
}

}  // namespace qz
