#pragma once
// The mail parameter file: the servers, accounts, subject and destination of one mail for the
// mail helper, as an INI file laid out as XML.

#include "model/netconfig.h"

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace qz {

// One entry of the destination list.
struct MailDestination {
  std::uint8_t flag = 1;
  QString address;
};

// The values of one parameter file.
struct MailParams {
  // The first sixteen entries in file order: (section, value); the key is always "key1".
  std::vector<std::pair<QString, QString>> entries;
  // At most one: the kind's destination item when it is not empty.
  std::vector<MailDestination> destinations;
};

// Fills the sixteen values and the destination list of the kind from the settings' NSRV, WARP,
// CURP and SUCP commands. False (and nothing filled) for a kind outside 0, 1, 2, 7, 8, 9.
bool CollectMailParams(short kind, const PrmNetConfig &settings, MailParams &out);

// One entry of a parameter file: element local name, namespace URI and text.
struct MailParamEntry {
  QString section;
  QString key;
  QString value;
};

// All entries of the file in order: the sixteen values, the three "TO" entries of each
// destination, "ATTACHFILE_KEYCOUNT" and the three empty "ATTACHFILE" entries.
std::vector<MailParamEntry> MailParamEntries(const MailParams &params);

// Whether an entry of that section holds a password.
bool IsMailSecretSection(const QString &section);

// Empties the password entries of `params` and returns them as the mail helper reads them on
// its standard input: one "SECTION<TAB>value\n" line each, the UTF-8 value percent-encoded;
// then "TLSMEMORY<TAB>failed\n" when the memory of the servers that offered TLS has failed in
// this run (common/net/tlsmemory.h), so that the helper sends no plain login either.
QByteArray TakeMailSecrets(MailParams &params);

// Writes the parameter file of the kind: UTF-8 for encoding switch 0, Shift_JIS otherwise;
// created with mode 0600 (an old file of that name is replaced as a whole). With `secrets`, the
// passwords are left out of the file and put there instead (TakeMailSecrets). state is set to
// 0, or to -1 when the kind has no destination, in which case nothing is written. False when
// the file was not written completely (the old file then stays, no part of the new one).
bool WriteMailParamFile(const PrmNetConfig &settings, const QString &path, int encodingSwitch,
                        short kind, int &state, QByteArray *secrets = nullptr);

// Removes the parameter file at `path` from the mail work folder: only from the folder itself,
// opened as the private folder it is (common/privatefolder.h), never through a link or another
// folder put in its place, where the file would be someone else's. True when it is gone.
bool RemoveMailParamFile(const QString &path);

}  // namespace qz
