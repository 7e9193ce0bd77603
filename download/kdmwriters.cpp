/*
 * Fills the library adapters declared in kdmwriters.h and passes them to the XML data-file
 * library's create calls. Each writer first takes a time zone snapshot from the system; the
 * header-based writers also build the base unit from the network settings, while the USB writers
 * build the remote object by hand from the record table and the per-channel readings. Every writer
 * returns true only when the library call returns 0, using the charset string from the resources.
 */
#include "download/kdmwriters.h"

#include "common/clock.h"
#include "common/intervaltext.h"
#include "common/resstring.h"
#include "common/timezone.h"
#include "download/headerfields.h"

namespace qz {
namespace {

// When the system has no valid zone data, the snapshot keeps the defaults: bias 0, standard bias
// 0, daylight bias 60.
QvFlTime SystemTime() {
  QvFlTime t;
  t.FillFromSystem();
  return t;
}

QvFlBase BaseOf(const PrmNetConfig &config) {
  // The serial starts at 0 and is whatever GetItemSerial leaves in it.
  std::uint32_t serial = 0;
  GetItemSerial(config.GetUINF().get(), serial);
  return QvFlBase(serial, GetNAME(config.GetUINF().get()));
}

bool Fits(const std::vector<std::uint16_t> &v, int count) {
  // A negative count never fits; otherwise the vector must hold at least count values, and extra
  // values are allowed.
  return count >= 0 && v.size() >= static_cast<std::size_t>(count);
}

}  // namespace

void QvFlTime::FillFromSystem() {
  const std::int64_t now = NowSeconds();
  const TimeZoneData data = CurrentTimeZoneData(now);
  if (!data.valid) return;
  // West of UTC is positive here, and daylight saving takes its minutes off the bias.
  bias = -data.timeDiff;
  standardBias = -data.stdBias;
  daylightBias = -data.dstBias;
  standardName = data.standardName;
}

std::int64_t UsbKdmTime(const Bytes &table, std::int64_t downloadTime) {
  // The subtraction is done on the low 32 bits and wraps: a download time of 100 with an offset of
  // 300 gives 4294967096, not -200.
  return static_cast<std::uint32_t>(static_cast<std::uint32_t>(downloadTime) -
                                    dlhdr::usb::TimeOffset(table));
}

bool WriteKdmFile(const QString &path, const Bytes &headerBytes, const Bytes &readings,
                  const PrmNetConfig &config, std::int64_t time, const std::string &comment) {
  const QvFlTime tz = SystemTime();
  const QvFlBase base = BaseOf(config);
  const QvFlRemote remote(headerBytes, readings, time, comment);
  return QvFlCreateKdmRecordedData(path, tz, base, remote, LoadResString(StrId::kUtf8Charset)) == 0;
}

bool WriteKdmPairFile(const QString &path, const PrmNetConfig &config, const Bytes &headerBytes1,
                      const Bytes &readings1, std::int64_t time1, const Bytes &headerBytes2,
                      const Bytes &readings2, std::int64_t time2) {
  const QvFlTime tz = SystemTime();
  const QvFlBase base = BaseOf(config);
  // Neither remote of a pair file carries a comment.
  const QvFlRemote first(headerBytes1, readings1, time1, std::string());
  const QvFlRemote second(headerBytes2, readings2, time2, std::string());
  return QvFlCreateKdmRecordedData2RemoteUnits(path, tz, base, first, second,
                                               LoadResString(StrId::kUtf8Charset)) == 0;
}

bool WriteKdmQZ852Usb(const QString &path, const Bytes &table, int count,
                      const std::array<std::vector<std::uint16_t>, 4> &readings,
                      std::int64_t downloadTime) {
  // A table shorter than the record table size fails before anything is built; a longer table is
  // cut to that size.
  if (table.size() < static_cast<std::size_t>(kUsbRecordTableSize)) return false;
  const QvFlTime tz = SystemTime();
  QvFlRemoteQZ852USB remote;
  remote.header.assign(table.begin(), table.begin() + kUsbRecordTableSize);
  for (int n = 0; n < 4; ++n) {
    // A channel holding fewer than count readings fails the whole call, and no file is created;
    // readings beyond count are dropped.
    if (!Fits(readings[n], count)) return false;
    remote.channels[n].assign(readings[n].begin(), readings[n].begin() + count);
  }
  // Each integrated value goes in as a one-element vector, so the library sees a size of 2 bytes.
  remote.integIllum = {static_cast<std::uint16_t>(dlhdr::usb::IntegIllum(table))};
  remote.integUv = {static_cast<std::uint16_t>(dlhdr::usb::IntegUv(table))};
  remote.time = UsbKdmTime(table, downloadTime);
  return QvFlCreateKdmRecordedDataQZ852USB(path, tz, remote, LoadResString(StrId::kUtf8Charset)) ==
         0;
}

bool WriteKdmQZ857Usb(const QString &path, const Bytes &table, int count,
                      const std::array<std::vector<std::uint16_t>, 3> &readings,
                      std::int64_t downloadTime) {
  if (table.size() < static_cast<std::size_t>(kUsbRecordTableSize)) return false;
  const QvFlTime tz = SystemTime();
  QvFlRemoteQZ857USB remote;
  remote.header.assign(table.begin(), table.begin() + kUsbRecordTableSize);
  for (int n = 0; n < 3; ++n) {
    if (!Fits(readings[n], count)) return false;
    remote.channels[n].assign(readings[n].begin(), readings[n].begin() + count);
  }
  // The three-channel unit has no integrated values, so only the header, the channels and the time
  // are set.
  remote.time = UsbKdmTime(table, downloadTime);
  return QvFlCreateKdmRecordedDataQZ857USB(path, tz, remote, LoadResString(StrId::kUtf8Charset)) ==
         0;
}

}  // namespace qz
