#pragma once
// The fields of the download record header and of the USB record table that the data-file
// writers read, in one place. Every read is bounds-checked: a field beyond the end of a short
// header reads as 0 (empty for a name).

#include "common/bytes.h"
#include "model/chkindvalue.h"
#include "protocol/cmdbase.h"
#include "protocol/recordheader.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qz::dlhdr {

inline unsigned U8(const Bytes &h, std::size_t at) {
  return at < h.size() ? h[at] : 0;
}
inline unsigned U16(const Bytes &h, std::size_t at) {
  return ReadLe16(ByteView(h), at).value_or(0);
}
inline std::uint32_t U32(const Bytes &h, std::size_t at) {
  return ReadLe32(ByteView(h), at).value_or(0);
}
// An 8-byte narrow name field, ending at its first zero byte.
inline std::string Name8(const Bytes &h, std::size_t at) {
  std::string s;
  for (std::size_t i = 0; i < 8 && at + i < h.size() && h[at + i] != 0; ++i)
    s.push_back(static_cast<char>(h[at + i]));
  return s;
}

// Record header of a radio or optical download (up to 128 bytes).
inline RecordHeader Header(const Bytes &h) {
  return RecordHeader::Of(ByteView(h));
}
inline unsigned Interval(const Bytes &h) {
  return Header(h).Interval().value_or(0);
}
inline unsigned StatusA(const Bytes &h) {
  return Header(h).Status10().value_or(0);
}
inline unsigned StatusB(const Bytes &h) {
  return Header(h).Status11().value_or(0);
}
inline unsigned StatusC(const Bytes &h) {
  return Header(h).Status16().value_or(0);
}
inline unsigned IntervalCode(const Bytes &h) {
  return Header(h).IntervalCode().value_or(0);
}
inline unsigned Lower1(const Bytes &h) {
  return Header(h).LowerLimit1().value_or(0);
}
inline unsigned Upper1(const Bytes &h) {
  return Header(h).UpperLimit1().value_or(0);
}
inline unsigned Lower2(const Bytes &h) {
  return Header(h).LowerLimit2().value_or(0);
}
inline unsigned Upper2(const Bytes &h) {
  return Header(h).UpperLimit2().value_or(0);
}
inline std::uint32_t PulseValue(const Bytes &h) {
  return Header(h).PulseValue().value_or(0);
}
inline unsigned ReadingBytes(const Bytes &h) {
  return Header(h).TransferBytes().value_or(0);
}
inline unsigned NewestNumber(const Bytes &h) {
  return Header(h).NewestDataNumber().value_or(0);
}
inline std::uint32_t Serial(const Bytes &h) {
  return Header(h).Serial().value_or(0);
}
inline unsigned Kind1(const Bytes &h) {
  return Header(h).Kind1().value_or(0);
}
inline unsigned Kind2(const Bytes &h) {
  return Header(h).Kind2().value_or(0);
}
inline std::string GroupName(const Bytes &h) {
  return Header(h).GroupName().value_or("");
}
inline std::string UnitName(const Bytes &h) {
  return Header(h).UnitName().value_or("");
}
inline unsigned MachineCode(const Bytes &h) {
  return Header(h).MachineCode().value_or(0);
}
inline unsigned IntegIllum(const Bytes &h) {
  return Header(h).IntegratedIlluminance().value_or(0);
}
inline unsigned IntegUv(const Bytes &h) {
  return Header(h).IntegratedUv().value_or(0);
}

// USB record table (192 bytes) of the illuminance/UV and CO2 units.
namespace usb {
inline unsigned Interval(const Bytes &t) {
  return U16(t, 0);
}
inline unsigned StatusA(const Bytes &t) {
  return U8(t, 10);
}
inline unsigned StatusB(const Bytes &t) {
  return U8(t, 11);
}
inline std::uint32_t TimeOffset(const Bytes &t) {
  return U32(t, 12);
}
// Lower and upper limit of channel n (1-4).
inline unsigned Lower(const Bytes &t, int n) {
  return U16(t, 18 + 5 * (n - 1));
}
inline unsigned Upper(const Bytes &t, int n) {
  return U16(t, 20 + 5 * (n - 1));
}
inline std::uint32_t Serial(const Bytes &t) {
  return U32(t, 45);
}
// Channel kind of channel n (1-4).
inline unsigned Kind(const Bytes &t, int n) {
  return U8(t, 49 + n);
}
inline unsigned IntegIllum(const Bytes &t) {
  return U16(t, 54);
}
inline unsigned NewestNumber(const Bytes &t) {
  return U16(t, 56);
}
inline unsigned ProductCode(const Bytes &t) {
  return U16(t, 62);
}
inline std::string GroupName(const Bytes &t) {
  return Name8(t, 128);
}
inline std::string UnitName(const Bytes &t) {
  return Name8(t, 136);
}
inline unsigned IntegUv(const Bytes &t) {
  return U16(t, 166);
}
}  // namespace usb

// Channel-kind classes, by the low byte of the kind.
using qz::IsCurrentKind;
using qz::IsPulseKind;
using qz::IsVoltageKind;

}  // namespace qz::dlhdr
