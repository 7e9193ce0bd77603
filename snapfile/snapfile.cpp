/*
 * Implements CSnapfile over the single SnapDocument that Document() returns, along with the
 * document reset and the sample-size table. A document is built through scratch records: Prepare*
 * resets the scratch group, remote or channel, Set* fills it, and Store* appends a copy to the
 * level above. So a channel must be stored into the scratch remote before StoreRemote, and a
 * remote into the scratch group before StoreGroup, or the copy leaves it out. Getters reach stored
 * groups only, through FindGroup, FindRemote and FindChannel, and copy texts out with CopyOut.
 * Save and Load pass the whole document to SaveDocument and LoadDocument and turn exceptions into
 * false.
 */
#include "snapfile/snapfile.h"

#include "snapfile/codec.h"
#include "snapfile/snapdoc.h"

#include <cstring>
#include <new>

namespace qz::snap {

// Resets the same fields as the CSnapfile constructor and also empties the group list.
void SnapDocument::ResetAll() {
  indent = true;
  gsm = true;
  format = kDefaultFormat;
  version.clear();
  name.clear();
  base = SnapBase{};
  groups.clear();
  scratchGroup = SnapGroup{};
  scratchRemote = SnapRemote{};
  scratchChannel = SnapChannel{};
}

// A function-local static: built on the first call, with thread-safe initialization, and shared by
// every CSnapfile instance until the program ends.
SnapDocument &Document() {
  static SnapDocument document;
  return document;
}

// SetChRecordInf multiplies a record count by this size to know how many input bytes to encode.
int SampleSize(std::int16_t type) {
  switch (type) {
    case 329:
    case 341:
      return 10;
    case 333:
    case 334:
      return 4;
    case 589:
    case 590:
      return 12;
    default:
      return 2;
  }
}

}  // namespace qz::snap

namespace {

using qz::snap::Document;
using qz::snap::SnapChannel;
using qz::snap::SnapGroup;
using qz::snap::SnapRemote;

// Turns a null text into an empty one, so every setter accepts null for any text.
std::string Text(const char *text) {
  return text ? std::string(text) : std::string();
}

// Copies a text with its terminating zero; false when it does not fit (nothing is written).
bool CopyOut(const std::string &text, char *buf, std::size_t size) {
  // The size must exceed the length to leave room for the zero: "abc" needs at least 4. A null
  // buffer fails even for an empty text.
  if (buf == nullptr || text.size() >= size) return false;
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return true;
}

const SnapGroup *FindGroup(int group) {
  const auto &groups = Document().groups;
  // Negative or past-the-end indexes give null. Only stored groups are searched, never the scratch
  // group.
  if (group < 0 || static_cast<std::size_t>(group) >= groups.size()) return nullptr;
  return &groups[static_cast<std::size_t>(group)];
}

const SnapRemote *FindRemote(int group, int remote) {
  const SnapGroup *g = FindGroup(group);
  if (g == nullptr || remote < 0 || static_cast<std::size_t>(remote) >= g->remotes.size()) {
    return nullptr;
  }
  return &g->remotes[static_cast<std::size_t>(remote)];
}

const SnapChannel *FindChannel(int group, int remote, int ch) {
  const SnapRemote *r = FindRemote(group, remote);
  if (r == nullptr || ch < 0 || static_cast<std::size_t>(ch) >= r->channels.size()) {
    return nullptr;
  }
  return &r->channels[static_cast<std::size_t>(ch)];
}

}  // namespace

// The group list is left alone, so a new object still sees groups stored through an earlier one.
CSnapfile::CSnapfile() {
  auto &doc = Document();
  doc.indent = true;
  doc.gsm = true;
  doc.format = qz::snap::kDefaultFormat;
  doc.version.clear();
  doc.name.clear();
  doc.base = qz::snap::SnapBase{};
  doc.scratchChannel = SnapChannel{};
  doc.scratchRemote = SnapRemote{};
  doc.scratchGroup = SnapGroup{};
}

