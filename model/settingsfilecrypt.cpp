/*
 * Implements the enciphered settings format. EncipherSettings draws a fresh salt and nonce and
 * derives a key from both key strings with PBKDF2. It encrypts with AES-256-GCM, authenticating
 * the 36-byte header as additional data, and appends the tag. DecipherSettings checks size and
 * magic and re-derives the key from the stored salt. It releases the plaintext only after the tag
 * verifies. The file-to-file helpers wrap these with ReadWholeFile and WriteFileAtomically, wiping
 * key and plaintext buffers on the way out.
 */
#include "model/settingsfilecrypt.h"

#include "common/safefile.h"

#include <QFile>
#include <QSettings>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>

namespace qz {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Also the test HasSettingsCipherMagic applies; changing it makes existing files read as not
// enciphered.
constexpr std::array<std::uint8_t, 8> kMagic = {'Q', 'Z', '8', 'S', 'E', 'T', 'F', '1'};
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
// 8 + 16 + 12 = 36 bytes, so the smallest valid file, with empty plaintext, is 36 + 16 = 52 bytes.
constexpr std::size_t kHeaderSize = kMagic.size() + kSaltSize + kNonceSize;
// Part of the key derivation: changing it, the salt size or the way the key strings are joined
// makes existing files undecipherable.
constexpr int kIterations = 100000;

// The largest settings file we are willing to handle; real ones are a few kilobytes.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

// Lets CtxPtr free the cipher context on every early return.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Key bytes wiped when they go out of scope.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The zero byte keeps the split between the strings: ("ab","c") and ("a","bc") give different
// secrets. The joined copy is wiped before returning.
bool DeriveKey(const SettingsFileKeys &keys, const std::uint8_t *salt, Key &key) {
  std::string secret = keys.key1;
  secret.push_back('\0');
  secret += keys.key2;
  const int ok = PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt,
                                   static_cast<int>(kSaltSize), kIterations, EVP_sha256(),
                                   static_cast<int>(key.bytes.size()), key.bytes.data());
  OPENSSL_cleanse(secret.data(), secret.size());
  return ok == 1;
}

// The size is checked before readAll, so an oversized file is never loaded.
bool ReadWholeFile(const QString &path, Bytes &out) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  if (file.size() > kMaxFileSize) return false;
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) return false;
  out.assign(data.begin(), data.end());
  return true;
}

}  // namespace

// beginGroup and endGroup are paired, so the profile's current group is unchanged afterwards.
// Values are taken as UTF-8.
SettingsFileKeys ReadSettingsFileKeys(QSettings &profile) {
  SettingsFileKeys keys;
  profile.beginGroup(QString::fromLatin1(kSettingsKeyGroup));
  keys.key1 = profile.value(QString::fromLatin1(kSettingsKey1Name)).toString().toStdString();
  keys.key2 = profile.value(QString::fromLatin1(kSettingsKey2Name)).toString().toStdString();
  profile.endGroup();
  return keys;
}

bool HasSettingsCipherMagic(const Bytes &data) {
  return data.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), data.begin());
}

// out is cleared first and assigned only at the end, so any failure leaves it empty.
int EncipherSettings(const Bytes &plain, const SettingsFileKeys &keys, Bytes &out) {
  out.clear();
  if (!keys.Complete()) return kQvCryptNoKeys;
  if (plain.size() > static_cast<std::size_t>(kMaxFileSize)) return kQvCryptBadFormat;

  // GCM adds no padding, so the ciphertext has the plaintext's length. A 1000-byte plaintext gives
  // 36 + 1000 + 16 = 1052 bytes.
  Bytes result(kHeaderSize + plain.size() + kTagSize);
  std::memcpy(result.data(), kMagic.data(), kMagic.size());
  std::uint8_t *salt = result.data() + kMagic.size();
  std::uint8_t *nonce = salt + kSaltSize;
  // Salt and nonce are adjacent in the header, so one call fills both 28 bytes.
  if (RAND_bytes(salt, kSaltSize + kNonceSize) != 1) return kQvCryptInternal;

  Key key;
  if (!DeriveKey(keys, salt, key)) return kQvCryptInternal;
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, result.data(), kHeaderSize) != 1) {
    return kQvCryptInternal;
  }
  std::uint8_t *cipher = result.data() + kHeaderSize;
  int written = 0;
  // An empty plaintext skips the update; the result is then the header and the tag only.
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), cipher, &len, plain.data(), static_cast<int>(plain.size())) !=
        1) {
      return kQvCryptInternal;
    }
    written = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + written, &len) != 1) return kQvCryptInternal;
  written += len;
  if (static_cast<std::size_t>(written) != plain.size()) return kQvCryptInternal;
  // The tag fills the last 16 bytes, right after the ciphertext.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + written) != 1) {
    return kQvCryptInternal;
  }
  out = std::move(result);
  return kQvCryptOk;
}

