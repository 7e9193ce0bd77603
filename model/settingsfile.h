// The settings file (BaseUnit.dat): the parameter XML, plain or enciphered.
#pragma once

#include "model/prmxml.h"
#include "model/settingsfilecrypt.h"

#include <QString>

#include <cstdint>

namespace qz {

class PrmBase;

// The key strings that LoadPrmFile uses when none are given. The application object sets
// them once when it is built, from the profile (ReadSettingsFileKeys).
void SetSettingsFileKeys(const SettingsFileKeys &keys);
SettingsFileKeys GetSettingsFileKeys();
// The key strings of the user's profile (section "Settings").
SettingsFileKeys ReadSettingsFileKeysFromProfile();

// True when the file's first bytes (up to 128; missing bytes count as zero) make it plain XML:
// after blanks, tabs and line ends, "<?xml", or nothing but such bytes.
bool IsPlainXmlStart(const Bytes &head);

// Reads the settings file at `path` into `target`. A plain file is read directly; any other
// is deciphered in memory first. False when the file cannot be read, cannot be deciphered
// (no keys, wrong keys, changed bytes), or is not a well-formed parameter XML; `target` is
// then left as it was.
bool LoadPrmFile(const QString &path, PrmBase &target, const SettingsFileKeys &keys);

// Whether the program may use a settings file: not one of another user (whose servers and
// recipients it names), nor one that the group or others may write into, whatever its folder
// (whoever may write it may have changed it in place; the program does not take those bits
// off, as it cannot know what was written meanwhile).
enum class SettingsFileTrust {
  kTrusted,       // the user's own that no one else may write (or not there: nothing to judge)
  kOtherOwner,    // it belongs to another user
  kOpenToOthers,  // the group or others may write into it
};
SettingsFileTrust CheckSettingsFileTrust(const QString &path);
// The message-window text naming a settings file the program does not use, with why and what
// to do (for a file others may write into: its mode and `chmod 600`), or naming the profile when
// the start refused it (ProfileRefusal: no settings file is used then); empty for a file it may
// use.
QString SettingsFileRefusal(const QString &path);

// The program's settings file: LoadPrmFile with the keys of SetSettingsFileKeys, and only a
// file it may use (SettingsFileTrust, judged on the file opened) while the profile is the
// user's (ProfileRefusal); false for any other.
bool LoadPrmFile(const QString &path, PrmBase &target);

// Results of WriteSettingsFile.
enum SettingsWriteResult : int {
  kSettingsWriteOk = 0,
  kSettingsWriteBadRegistration = -1,  // the registration lists cannot be encoded
  kSettingsWriteBadXml = -2,           // an item cannot be written as XML
  kSettingsWriteCipherFailed = -3,     // no keys, or the cipher failed
  kSettingsWriteFileFailed = -4,       // the file cannot be written
};

// The parameter XML of `prm` (its twelve records; the registration lists encoded as the
// registration data with the UINF serial in its header).
int BuildSettingsXml(const PrmBase &prm, PrmXmlEncoding encoding, Bytes &out);

// Writes the settings file of `prm` as the settings utility would: the parameter XML,
// enciphered with `keys` when `encipher`, readable by its owner only (mode 0600) either way. The
// file is replaced only when complete.
int WriteSettingsFile(const QString &path, const PrmBase &prm, const SettingsFileKeys &keys,
                      bool encipher, PrmXmlEncoding encoding = PrmXmlEncoding::kShiftJis);

// A readable listing of a parameter set: the items of each record and the registrations.
QString DumpSettings(const PrmBase &prm);

}  // namespace qz