CSnapfile::~CSnapfile() = default;

void CSnapfile::SetProperty(bool indent, bool gsm) {
  Document().indent = indent;
  Document().gsm = gsm;
}

void CSnapfile::SetFileAttribute(const char *format, const char *version, const char *name) {
  auto &doc = Document();
  doc.format = (format == nullptr || *format == '\0') ? qz::snap::kDefaultFormat : format;
  doc.version = Text(version);
  doc.name = Text(name);
}

bool CSnapfile::GetFileAttribute(char *format, std::size_t formatSize, char *version,
                                 std::size_t versionSize, char *name, std::size_t nameSize) const {
  const auto &doc = Document();
  // The copies stop at the first buffer that is too small; buffers before it are already filled
  // and those after it are untouched.
  return CopyOut(doc.format, format, formatSize) && CopyOut(doc.version, version, versionSize) &&
         CopyOut(doc.name, name, nameSize);
}

void CSnapfile::PrepareFirst() {
  // The scratch group, remote and channel are not reset here; each level has its own Prepare call.
  Document().base = qz::snap::SnapBase{};
  Document().groups.clear();
}

void CSnapfile::SetBaseInf(const char *serial, const char *model, const char *name,
                           std::int32_t timeDiff, std::int16_t stdBias, std::int16_t dstBias,
                           const char *timeZone) {
  auto &base = Document().base;
  base.serial = Text(serial);
  base.model = Text(model);
  base.name = Text(name);
  base.timeDiff = timeDiff;
  base.stdBias = stdBias;
  base.dstBias = dstBias;
  base.timeZone = Text(timeZone);
}

bool CSnapfile::GetBaseInf(char *serial, std::size_t serialSize, char *model, std::size_t modelSize,
                           char *name, std::size_t nameSize, std::int32_t &timeDiff,
                           std::int16_t &stdBias, std::int16_t &dstBias, char *timeZone,
                           std::size_t timeZoneSize) const {
  const auto &base = Document().base;
  // When one of these fails, none of the numbers below is written.
  if (!CopyOut(base.serial, serial, serialSize) || !CopyOut(base.model, model, modelSize) ||
      !CopyOut(base.name, name, nameSize)) {
    return false;
  }
  timeDiff = base.timeDiff;
  stdBias = base.stdBias;
  dstBias = base.dstBias;
  // The numbers are already written when only the time zone fails to fit.
  return CopyOut(base.timeZone, timeZone, timeZoneSize);
}

void CSnapfile::SetBaseGsmInf(std::uint8_t extPs, std::uint8_t batt, std::uint8_t input,
                              std::uint8_t output, const char *lat, const char *lon) {
  auto &base = Document().base;
  base.extPs = extPs;
  base.batt = batt;
  base.input = input;
  base.output = output;
  base.lat = Text(lat);
  base.lon = Text(lon);
}

bool CSnapfile::GetBaseGsmInf(std::uint8_t &extPs, std::uint8_t &batt, std::uint8_t &input,
                              std::uint8_t &output, char *lat, std::size_t latSize, char *lon,
                              std::size_t lonSize) const {
  const auto &base = Document().base;
  extPs = base.extPs;
  batt = base.batt;
  input = base.input;
  output = base.output;
  return CopyOut(base.lat, lat, latSize) && CopyOut(base.lon, lon, lonSize);
}

void CSnapfile::PrepareGroup() {
  // Needed before every new group: StoreGroup copies without clearing, so the next group would
  // otherwise start with the previous group's remote units.
  Document().scratchGroup = SnapGroup{};
}

void CSnapfile::SetGroupInf(std::uint16_t num, const char *name) {
  Document().scratchGroup.num = num;
  Document().scratchGroup.name = Text(name);
}

void CSnapfile::StoreGroup() {
  // A copy, so later changes to the scratch group do not reach the stored one.
  Document().groups.push_back(Document().scratchGroup);
}

