/*
 * Builds the names and paths of downloaded data files. MakeDownloadFileName takes the base unit's
 * template, drops any data extension typed into it and appends the model's extension from
 * ExtensionForModel. It then expands the placeholders through ExpandFileNameTemplate and joins the
 * name, without its extension, to the unit's data folder. MakeDataFilePath and UsesLoggerFormat
 * later add or read the extension of a channel's file.
 */
#include "download/filenames.h"

#include "common/ansitext.h"
#include "common/asciicase.h"
#include "common/clock.h"
#include "common/datetext.h"
#include "common/modelcode.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/services.h"
#include "common/textconv.h"
#include "model/netquery.h"
#include "protocol/commands.h"

#include <ctime>

namespace qz {
namespace {

// "*B" and "*C" become the base-unit and unit names in ExpandFileNameTemplate; the other
// placeholders are left to FormatDateTemplate.
const QString kDefaultTemplate = QStringLiteral("*B_*C_*Y*m*d-*H*i*s");

bool EndsWithAny(const QString &text, std::initializer_list<const char *> extensions) {
  for (const char *e : extensions)
    if (AsciiEndsWithNoCase(text, QString::fromLatin1(e))) return true;
  return false;
}

}  // namespace

// A fixed table from channel kind to logger-format extension; e.g. kind 130 falls in 128 to 132
// and gives ".ghw", while kind 1 gives an empty string, which MakeDataFilePath passes on as an
// empty path.
QString ExtensionForKind(int kind) {
  if (kind == 13 || kind == 14 || kind == 208 || kind == 209) return QStringLiteral(".kdw");
  if (kind == 66) return QStringLiteral(".nbe");
  if (kind == 69) return QStringLiteral(".gj9");
  if (kind == 72 || kind == 76 || kind == 86 || kind == 87 || kind == 118)
    return QStringLiteral(".gh8");
  if (kind == 73 || kind == 85) return QStringLiteral(".lmo");
  if (kind == 77 || kind == 78 || (kind >= 128 && kind <= 132) || (kind >= 144 && kind <= 148))
    return QStringLiteral(".ghw");
  return QString();
}

QString ExtensionForModel(bool loggerFormat, std::uint32_t serial, std::uint8_t sensorType,
                          std::uint8_t *index) {
  // Index into kDataFileExtensions: without the logger format it is 3 (".kdm"); a QZ828 with
  // sensor type 0xA1 gets 0 (".kdw"), one with 0xB0 gets 5 (".ghw").
  std::uint8_t i = 0;
  if (!loggerFormat) {
    i = 3;
  } else {
    switch (ModelCodeOf(serial)) {
      case kModelQz852:
        i = 4;
        break;
      case kModelQz828:
        i = (sensorType == 0xA1 || sensorType == 0xA2) ? 0 : 5;
        break;
      case kModelQz857:
        i = 6;
        break;
      default:
        i = 0;
        break;
    }
  }
  if (index) *index = i;
  return QLatin1String(kDataFileExtensions[i]);
}

QString ExpandFileNameTemplate(const QString &baseName, const QString &nameTemplate,
                               std::int64_t time, const QString &unitName) {
  // One pass, so that a base-unit or unit name cannot bring in placeholders of its own.
  const QString dated = FormatDateTemplate(time, nameTemplate);
  QString name;
  // Scans the dated text once; e.g. "*B_*C" with names "Base" and "U1" gives "Base_U1", while a
  // "*" before any other letter, or at the very end, is kept as it is.
  for (qsizetype i = 0; i < dated.size(); ++i) {
    if (dated[i] == u'*' && i + 1 < dated.size() &&
        (dated[i + 1] == u'B' || dated[i + 1] == u'C')) {
      name += dated[i + 1] == u'B' ? baseName : unitName;
      ++i;
      continue;
    }
    name += dated[i];
  }
  return SafeFileName(name);
}

void MakeDownloadFileName(const PrmNetConfig &config, std::uint32_t serial, std::int64_t time,
                          QString *nameOut, QString &pathOut) {
  GroupInfo group;
  RemoteUnitInfo unit;
  FindRemoteUnit(config, group, serial, unit);
  pathOut.clear();
  if (nameOut) nameOut->clear();
  const QString unitName = AnsiToWideString(unit.NameText()).left(32);

  const CmdBase *sucp = config.GetSUCP().get();
  QString nameTemplate = config.GetDownloadSendRoute() == 0 ? GetATTACH(sucp) : GetFNAME(sucp);
  if (nameTemplate.isEmpty()) {
    nameTemplate = kDefaultTemplate;
  } else if (EndsWithAny(nameTemplate, {".kdm", ".kdw", ".lmo", ".ghw", ".nbe"})) {
    // An extension typed into the template is dropped so that the model's own is not doubled:
    // "log.kdw" becomes "log", then, say, "log.ghw".
    nameTemplate.chop(4);
  }
  nameTemplate += ExtensionForModel(IsOldDownloadFormat(config), serial, unit.sensorType);

  QString name =
      ExpandFileNameTemplate(GetNAME(config.GetUINF().get()), nameTemplate, time, unitName);
  if (nameOut) *nameOut = name;
  // nameOut keeps the extension; the path gets the name without it, for MakeDataFilePath to add
  // the channel's extension later.
  if (EndsWithAny(name, {".kdm", ".kdw", ".gh8", ".gj9", ".lmo", ".ghw", ".nbe"})) name.chop(4);

  const QString folder = GetDataSubFolder(FolderItemsOf(config), group.NameText(), unit.NameText());
  // Not cut to a length: the file system refuses only what it cannot hold, and a refusal names
  // the path that was meant.
  pathOut = JoinPath(folder, name);
}

QString MakeDataFilePath(const QString &path, int channelKind, bool loggerFormat) {
  const QString extension = loggerFormat ? ExtensionForKind(channelKind) : QStringLiteral(".kdm");
  if (extension.isEmpty()) return QString();
  if (AsciiEndsWithNoCase(path, extension)) return path;
  return path + extension;
}

bool UsesLoggerFormat(const QString &path, const PrmNetConfig &config) {
  // Unlike the checks above, this compare respects case: ".KDW", ".gh8" and ".gj9" fall through to
  // the DownloadFormat setting.
  const QString last = path.right(4);
  if (last == QLatin1String(".kdm")) return false;
  for (const char *e : {".kdw", ".lmo", ".ghw", ".nbe"})
    if (last == QLatin1String(e)) return true;
  return IsOldDownloadFormat(config);
}

std::int64_t LocalNowSeconds() {
  const std::int64_t now = NowSeconds();
  // The bias is subtracted: a bias of -3600 seconds gives now + 3600.
  return now - GetUtcBiasSecondsAt(now);
}

}  // namespace qz
