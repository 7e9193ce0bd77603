// The parameter set of one base unit: settings records and registration lists.
#pragma once

#include "model/prmrecords.h"
#include "protocol/commands.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qz {

// A group's 8-byte identifier: its two 32-bit halves, first half first, each little-endian.
using GroupId = std::array<std::uint8_t, 8>;
GroupId MakeGroupId(std::uint32_t low, std::uint32_t high);
inline GroupId GroupIdOf(const RegGroup &group) {
  return MakeGroupId(group.groupIdLow, group.groupIdHigh);
}

// Positions [first, last) in one of the registration lists.
using RegRange = std::pair<std::size_t, std::size_t>;

// The parameter set of one base unit: twelve settings records and the registration lists.
// Copying a set clones every record, so no two sets share a command object.
class PrmBase {
 public:
  PrmBase();
  PrmBase(const PrmBase &source);
  PrmBase &operator=(const PrmBase &source);
  ~PrmBase() = default;

  // Makes `target` an independent copy of this set; returns this set.
  const PrmBase &CopyTo(PrmBase &target) const;

  // Inserts the group before the first group whose name is not less than its name.
  RegGroup AddGroup(const RegGroup &group);
  // Registers a relay (and its group when the group is new). Throws std::logic_error when its
  // group name is registered with another identifier or channel; nothing is changed then.
  RegRelay AddRelay(const RegRelay &relay);
  // Registers a remote unit (and its group when the group is new). Throws std::logic_error when
  // its group name is registered with another identifier or channel; nothing is changed then.
  RegRemoteUnit AddRemoteUnit(const RegRemoteUnit &unit);

  // Replaces the registration lists by those decoded from the registration data of the
  // settings file; the lists stay empty when decoding fails. Returns the decoder's result.
  // Defined with the registration-record codec.
  int SetRegistrationData(const Bytes &data);

  // Stores the serial as the SER item of UINF: eight upper-case hexadecimal digits.
  void SetBaseSerial(std::uint32_t serial);

  // The result of the last SetRegistrationData (0: decoded, or never called). The settings
  // load goes on whatever it is; the program reports a failure.
  int RegistrationResult() const { return registrationResult_; }

  // The first group with exactly this name; its position goes to `pos`.
  bool FindGroupByName(const QString &name, std::size_t &pos) const;
  // The first group with this identifier; its position goes to `pos`.
  bool FindGroupById(const GroupId &id, std::size_t &pos) const;
  // The position of the group a member (relay or remote unit) with this group name, identifier,
  // channel and repeat belongs to. Group names are not unique: among the groups of the name, the
  // one with the member's identifier, channel and repeat, else the first with its identifier and
  // channel, else the first of the name; groups.size() when no group has the name.
  std::size_t OwnerGroupOf(const QString &name, std::uint32_t idLow, std::uint32_t idHigh,
                           std::uint8_t channel, std::uint8_t repeat) const;
  std::size_t OwnerGroupOf(const RegRelay &relay) const;
  std::size_t OwnerGroupOf(const RegRemoteUnit &unit) const;
  // Whether more than one group has this name.
  bool GroupNameShared(const QString &name) const;
  // The members of the named group in `relays` / `remoteUnits`: numbers 0 to 254, ascending.
  RegRange GetGroupRelays(const QString &name) const;
  RegRange GetGroupRemoteUnits(const QString &name) const;
  // The number of the group's last member; 0 when it has none.
  std::uint8_t GetMaxRelayNumber(const QString &name) const;
  std::uint8_t GetMaxRemoteNumber(const QString &name) const;
  // The first remote unit with this serial; its position goes to `pos`.
  bool FindRemoteUnitBySerial(std::uint32_t serial, std::size_t &pos) const;

  // Delivery route of the current-values file / of automatically downloaded files: 0 e-mail,
  // 1 FTP, 2 HTTP, 0xFF not sent.
  std::uint8_t GetMonitoringSendRoute() const;
  std::uint8_t GetDownloadSendRoute() const;

  std::shared_ptr<CmdUINF> GetUINF() const { return uinf_; }
  std::shared_ptr<CmdNETP> GetNETP() const { return netp_; }
  std::shared_ptr<CmdNSRV> GetNSRV() const { return nsrv_; }
  std::shared_ptr<CmdWLAN> GetWLAN() const { return wlan_; }
  std::shared_ptr<CmdWARP> GetWARP() const { return warp_; }
  std::shared_ptr<CmdCURP> GetCURP() const { return curp_; }
  std::shared_ptr<CmdSUCP> GetSUCP() const { return sucp_; }
  std::shared_ptr<CmdDTIM> GetDTIM() const { return dtim_; }
  std::shared_ptr<CmdEBSTS> GetEBSTS() const { return ebsts_; }
  std::shared_ptr<CmdSETF> GetSETF() const { return setf_; }
  std::shared_ptr<CmdGSMP> GetGSMP() const { return gsmp_; }
  std::shared_ptr<CmdQZ800Prm> GetQZ800Prm() const { return qz800Prm_; }

 private:
  // Declared before the lists: destruction releases the lists first, then the records from the
  // last slot to the first.
  std::shared_ptr<CmdUINF> uinf_;
  std::shared_ptr<CmdNETP> netp_;
  std::shared_ptr<CmdNSRV> nsrv_;
  std::shared_ptr<CmdWLAN> wlan_;
  std::shared_ptr<CmdWARP> warp_;
  std::shared_ptr<CmdCURP> curp_;
  std::shared_ptr<CmdSUCP> sucp_;
  std::shared_ptr<CmdDTIM> dtim_;
  std::shared_ptr<CmdEBSTS> ebsts_;
  std::shared_ptr<CmdSETF> setf_;
  std::shared_ptr<CmdGSMP> gsmp_;
  std::shared_ptr<CmdQZ800Prm> qz800Prm_;
  int registrationResult_ = 0;

 public:
  // Kept in ascending order of the group name; among equal names the newest comes first.
  std::vector<RegGroup> groups;
  // Kept in ascending order of (group name, relay number).
  std::vector<RegRelay> relays;
  // Kept in ascending order of (group name, low byte of the remote number).
  std::vector<RegRemoteUnit> remoteUnits;
};

// Ordinal order of names by their UTF-16 code units; a prefix sorts first.
bool RegNameLess(const QString &a, const QString &b);

}  // namespace qz
