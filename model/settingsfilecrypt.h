// Enciphering of the settings file.
//
// An enciphered settings file is laid out as
//   magic "QZ8SETF1" (8 bytes) | salt (16) | nonce (12) | ciphertext | tag (16)
// The ciphertext is the plain parameter XML under AES-256-GCM; magic, salt and nonce are
// authenticated with it. The key is PBKDF2-HMAC-SHA256 of the two key strings (joined with a
// zero byte) over the salt.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QSettings;

namespace qz {

// The two key strings of the settings-file cipher. They come from the profile (section
// "Settings", values "decode_key1" and "decode_key2") or from a tool's command line.
struct SettingsFileKeys {
  std::string key1;
  std::string key2;

  bool Complete() const { return !key1.empty() && !key2.empty(); }
};

// Profile values that hold the key strings, in the section "Settings".
inline constexpr const char *kSettingsKeyGroup = "Settings";
inline constexpr const char *kSettingsKey1Name = "decode_key1";
inline constexpr const char *kSettingsKey2Name = "decode_key2";

// Reads the two key strings from the profile; absent values stay empty.
SettingsFileKeys ReadSettingsFileKeys(QSettings &profile);

// Results of the cipher functions. 0 is success; the failures are negative and never -5.
enum QvCryptResult : int {
  kQvCryptOk = 0,
  kQvCryptNoKeys = -1,       // a key string is empty
  kQvCryptOpenFailed = -2,   // the source file cannot be read
  kQvCryptBadFormat = -3,    // not an enciphered settings file (magic, size)
  kQvCryptAuthFailed = -4,   // wrong keys, or the file was changed
  kQvCryptWriteFailed = -6,  // the destination cannot be written
  kQvCryptInternal = -7,     // the cipher library failed
};

// True when the bytes begin with the magic of an enciphered settings file.
bool HasSettingsCipherMagic(const std::vector<std::uint8_t> &data);

// Enciphers `plain` with a fresh salt and nonce.
int EncipherSettings(const std::vector<std::uint8_t> &plain, const SettingsFileKeys &keys,
                     std::vector<std::uint8_t> &out);

// Deciphers an enciphered settings file held in memory. `plain` is emptied first and is filled
// only when the tag checks.
int DecipherSettings(const std::vector<std::uint8_t> &enciphered, const SettingsFileKeys &keys,
                     std::vector<std::uint8_t> &plain);

// Reads and deciphers the file at `sourcePath` into memory.
int DecipherSettingsFile(const QString &sourcePath, const SettingsFileKeys &keys,
                         std::vector<std::uint8_t> &plain);

// File to file, for the tools: the destination, deciphered or enciphered, is written privately
// (mode 0600) and replaced only when the whole result is ready.
int QvCryptFunc_DeCode(const QString &sourcePath, const QString &destinationPath,
                       const SettingsFileKeys &keys);
int QvCryptFunc_EnCode(const QString &sourcePath, const QString &destinationPath,
                       const SettingsFileKeys &keys);

// Writes bytes to `path` through a temporary file in the same folder, mode 0600 when `private_`.
bool WriteFileAtomically(const QString &path, const std::vector<std::uint8_t> &bytes,
                         bool private_);

}  // namespace qz