bool CSnapfile::GetGroupInf(int group, std::uint16_t &num, char *name, std::size_t nameSize) const {
  const SnapGroup *g = FindGroup(group);
  if (g == nullptr) return false;
  num = g->num;
  return CopyOut(g->name, name, nameSize);
}

int CSnapfile::GetGroupCount() const {
  return static_cast<int>(Document().groups.size());
}

void CSnapfile::PrepareRemote() {
  Document().scratchRemote = SnapRemote{};
}

void CSnapfile::SetRemoteInf(const char *serial, const char *model, std::uint16_t num,
                             const char *name, std::int16_t rssi) {
  auto &remote = Document().scratchRemote;
  remote.serial = Text(serial);
  remote.model = Text(model);
  remote.num = num;
  remote.name = Text(name);
  remote.rssi = rssi;
}

void CSnapfile::StoreRemote() {
  // Appends to the scratch group, not to a stored group; a remote stored after StoreGroup goes
  // only into the next group built from this scratch group.
  Document().scratchGroup.remotes.push_back(Document().scratchRemote);
}

bool CSnapfile::GetRemoteInf(int group, int remote, char *serial, std::size_t serialSize,
                             char *model, std::size_t modelSize, std::uint16_t &num, char *name,
                             std::size_t nameSize, std::int16_t &rssi) const {
  const SnapRemote *r = FindRemote(group, remote);
  if (r == nullptr) return false;
  if (!CopyOut(r->serial, serial, serialSize) || !CopyOut(r->model, model, modelSize)) {
    return false;
  }
  num = r->num;
  // num is already written when the name fails to fit.
  if (!CopyOut(r->name, name, nameSize)) return false;
  rssi = r->rssi;
  return true;
}

int CSnapfile::GetRemoteCount(int group) const {
  const SnapGroup *g = FindGroup(group);
  // An unknown group gives 0, the same as a group without remote units.
  return g ? static_cast<int>(g->remotes.size()) : 0;
}

void CSnapfile::PrepareCh() {
  Document().scratchChannel = SnapChannel{};
}

void CSnapfile::SetChInf(std::uint8_t num, const char *scaleExpr, const char *name) {
  auto &ch = Document().scratchChannel;
  ch.num = num;
  ch.scaleExpr = Text(scaleExpr);
  ch.name = Text(name);
}

void CSnapfile::SetChCurrentInf(std::int64_t unixTime, const char *timeStr, const char *value,
                                const char *valid, const char *unit, std::int16_t batt) {
  auto &ch = Document().scratchChannel;
  ch.unixTime = unixTime;
  ch.timeStr = Text(timeStr);
  ch.value = Text(value);
  ch.valid = Text(valid);
  ch.unit = Text(unit);
  ch.batt = batt;
}

bool CSnapfile::SetChRecordInf(std::int16_t type, std::int64_t unixTime, std::uint16_t dataId,
                               std::uint8_t dataIdFlag, std::int32_t interval,
                               std::uint8_t intervalFlag, std::int32_t count,
                               const unsigned char *data, std::size_t dataSize) {
  auto &ch = Document().scratchChannel;
  // Makes the byte count below zero for any negative count.
  if (count < 0) count = 0;
  ch.recType = type;
  ch.recUnixTime = unixTime;
  ch.dataId = dataId;
  ch.dataIdFlag = dataIdFlag;
  ch.interval = interval;
  ch.intervalFlag = intervalFlag;
  ch.count = count;
  // Null data clears the text and succeeds even with a nonzero count.
  if (data == nullptr) {
    ch.data.clear();
    return true;
  }
  // E.g. count 3 of type 333 takes 12 bytes, which encode as 16 characters plus CR LF. Bytes of
  // data past this count are ignored.
  std::size_t bytes = static_cast<std::size_t>(count) * qz::snap::SampleSize(type);
  // Count 0 with data fails before ch.data is touched, so the scratch channel keeps any earlier
  // data text.
  if (bytes == 0) return false;
  if (dataSize < bytes) {
    ch.data.clear();
    return false;
  }
  try {
    // Encoding builds two strings of about 4/3 of the input size, and either allocation can throw.
    ch.data = qz::snap::Base64Encode(data, bytes);
  } catch (const std::bad_alloc &) {
    ch.data.clear();
    return false;
  }
  return true;
}

