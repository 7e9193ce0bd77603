/*
 * Converts a data file into a JSON document for inspection. DetectDataFileFormat looks at the
 * first 64 bytes to tell the two binary formats (magic plus a 16-bit format id) from the XML
 * format. DumpDataFileJson then parses the file with the matching reader, and one of KdwJson,
 * Gh8Json or KdmJson maps the parsed structure to JSON field by field. Narrow texts go through the
 * ANSI code page, binary headers become uppercase hex, and number arrays become arrays of 64-bit
 * integers. When no format is recognized, the error says why the file could not be opened, or that
 * its kind is unknown.
 */
#include "download/dumpjson.h"

#include "common/bytes.h"
#include "common/textconv.h"
#include "download/gh8file.h"
#include "download/kdwfile.h"
#include "download/qvfl.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qz {
namespace {

// Why `path` cannot be opened for reading; empty when it can.
QString OpenFailure(const QString &path) {
  // Existence and the folder case are checked before opening, so each gets its own reason instead
  // of the file error text.
  const QFileInfo info(path);
  if (!info.exists()) return QStringLiteral("no such file");
  if (info.isDir()) return QStringLiteral("a folder, not a file");
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("cannot be read: ") + f.errorString();
  return QString();
}

// Narrow stored names are decoded with the ANSI code page given by kCpAcp.
QString Ansi(const std::string &s) {
  return NarrowToCString(s, kCpAcp);
}

// For example, bytes 0x0A 0xFF become "0AFF".
QString HexOf(const std::vector<std::uint8_t> &b) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size()))
          .toHex()
          .toUpper());
}
template <typename T>
QJsonArray Numbers(const T &values) {
  QJsonArray a;
  // Each value is widened to qint64 so that unsigned 32-bit values keep their sign and size in
  // JSON.
  for (auto v : values) a.append(static_cast<qint64>(v));
  return a;
}

QJsonObject KdwJson(const KdwFileData &f) {
  QJsonObject root;
  root[QStringLiteral("format")] = QStringLiteral("logger");
  root[QStringLiteral("version")] = static_cast<int>(f.version);
  root[QStringLiteral("registered")] = Numbers(f.registered);
  QJsonArray channels;
  for (const KdwChannel &c : f.channels) {
    QJsonObject o;
    o[QStringLiteral("number")] = c.number;
    o[QStringLiteral("name")] = Ansi(c.name);
    o[QStringLiteral("startTime")] = static_cast<qint64>(c.startTime);
    o[QStringLiteral("interval")] = static_cast<qint64>(c.interval);
    o[QStringLiteral("unit")] = c.unit;
    o[QStringLiteral("unitSub")] = c.unitSub;
    o[QStringLiteral("machineCode")] = c.machineCode;
    o[QStringLiteral("status")] = Numbers(c.status);
    // The calibration object appears only when present or non-zero, so uncalibrated channels carry
    // no such key.
    if (c.calibPresent || c.calibValue != 0) {
      QJsonObject cal;
      cal[QStringLiteral("present")] = c.calibPresent;
      cal[QStringLiteral("value")] = static_cast<qint64>(c.calibValue);
      cal[QStringLiteral("words")] = Numbers(c.calib);
      o[QStringLiteral("calibration")] = cal;
    }
    o[QStringLiteral("sampleNum")] = static_cast<qint64>(c.sampleNum);
    o[QStringLiteral("lastNumber")] = c.lastNumber;
    o[QStringLiteral("serial")] =
        QString::asprintf("%08X", static_cast<unsigned>(ReadLe32(c.serial, 0).value_or(0)));
    if (c.limitPresent) {
      QJsonObject lim;
      lim[QStringLiteral("letter")] = QString(QChar::fromLatin1(c.limitLetter));
      lim[QStringLiteral("upper")] = c.upper;
      lim[QStringLiteral("lower")] = c.lower;
      o[QStringLiteral("limit")] = lim;
    }
    if (c.integPresent) o[QStringLiteral("integrated")] = c.integValue;
    o[QStringLiteral("readings")] = Numbers(c.raw);
    channels.append(o);
  }
  root[QStringLiteral("channels")] = channels;
  return root;
}

QJsonObject Gh8Json(const Gh8FileData &f) {
  QJsonObject root;
  root[QStringLiteral("format")] = QStringLiteral("scaled");
  root[QStringLiteral("version")] = static_cast<int>(f.version);
  root[QStringLiteral("registered")] = Numbers(f.registered);
  QJsonArray channels;
  for (const Gh8Channel &c : f.channels) {
    QJsonObject o;
    o[QStringLiteral("number")] = c.number;
    o[QStringLiteral("name")] = Ansi(c.name);
    o[QStringLiteral("version")] = Numbers(c.version);
    o[QStringLiteral("machineCode")] = c.machineCode;
    o[QStringLiteral("status")] = Numbers(c.status);
    o[QStringLiteral("interval")] = static_cast<qint64>(c.interval);
    o[QStringLiteral("start")] =
        QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", c.start.year, c.start.month, c.start.day,
                          c.start.hour, c.start.minute, c.start.second);
    if (c.headPart36Present) o[QStringLiteral("headPart36")] = Numbers(c.headPart36);
    QJsonObject unit;
    unit[QStringLiteral("text")] = Ansi(c.unitText);
    unit[QStringLiteral("value1")] = c.value1;
    unit[QStringLiteral("digits1")] = c.digits1;
    unit[QStringLiteral("value2")] = c.value2;
    unit[QStringLiteral("digits2")] = c.digits2;
    o[QStringLiteral("unitInfo")] = unit;
    o[QStringLiteral("pulseState")] = c.pulseState;
    o[QStringLiteral("kind")] = c.chAttr55;
    o[QStringLiteral("lastNumber")] = c.lastNumber;
    if (c.limitPresent) {
      QJsonObject lim;
      lim[QStringLiteral("upper")] = c.upper;
      lim[QStringLiteral("lower")] = c.lower;
      o[QStringLiteral("limit")] = lim;
    }
    o[QStringLiteral("groupName")] = Ansi(c.groupName);
    o[QStringLiteral("machineName")] = Ansi(c.machineName);
    o[QStringLiteral("readings")] = Numbers(c.raw);
    channels.append(o);
  }
  root[QStringLiteral("channels")] = channels;
  return root;
}