// plain is cleared first. Anything shorter than header plus tag, or without the magic, is a bad
// format before any key work is done.
int DecipherSettings(const Bytes &enciphered, const SettingsFileKeys &keys, Bytes &plain) {
  plain.clear();
  if (!keys.Complete()) return kQvCryptNoKeys;
  if (enciphered.size() < kHeaderSize + kTagSize || !HasSettingsCipherMagic(enciphered)) {
    return kQvCryptBadFormat;
  }
  const std::uint8_t *salt = enciphered.data() + kMagic.size();
  const std::uint8_t *nonce = salt + kSaltSize;
  const std::uint8_t *cipher = enciphered.data() + kHeaderSize;
  const std::size_t cipherSize = enciphered.size() - kHeaderSize - kTagSize;
  // Copied out so it can be handed to EVP_CIPHER_CTX_ctrl, which takes a non-const pointer.
  Bytes tag(cipher + cipherSize, cipher + cipherSize + kTagSize);

  Key key;
  if (!DeriveKey(keys, salt, key)) return kQvCryptInternal;
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, enciphered.data(), kHeaderSize) != 1) {
    return kQvCryptInternal;
  }
  Bytes result(cipherSize);
  int written = 0;
  if (cipherSize > 0) {
    if (EVP_DecryptUpdate(ctx.get(), result.data(), &len, cipher, static_cast<int>(cipherSize)) !=
        1) {
      return kQvCryptInternal;
    }
    written = len;
  }
  // The expected tag has to be set before the final call, which is where GCM compares it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) {
    return kQvCryptInternal;
  }
  // GCM's final step writes no bytes, but the call still needs an output buffer.
  std::uint8_t scratch[16];
  if (EVP_DecryptFinal_ex(ctx.get(), scratch, &len) != 1) {
    // The decrypted bytes are unauthenticated here and are wiped so they never reach the caller.
    OPENSSL_cleanse(result.data(), result.size());
    return kQvCryptAuthFailed;
  }
  if (static_cast<std::size_t>(written) != cipherSize) return kQvCryptInternal;
  plain = std::move(result);
  return kQvCryptOk;
}

int DecipherSettingsFile(const QString &sourcePath, const SettingsFileKeys &keys, Bytes &plain) {
  plain.clear();
  Bytes data;
  if (!ReadWholeFile(sourcePath, data)) return kQvCryptOpenFailed;
  return DecipherSettings(data, keys, plain);
}

// Owner read and write only when private_, otherwise SafeFile's default permissions; the writing
// itself is left to WriteFileChecked.
bool WriteFileAtomically(const QString &path, const Bytes &bytes, bool private_) {
  const QFileDevice::Permissions permissions =
      private_ ? QFileDevice::ReadOwner | QFileDevice::WriteOwner : SafeFile::kDefaultPermissions;
  return WriteFileChecked(path,
                          QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                     static_cast<qsizetype>(bytes.size())),
                          permissions);
}

int QvCryptFunc_DeCode(const QString &sourcePath, const QString &destinationPath,
                       const SettingsFileKeys &keys) {
  Bytes plain;
  const int rc = DecipherSettingsFile(sourcePath, keys, plain);
  if (rc != kQvCryptOk) return rc;
  const bool ok = WriteFileAtomically(destinationPath, plain, true);
  // The plaintext is wiped whether or not the write succeeded.
  OPENSSL_cleanse(plain.data(), plain.size());
  return ok ? kQvCryptOk : kQvCryptWriteFailed;
}

int QvCryptFunc_EnCode(const QString &sourcePath, const QString &destinationPath,
                       const SettingsFileKeys &keys) {
  Bytes plain;
  if (!ReadWholeFile(sourcePath, plain)) return kQvCryptOpenFailed;
  Bytes enciphered;
  const int rc = EncipherSettings(plain, keys, enciphered);
  // The plaintext is wiped before the result is checked, so it is cleared on every path after the
  // read.
  OPENSSL_cleanse(plain.data(), plain.size());
  if (rc != kQvCryptOk) return rc;
  return WriteFileAtomically(destinationPath, enciphered, true) ? kQvCryptOk : kQvCryptWriteFailed;
}

}  // namespace qz