void CSnapfile::StoreCh() {
  // Appends a copy to the scratch remote, which StoreRemote must then copy into the scratch group.
  Document().scratchRemote.channels.push_back(Document().scratchChannel);
}

bool CSnapfile::GetChInf(int group, int remote, int ch, std::uint8_t &num, char *scaleExpr,
                         std::size_t scaleExprSize, char *name, std::size_t nameSize) const {
  const SnapChannel *c = FindChannel(group, remote, ch);
  if (c == nullptr) return false;
  num = c->num;
  return CopyOut(c->scaleExpr, scaleExpr, scaleExprSize) && CopyOut(c->name, name, nameSize);
}

bool CSnapfile::GetChCurrentInf(int group, int remote, int ch, std::int64_t &unixTime,
                                char *timeStr, std::size_t timeStrSize, char *value,
                                std::size_t valueSize, char *valid, std::size_t validSize,
                                char *unit, std::size_t unitSize, std::int16_t &batt) const {
  const SnapChannel *c = FindChannel(group, remote, ch);
  if (c == nullptr) return false;
  unixTime = c->unixTime;
  if (!CopyOut(c->timeStr, timeStr, timeStrSize) || !CopyOut(c->value, value, valueSize) ||
      !CopyOut(c->valid, valid, validSize) || !CopyOut(c->unit, unit, unitSize)) {
    return false;
  }
  batt = c->batt;
  return true;
}

bool CSnapfile::GetChRecordInf(int group, int remote, int ch, std::int16_t &type,
                               std::int64_t &unixTime, std::uint16_t &dataId,
                               std::int32_t &interval, std::int32_t &count) const {
  // The two flags are not returned.
  const SnapChannel *c = FindChannel(group, remote, ch);
  if (c == nullptr) return false;
  type = c->recType;
  unixTime = c->recUnixTime;
  dataId = c->dataId;
  interval = c->interval;
  count = c->count;
  return true;
}

bool CSnapfile::GetChRecordData(int group, int remote, int ch, unsigned char *buf,
                                std::size_t bufSize, std::size_t *dataSize) const {
  const SnapChannel *c = FindChannel(group, remote, ch);
  if (c == nullptr) return false;
  // The stored text is decoded again on every call.
  auto bytes = qz::snap::Base64Decode(c->data);
  if (!bytes) return false;
  // The length is reported before the fit check, so a call with a null buffer and size 0 learns
  // how large the buffer must be.
  if (dataSize != nullptr) *dataSize = bytes->size();
  if (bytes->size() > bufSize || (buf == nullptr && !bytes->empty())) return false;
  // Empty record data succeeds even with a null buffer, and nothing is copied.
  if (!bytes->empty()) std::memcpy(buf, bytes->data(), bytes->size());
  return true;
}

int CSnapfile::GetChCount(int group, int remote) const {
  const SnapRemote *r = FindRemote(group, remote);
  return r ? static_cast<int>(r->channels.size()) : 0;
}

bool CSnapfile::Save(const char *path, int encoding) const {
  try {
    // Any std::exception from writing, such as bad_alloc, becomes false.
    return qz::snap::SaveDocument(Document(), path, encoding);
  } catch (const std::exception &) {
    return false;
  }
}

bool CSnapfile::Load(const char *path, int useMultiLanguage) {
  try {
    // Any std::exception from reading becomes false and leaves whatever LoadDocument had stored so
    // far.
    return qz::snap::LoadDocument(Document(), path, useMultiLanguage);
  } catch (const std::exception &) {
    return false;
  }
}

void CSnapfile::Test() {
  const auto &doc = Document();
  qz::snap::SnapBase base = doc.base;
  std::vector<SnapGroup> groups = doc.groups;
  (void)base;
  (void)groups;
}
