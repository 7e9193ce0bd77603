/*
 * Declares the adapters through which the XML data-file library reads its inputs, together with
 * the writer functions that fill them. Each adapter implements one IQvFl interface and only
 * returns stored values from its getters. The pointers those getters hand out point into vectors
 * and strings the adapter owns, so an adapter must outlive the library call that reads it. The USB
 * adapters report channel sizes in bytes, two per 16-bit reading.
 */
#pragma once
// The XML data-file writers and the adapters through which the XML data-file library reads the
// time zone, the base unit and the downloaded unit.

#include "download/qvfl.h"
#include "model/netconfig.h"
#include "protocol/cmdbase.h"

#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qz {

class QvFlTime : public IQvFlTime {
 public:
  QvFlTime() = default;
  // Fills the fields from the system's time zone at the installed clock's time (minutes: the
  // bias west of UTC, the standard bias and the daylight bias, the negated amount daylight
  // saving adds); the defaults stay when the system has no zone.
  void FillFromSystem();
  // Each getter returns the matching field below, in minutes as FillFromSystem sets them.
  std::int32_t GetBias() const override { return bias; }
  std::int32_t GetStandardBias() const override { return standardBias; }
  std::int32_t GetDaylightBias() const override { return daylightBias; }
  QString GetStandardName() const override { return standardName; }

  std::int32_t bias = 0;
  std::int32_t standardBias = 0;
  // With bias 0, standard bias 0 and daylight bias 60, these defaults are what the library sees
  // when the system reports no zone.
  std::int32_t daylightBias = 60;
  // Stays empty when the system has no zone.
  QString standardName;
};

class QvFlBase : public IQvFlBase {
 public:
  // The serial and name of the base unit, as BaseOf reads them from the network settings.
  QvFlBase(std::uint32_t serial, QString name) : serial_(serial), name_(std::move(name)) {}
  std::uint32_t GetSerial() const override { return serial_; }
  QString GetName() const override { return name_; }

 private:
  std::uint32_t serial_;
  QString name_;
};

class QvFlRemote : public IQvFlRemote {
 public:
  // The parameters are taken by value and moved in, so a caller passing lvalue Bytes pays for
  // exactly one copy of each.
  QvFlRemote(Bytes header, Bytes data, std::int64_t time, std::string comment)
      : header_(std::move(header)),
        data_(std::move(data)),
        time_(time),
        comment_(std::move(comment)) {}
  // The pointer stays valid as long as this object lives, since header_ is never changed after
  // construction.
  const std::uint8_t *GetHeader() const override { return header_.data(); }
  std::size_t GetHeaderSize() const override { return header_.size(); }
  const std::uint8_t *GetData() const override { return data_.data(); }
  std::size_t GetDataSize() const override { return data_.size(); }
  std::int64_t GetTime() const override { return time_; }
  // An empty comment yields "" rather than a null pointer.
  const char *GetComment() const override { return comment_.c_str(); }

 private:
  Bytes header_;
  Bytes data_;
  std::int64_t time_;
  std::string comment_;
};

// The fields are public and are filled directly by WriteKdmQZ852Usb; the getters only read them
// back.
class QvFlRemoteQZ852USB : public IQvFlRemoteQZ852USB {
 public:
  Bytes header;
  std::array<std::vector<std::uint16_t>, 4> channels;
  std::vector<std::uint16_t> integIllum, integUv;
  std::int64_t time = 0;

  const std::uint8_t *GetHeader() const override { return header.data(); }
  std::size_t GetHeaderSize() const override { return header.size(); }
  const std::uint16_t *GetData1() const override { return channels[0].data(); }
  // A size in bytes, not values: 100 readings give 200.
  std::size_t GetDataSize1() const override { return channels[0].size() * 2; }
  const std::uint16_t *GetData2() const override { return channels[1].data(); }
  std::size_t GetDataSize2() const override { return channels[1].size() * 2; }
  const std::uint16_t *GetData3() const override { return channels[2].data(); }
  std::size_t GetDataSize3() const override { return channels[2].size() * 2; }
  const std::uint16_t *GetData4() const override { return channels[3].data(); }
  std::size_t GetDataSize4() const override { return channels[3].size() * 2; }
  // WriteKdmQZ852Usb stores one value here, so GetIntegIllumSize and GetIntegUvSize report 2.
  const std::uint16_t *GetIntegIllum() const override { return integIllum.data(); }
  std::size_t GetIntegIllumSize() const override { return integIllum.size() * 2; }
  const std::uint16_t *GetIntegUv() const override { return integUv.data(); }
  std::size_t GetIntegUvSize() const override { return integUv.size() * 2; }
  std::int64_t GetTime() const override { return time; }
};

// The three-channel counterpart of QvFlRemoteQZ852USB, with no integrated values.
class QvFlRemoteQZ857USB : public IQvFlRemoteQZ857USB {
 public:
  Bytes header;
  std::array<std::vector<std::uint16_t>, 3> channels;
  std::int64_t time = 0;

  const std::uint8_t *GetHeader() const override { return header.data(); }
  std::size_t GetHeaderSize() const override { return header.size(); }
  const std::uint16_t *GetData1() const override { return channels[0].data(); }
  std::size_t GetDataSize1() const override { return channels[0].size() * 2; }
  const std::uint16_t *GetData2() const override { return channels[1].data(); }
  std::size_t GetDataSize2() const override { return channels[1].size() * 2; }
  const std::uint16_t *GetData3() const override { return channels[2].data(); }
  std::size_t GetDataSize3() const override { return channels[2].size() * 2; }
  std::int64_t GetTime() const override { return time; }
};

// `comment` is ANSI text.
bool WriteKdmFile(const QString &path, const Bytes &headerBytes, const Bytes &readings,
                  const PrmNetConfig &config, std::int64_t time, const std::string &comment);
// The two remote units go into one file, each with its own header, readings and time.
bool WriteKdmPairFile(const QString &path, const PrmNetConfig &config, const Bytes &headerBytes1,
                      const Bytes &readings1, std::int64_t time1, const Bytes &headerBytes2,
                      const Bytes &readings2, std::int64_t time2);
// Writes count readings of each channel; returns false for a table shorter than the record table
// size or a channel with fewer than count readings.
bool WriteKdmQZ852Usb(const QString &path, const Bytes &table, int count,
                      const std::array<std::vector<std::uint16_t>, 4> &readings,
                      std::int64_t downloadTime);
// As WriteKdmQZ852Usb, but for three channels and with no integrated values.
bool WriteKdmQZ857Usb(const QString &path, const Bytes &table, int count,
                      const std::array<std::vector<std::uint16_t>, 3> &readings,
                      std::int64_t downloadTime);

// The time of a USB download's file: the download time less the 32-bit value of table bytes
// 12-15, as an unsigned 32-bit number.
std::int64_t UsbKdmTime(const Bytes &table, std::int64_t downloadTime);

}  // namespace qz
