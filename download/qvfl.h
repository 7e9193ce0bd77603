#pragma once
// The XML data-file library (".kdm"): the interfaces through which it reads what it writes, its
// four writing functions and a reader. The layout is described in docs/xml-data-file.md.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz {

// Time-zone data of the file. Slot order: destructor, GetBias, GetStandardBias,
// GetDaylightBias, GetStandardName.
class IQvFlTime {
 public:
  virtual ~IQvFlTime() = default;
  virtual std::int32_t GetBias() const = 0;  // minutes, UTC = local + bias
  virtual std::int32_t GetStandardBias() const = 0;
  virtual std::int32_t GetDaylightBias() const = 0;
  virtual QString GetStandardName() const = 0;
};

// The base unit. Slot order: destructor, GetSerial, GetName.
class IQvFlBase {
 public:
  virtual ~IQvFlBase() = default;
  virtual std::uint32_t GetSerial() const = 0;
  virtual QString GetName() const = 0;
};

// One downloaded remote number. Slot order: destructor, GetHeader, GetHeaderSize, GetData,
// GetDataSize, GetTime, GetComment.
class IQvFlRemote {
 public:
  virtual ~IQvFlRemote() = default;
  virtual const std::uint8_t *GetHeader() const = 0;
  virtual std::size_t GetHeaderSize() const = 0;
  virtual const std::uint8_t *GetData() const = 0;
  virtual std::size_t GetDataSize() const = 0;
  virtual std::int64_t GetTime() const = 0;
  virtual const char *GetComment() const = 0;  // ANSI
};

// A USB download of the illuminance/UV unit. No destructor slot; slots in order: header and
// its size, then pointer and size in bytes of channels 1 to 4, of the integrated illuminance
// and of the integrated UV value, then the time.
class IQvFlRemoteQZ852USB {
 public:
  virtual const std::uint8_t *GetHeader() const = 0;
  virtual std::size_t GetHeaderSize() const = 0;
  virtual const std::uint16_t *GetData1() const = 0;
  virtual std::size_t GetDataSize1() const = 0;
  virtual const std::uint16_t *GetData2() const = 0;
  virtual std::size_t GetDataSize2() const = 0;
  virtual const std::uint16_t *GetData3() const = 0;
  virtual std::size_t GetDataSize3() const = 0;
  virtual const std::uint16_t *GetData4() const = 0;
  virtual std::size_t GetDataSize4() const = 0;
  virtual const std::uint16_t *GetIntegIllum() const = 0;
  virtual std::size_t GetIntegIllumSize() const = 0;
  virtual const std::uint16_t *GetIntegUv() const = 0;
  virtual std::size_t GetIntegUvSize() const = 0;
  virtual std::int64_t GetTime() const = 0;

 protected:
  ~IQvFlRemoteQZ852USB() = default;
};

// A USB download of the CO2 unit: header and its size, channels 1 to 3, the time.
class IQvFlRemoteQZ857USB {
 public:
  virtual const std::uint8_t *GetHeader() const = 0;
  virtual std::size_t GetHeaderSize() const = 0;
  virtual const std::uint16_t *GetData1() const = 0;
  virtual std::size_t GetDataSize1() const = 0;
  virtual const std::uint16_t *GetData2() const = 0;
  virtual std::size_t GetDataSize2() const = 0;
  virtual const std::uint16_t *GetData3() const = 0;
  virtual std::size_t GetDataSize3() const = 0;
  virtual std::int64_t GetTime() const = 0;

 protected:
  ~IQvFlRemoteQZ857USB() = default;
};

// Each returns 0 when the file was written; anything else leaves no file. `charset` names the
// file's encoding ("UTF-8").
int QvFlCreateKdmRecordedData(const QString &path, const IQvFlTime &time, const IQvFlBase &base,
                              const IQvFlRemote &remote, const QString &charset);
int QvFlCreateKdmRecordedData2RemoteUnits(const QString &path, const IQvFlTime &time,
                                          const IQvFlBase &base, const IQvFlRemote &first,
                                          const IQvFlRemote &second, const QString &charset);
int QvFlCreateKdmRecordedDataQZ852USB(const QString &path, const IQvFlTime &time,
                                      const IQvFlRemoteQZ852USB &remote, const QString &charset);
int QvFlCreateKdmRecordedDataQZ857USB(const QString &path, const IQvFlTime &time,
                                      const IQvFlRemoteQZ857USB &remote, const QString &charset);

// What an XML data file holds.
struct KdmRemote {
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> data;  // recorded readings (radio and optical downloads)
  std::vector<std::vector<std::uint16_t>> channels;  // USB downloads: one vector per channel
  std::vector<std::uint16_t> integIllum, integUv;    // illuminance/UV USB download
  std::int64_t time = 0;
  QString comment;
};

struct KdmFileData {
  int version = 0;
  QString kind;  // "recorded", "pair", "qz852usb" or "qz857usb"
  std::int32_t bias = 0, standardBias = 0, daylightBias = 0;
  QString standardName;
  bool hasBase = false;
  std::uint32_t baseSerial = 0;
  QString baseName;
  std::vector<KdmRemote> remotes;
};

bool ReadKdmFile(const QString &path, KdmFileData &out, QString *error = nullptr);

// Tests: the next `n` library calls fail (return non-zero) without writing.
void QvFlRefuseForTesting(int n);

}  // namespace qz
