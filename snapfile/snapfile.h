#pragma once

// The current-readings document library.
//
// The library keeps one current-readings document for the whole process. A CSnapfile object
// has no data of its own: every instance works on that one document, which is filled level by
// level (base unit, groups, remote units, channels), written as an XML file with Save and read
// back with Load. Nothing is locked: one caller builds one document at a time on one thread.
//
// Everything crosses the boundary as narrow texts, numbers and record bytes with their length;
// the library copies them at once and hands nothing out that the caller would have to free.
// Texts, paths included, are NUL-terminated narrow strings in the ANSI code page (CP932); a
// path is converted to the file system's UTF-8 before the file is opened. Output buffer sizes
// are in bytes and include the terminating zero. Indexes count from 0 in storing order.

#include <cstddef>
#include <cstdint>

// The library is built with hidden visibility; only this class is exported.
#define SNAPFILE_API __attribute__((visibility("default")))

class SNAPFILE_API CSnapfile {
 public:
  // Indentation and the gsm block on, format "current_readings", version and name empty, the
  // base record and the scratch group, remote unit and channel reset. Stored groups stay.
  CSnapfile();
  // Does nothing; the document stays in the library.
  ~CSnapfile();

  // Whether Save indents its output and whether it writes the gsm block of the base record.
  void SetProperty(bool indent, bool gsm);

  // Attributes of the root element. A null or empty format stores "current_readings"; a null
  // version or name stores an empty text.
  void SetFileAttribute(const char *format, const char *version, const char *name);
  bool GetFileAttribute(char *format, std::size_t formatSize, char *version,
                        std::size_t versionSize, char *name, std::size_t nameSize) const;

  // The start of a new document: the base record is reset and the group list emptied.
  void PrepareFirst();

  void SetBaseInf(const char *serial, const char *model, const char *name, std::int32_t timeDiff,
                  std::int16_t stdBias, std::int16_t dstBias, const char *timeZone);
  bool GetBaseInf(char *serial, std::size_t serialSize, char *model, std::size_t modelSize,
                  char *name, std::size_t nameSize, std::int32_t &timeDiff, std::int16_t &stdBias,
                  std::int16_t &dstBias, char *timeZone, std::size_t timeZoneSize) const;
  void SetBaseGsmInf(std::uint8_t extPs, std::uint8_t batt, std::uint8_t input, std::uint8_t output,
                     const char *lat, const char *lon);
  bool GetBaseGsmInf(std::uint8_t &extPs, std::uint8_t &batt, std::uint8_t &input,
                     std::uint8_t &output, char *lat, std::size_t latSize, char *lon,
                     std::size_t lonSize) const;

  // Groups: PrepareGroup resets the scratch group, StoreGroup appends a copy of it (with its
  // remote units) to the document.
  void PrepareGroup();
  void SetGroupInf(std::uint16_t num, const char *name);
  void StoreGroup();
  bool GetGroupInf(int group, std::uint16_t &num, char *name, std::size_t nameSize) const;
  int GetGroupCount() const;

  // Remote units: a signal level (rssi) of 255 means none and is written empty.
  void PrepareRemote();
  void SetRemoteInf(const char *serial, const char *model, std::uint16_t num, const char *name,
                    std::int16_t rssi);
  void StoreRemote();
  bool GetRemoteInf(int group, int remote, char *serial, std::size_t serialSize, char *model,
                    std::size_t modelSize, std::uint16_t &num, char *name, std::size_t nameSize,
                    std::int16_t &rssi) const;
  int GetRemoteCount(int group) const;

  // Channels: a battery of 255 means none and is written empty.
  void PrepareCh();
  void SetChInf(std::uint8_t num, const char *scaleExpr, const char *name);
  void SetChCurrentInf(std::int64_t unixTime, const char *timeStr, const char *value,
                       const char *valid, const char *unit, std::int16_t batt);
  // The record block. count samples of a size set by type (329, 341: 10 bytes; 333, 334: 4;
  // 589, 590: 12; any other type 2) are taken from data, which holds dataSize bytes. A negative
  // count counts as 0. A flag of 255 marks its field (data id or interval) as not valid.
  // False when count is 0 with data given (the data text is left as it was), when dataSize is
  // short of count samples (the data text becomes empty) or when memory runs out. Null data
  // gives an empty data text and true. The numbers are stored in every case.
  bool SetChRecordInf(std::int16_t type, std::int64_t unixTime, std::uint16_t dataId,
                      std::uint8_t dataIdFlag, std::int32_t interval, std::uint8_t intervalFlag,
                      std::int32_t count, const unsigned char *data, std::size_t dataSize);
  void StoreCh();
  bool GetChInf(int group, int remote, int ch, std::uint8_t &num, char *scaleExpr,
                std::size_t scaleExprSize, char *name, std::size_t nameSize) const;
  bool GetChCurrentInf(int group, int remote, int ch, std::int64_t &unixTime, char *timeStr,
                       std::size_t timeStrSize, char *value, std::size_t valueSize, char *valid,
                       std::size_t validSize, char *unit, std::size_t unitSize,
                       std::int16_t &batt) const;
  bool GetChRecordInf(int group, int remote, int ch, std::int16_t &type, std::int64_t &unixTime,
                      std::uint16_t &dataId, std::int32_t &interval, std::int32_t &count) const;
  // The record bytes, decoded from the stored base64 text. *dataSize (when not null) receives
  // their length. False when the text does not decode or the bytes do not fit into bufSize
  // bytes; nothing is copied then.
  bool GetChRecordData(int group, int remote, int ch, unsigned char *buf, std::size_t bufSize,
                       std::size_t *dataSize = nullptr) const;
  int GetChCount(int group, int remote) const;

  // Writes the document as XML: encoding 0 UTF-8, any other value Shift_JIS. The file is
  // written beside the target under a temporary name and then renamed over it, so a failed
  // save leaves an existing file as it was. True when the whole file was written and its new
  // name is on the disk (the folder synced after the rename).
  bool Save(const char *path, int encoding) const;
  // Replaces the document by a file's content. useMultiLanguage 1 also reads files in other
  // encodings such as Shift_JIS; any other value reads UTF-8 and UTF-16 only. False for a file
  // that cannot be read, is not well-formed, holds a document type declaration, names another
  // format, or holds a text longer than its field allows; the document then holds what was
  // read before the fault. A number outside its field's range is held to the nearest end of
  // the range (300 in an 8-bit field reads 255, -5 in an unsigned one 0) rather than cut to the
  // field's low bits (300 would read 44): a value that does not fit reads as the nearest one
  // that does.
  bool Load(const char *path, int useMultiLanguage);

  // Copies the base record and the group list and discards the copies.
  void Test();
};