QJsonObject KdmJson(const KdmFileData &f) {
  QJsonObject root;
  root[QStringLiteral("format")] = QStringLiteral("xml");
  root[QStringLiteral("version")] = f.version;
  root[QStringLiteral("kind")] = f.kind;
  QJsonObject tz;
  tz[QStringLiteral("bias")] = f.bias;
  tz[QStringLiteral("standardBias")] = f.standardBias;
  tz[QStringLiteral("daylightBias")] = f.daylightBias;
  tz[QStringLiteral("standardName")] = f.standardName;
  root[QStringLiteral("timeZone")] = tz;
  if (f.hasBase) {
    QJsonObject base;
    base[QStringLiteral("serial")] = QString::asprintf("%08X", static_cast<unsigned>(f.baseSerial));
    base[QStringLiteral("name")] = f.baseName;
    root[QStringLiteral("baseUnit")] = base;
  }
  QJsonArray remotes;
  for (const KdmRemote &r : f.remotes) {
    QJsonObject o;
    o[QStringLiteral("time")] = static_cast<qint64>(r.time);
    o[QStringLiteral("header")] = HexOf(r.header);
    // A remote unit whose data was split into channels shows those channels. Otherwise its raw
    // data and comment are shown.
    if (!r.channels.empty()) {
      QJsonArray ch;
      for (const auto &c : r.channels) ch.append(Numbers(c));
      o[QStringLiteral("channels")] = ch;
      if (!r.integIllum.empty()) o[QStringLiteral("integIllum")] = Numbers(r.integIllum);
      if (!r.integUv.empty()) o[QStringLiteral("integUv")] = Numbers(r.integUv);
    } else {
      // Raw data is shown as 16-bit little-endian words, and an odd last byte is left out of the
      // readings. For example, 5 bytes give 2 words and "dataBytes": 5, which marks the extra
      // byte.
      std::vector<std::uint16_t> words(r.data.size() / 2);
      for (std::size_t i = 0; i < words.size(); ++i) words[i] = ReadLe16(r.data, 2 * i).value_or(0);
      o[QStringLiteral("readings")] = Numbers(words);
      if (r.data.size() % 2) o[QStringLiteral("dataBytes")] = static_cast<qint64>(r.data.size());
      o[QStringLiteral("comment")] = r.comment;
    }
    remotes.append(o);
  }
  root[QStringLiteral("remoteUnits")] = remotes;
  return root;
}

}  // namespace

QString DetectDataFileFormat(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  const QByteArray head = f.read(64);
  // Six bytes are needed: the 4-byte magic and the 2-byte format id after it.
  if (head.size() >= 6 && head.startsWith(QByteArray(kDataFileMagic, 4))) {
    const unsigned id = ReadLe16(ByteView(reinterpret_cast<const std::uint8_t *>(head.constData()),
                                          static_cast<std::size_t>(head.size())),
                                 4)
                            .value_or(0);
    if (id == kLoggerFormat) return QStringLiteral("logger");
    if (id == kScaledFormat) return QStringLiteral("scaled");
    // A file with the magic but another id counts as no format at all, not as XML.
    return QString();
  }
  // Leading whitespace is trimmed, so XML after blank lines is still recognized.
  if (head.trimmed().startsWith("<?xml") || head.trimmed().startsWith("<QzDataFile"))
    return QStringLiteral("xml");
  return QString();
}

bool DumpDataFileJson(const QString &path, QByteArray &json, QString *error) {
  const QString format = DetectDataFileFormat(path);
  QJsonObject root;
  if (format == QLatin1String("logger")) {
    KdwFileData f;
    if (!ReadKdwFile(path, f, error)) return false;
    root = KdwJson(f);
  } else if (format == QLatin1String("scaled")) {
    Gh8FileData f;
    if (!ReadGh8File(path, f, error)) return false;
    root = Gh8Json(f);
  } else if (format == QLatin1String("xml")) {
    KdmFileData f;
    if (!ReadKdmFile(path, f, error)) return false;
    root = KdmJson(f);
  } else {
    // When no format was recognized, the open failure is reported if there is one, else the
    // unknown kind.
    if (error) {
      *error = OpenFailure(path);
      if (error->isEmpty()) *error = QStringLiteral("not a data file of a known format");
    }
    return false;
  }
  json = QJsonDocument(root).toJson(QJsonDocument::Indented);
  return true;
}

}  // namespace qz
