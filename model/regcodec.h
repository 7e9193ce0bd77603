// Registration data: the binary block of the settings file that lists the base unit's groups,
// relays and remote units. A sequence of records, each starting with its length (16-bit
// little-endian, the three leading bytes included) and a tag byte: one header, then per group
// one group record followed by its relay records and its remote-unit records.
#pragma once

#include "common/modelcode.h"
#include "model/prmrecords.h"
#include "protocol/cmdbase.h"
#include "protocol/recordheader.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace qz {

class PrmBase;

// Results of DecodeRegistrations.
enum RegDecodeResult : int {
  kRegOk = 0,
  kRegNoData = -10,
  kRegNoTarget = -11,
  kRegTruncated = -12,     // the data ends inside a record, or a record is shorter than its fields
  kRegInconsistent = -13,  // a relay or unit names its group with another identifier or channel
  kRegBadGroup = -201,
  kRegBadHeader = 1211,
  kRegBadUnit = 1010,
};

// Results of the record readers.
constexpr int kRegRecordBadTag = -100;

// Record tags.
enum RegTag : std::uint8_t {
  kRegTagNone = 0x00,
  kRegTagHeader = 0xFB,
  kRegTagGroup = 0xFC,
  kRegTagRelay = 0xFD,
  kRegTagUnit = 0xFE,       // temperature and temperature/humidity units
  kRegTagLuxUnit = 0xFA,    // illuminance/UV with temperature and humidity
  kRegTagScaleUnit = 0xF8,  // voltage, pulse and 4-20 mA
  kRegTagCo2Unit = 0xF9,    // CO2 with temperature and humidity
};

// The record tag that units of the model code carry; nullopt for codes without a unit record.
std::optional<std::uint8_t> UnitTagForModel(int modelCode);

// The model name from the string table for the serial's model code; empty for unknown codes.
QString ModelNameFromSerial(std::uint32_t serial);

// Seconds of an interval byte: the low seven bits are seconds when bit 7 is set, else minutes;
// 0 becomes 30 s. DecodeIntervalByteRaw keeps 0.
std::uint16_t DecodeIntervalByte(std::uint8_t byte);
std::uint16_t DecodeIntervalByteRaw(std::uint8_t byte);
// The byte for a number of seconds (minutes when they divide evenly); nullopt when no byte
// gives it back. With `raw` the 30-second default does not apply.
std::optional<std::uint8_t> EncodeIntervalByte(std::uint32_t seconds, bool raw = false);

// A read position in registration data.
struct RegCursor {
  const Bytes *data = nullptr;
  std::size_t pos = 0;
};

struct RegHeader {
  std::uint8_t tag = 0;
  std::uint8_t groupCount = 0;
  std::uint32_t baseSerial = 0;
};

struct RegGroupHead {
  RegGroup group;
  std::uint8_t relayCount = 0;
  std::uint8_t unitCount = 0;
};

struct RegRelayHead {
  std::uint8_t number = 0;
  std::uint8_t route = 0;
  std::uint32_t serial = 0;
};

// A remote-unit record kept by offset: its tag and its bytes (the length field's worth).
struct RegUnitHead {
  std::uint8_t tag = 0;
  Bytes record;
};

// The readers of the records. Every read stays inside the data: a record that the data does
// not hold whole, or whose length field is shorter than the fields read from it, gives
// kRegTruncated and leaves the cursor where it was.
class PrmBaseRegInfo {
 public:
  virtual ~PrmBaseRegInfo() = default;

  virtual int DecodeHeader(RegCursor &cursor, RegHeader &out);
  virtual int DecodeGroup(RegCursor &cursor, RegGroupHead &out);
  virtual int DecodeRelay(RegCursor &cursor, RegRelayHead &out);
  virtual int DecodeUnitHead(RegCursor &cursor, RegUnitHead &out);
  virtual int DecodeUnitFE(const RegGroup &group, const RegUnitHead &head, RegRemoteUnit &out);
  virtual int DecodeUnitFA(const RegGroup &group, const RegUnitHead &head, RegRemoteUnit &out);
  virtual int DecodeUnitF8(const RegGroup &group, const RegUnitHead &head, RegRemoteUnit &out);
  virtual int DecodeUnitF9(const RegGroup &group, const RegUnitHead &head, RegRemoteUnit &out);
};

// Decodes registration data into the target's lists through its registration operations.
// Remote-unit records of an unknown model code are passed over.
int DecodeRegistrations(const Bytes &data, PrmBase *target, PrmBaseRegInfo &codec);

// ---- Encoding (the inverse, for the tools and the tests) ----

// Results of EncodeRegistrations.
enum RegEncodeResult : int {
  kRegEncodeOk = 0,
  kRegEncodeTooMany = -1,       // more than 255 groups, or members of one group
  kRegEncodeNameTooLong = -2,   // a name longer than 8 ANSI bytes
  kRegEncodeBadModel = -3,      // a unit of a model code without a unit record
  kRegEncodeBadInterval = -4,   // a judgement time or interval no byte gives back
  kRegEncodeScaleTooLong = -5,  // the channel scaling text does not fit its 64 bytes
  kRegEncodeBadValue = -7,      // a field out of its byte's range
  kRegEncodeNameNotAnsi = -8,   // a name with a character that the ANSI code page lacks
};

// Encodes the registration lists of `prm` with `baseSerial` in the header. Members go with the
// group whose name they carry (of groups sharing a name, the one PrmBase::OwnerGroupOf gives), in
// list order; decoding the result gives the same lists.
int EncodeRegistrations(const PrmBase &prm, std::uint32_t baseSerial, Bytes &out);

}  // namespace qz
