/*
 * Builds and writes the rows of the integrated illuminance/UV CSV. MakeIntegCsvLine looks the unit
 * up in the network settings, derives the file path and formats one row; the FromHeader and
 * FromUsbTable variants only pull the unit name, serial and the two integrated values out of a
 * download header or a USB record table. WriteIntegCsvLine puts a made row on disk, and
 * IntegCsvWrite wraps that as a DataWrite for the data-folder writer. The Append... functions make
 * and write in one call and report a failure themselves.
 */
#include "download/integcsv.h"

#include "common/datawriter.h"

#include "common/ansitext.h"
#include "common/clock.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "download/headerfields.h"
#include "download/textexport.h"
#include "model/chkindtext.h"
#include "model/netquery.h"

#include <QFile>

namespace qz {

QString IntegCsvPath(const QString &unitName, const QString &groupName, std::uint32_t serial) {
  // The serial is printed as eight zero-padded upper-case hex digits; serial 0x1A2B gives
  // "<group>_<unit>_00001A2B.csv" before SafeFileName.
  const QString name = groupName + QLatin1Char('_') + unitName + QLatin1Char('_') +
                       QString::asprintf("%08X", static_cast<unsigned>(serial)) +
                       QStringLiteral(".csv");
  return JoinPath(GetCsv2Folder(), SafeFileName(name));
}

bool MakeIntegCsvLine(const std::string &unitName, const PrmNetConfig &config, std::uint32_t serial,
                      std::uint16_t integIllum, std::uint16_t integUv, IntegCsvLine &out) {
  GroupInfo group;
  RemoteUnitInfo unit;
  // FindRemoteUnit fills group and unit; when it fails, out is left as it was.
  if (!FindRemoteUnit(config, group, serial, unit)) return false;
  // Both names are cut to their first 8 characters after conversion to wide text; the group name
  // comes from the registered group, not from the download.
  out.path = IntegCsvPath(AnsiToWideString(unitName).left(8),
                          AnsiToWideString(group.NameText()).left(8), serial);
  QString illum, uv;
  FormatValueNumber(nullptr, integIllum, 80, illum);
  FormatValueNumber(nullptr, integUv, 86, uv);
  // The clock is read once so both date columns of the row describe the same second.
  const std::int64_t now = NowSeconds();
  // The row is the date/time in the configured format cut to 31 ANSI bytes, the serial date, then
  // the two values each cut to 15 bytes, ending in CR LF.
  out.line = QByteArray::fromStdString(
      AnsiCut(FormatDateTemplate(now, GetDateTimeFormatOrDefault(config)), 31) + ',' +
      WideToAnsi(FormatSerialDate(now)) + ',' + AnsiCut(illum, 15) + ',' + AnsiCut(uv, 15) +
      "\r\n");
  return true;
}

bool MakeIntegCsvLineFromHeader(const Bytes &header, const PrmNetConfig &config,
                                IntegCsvLine &out) {
  return MakeIntegCsvLine(dlhdr::UnitName(header), config, dlhdr::Serial(header),
                          static_cast<std::uint16_t>(dlhdr::IntegIllum(header)),
                          static_cast<std::uint16_t>(dlhdr::IntegUv(header)), out);
}

bool MakeIntegCsvLineFromUsbTable(const Bytes &table, const PrmNetConfig &config,
                                  IntegCsvLine &out) {
  return MakeIntegCsvLine(dlhdr::usb::UnitName(table), config, dlhdr::usb::Serial(table),
                          static_cast<std::uint16_t>(dlhdr::usb::IntegIllum(table)),
                          static_cast<std::uint16_t>(dlhdr::usb::IntegUv(table)), out);
}

DataWrite IntegCsvWrite(const IntegCsvLine &line, std::int64_t patienceMs) {
  // The write closure holds its own copy of the line, so it still works after the caller's line is
  // gone; the completion callback keeps only the path, for the failure report.
  return {line.path, [line] { return WriteIntegCsvLine(line); },
          [path = line.path](bool written) {
            if (!written) ReportSaveFailure(path);
          },
          patienceMs};
}

bool WriteIntegCsvLine(const IntegCsvLine &line) {
  // A new file gets its head line and the first row in one checked write; later rows are
  // appended whole or not at all.
  return QFile::exists(line.path)
             ? AppendFileChecked(line.path, line.line)
             : WriteFileChecked(line.path, "DateTime,@date(),lxh,mW/cm2h\r\n" + line.line);
}

bool AppendIntegCsvLine(const std::string &unitName, const PrmNetConfig &config,
                        std::uint32_t serial, std::uint16_t integIllum, std::uint16_t integUv) {
  IntegCsvLine line;
  // True, not false, when the unit is not registered, so that case is never reported as a file
  // error.
  if (!MakeIntegCsvLine(unitName, config, serial, integIllum, integUv, line)) return true;
  const bool ok = WriteIntegCsvLine(line);
  // Unlike WriteIntegCsvLine, this path reports the failure itself.
  if (!ok) ReportSaveFailure(line.path);
  return ok;
}

bool AppendIntegCsvFromHeader(const Bytes &header, const PrmNetConfig &config) {
  return AppendIntegCsvLine(dlhdr::UnitName(header), config, dlhdr::Serial(header),
                            static_cast<std::uint16_t>(dlhdr::IntegIllum(header)),
                            static_cast<std::uint16_t>(dlhdr::IntegUv(header)));
}

bool AppendIntegCsvFromUsbTable(const Bytes &table, const PrmNetConfig &config) {
  // The USB table fields are 16-bit reads, so these casts keep the values whole.
  return AppendIntegCsvLine(dlhdr::usb::UnitName(table), config, dlhdr::usb::Serial(table),
                            static_cast<std::uint16_t>(dlhdr::usb::IntegIllum(table)),
                            static_cast<std::uint16_t>(dlhdr::usb::IntegUv(table)));
}

}  // namespace qz
