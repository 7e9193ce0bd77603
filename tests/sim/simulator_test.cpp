/*
 * Tests a device simulator through the same socket link a client uses, along with the scenario
 * parser and the wire framing the simulator depends on. Each SimulatorTest starts a Simulator on a
 * fresh temporary folder and talks to it through a SocketLink on that folder, using the base
 * serial as the link handle. Exchange and Send frame a request with BuildRequest, send it and
 * return the raw link result, and Ask also checks that the reply is a well-formed kind-2 frame.
 * Readings and downloads follow a fixed order: an ACT 0 request starts the job, ACT 1 polls for
 * results, and ACT 2 ends a download.
 */
#include "sim/simulator.h"
#include "common/modelcode.h"
#include "platform/devicefolder.h"
#include "platform/socketlink.h"
#include "protocol/cmdbase.h"
#include "protocol/recordheader.h"
#include "sim/answers.h"
#include "sim/scenario.h"
#include "sim/wire.h"
#include "tests/common/le_fields.h"
#include "tests/common/wait_until.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace qz::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Serials of the sample scenario: the two bases, the ROOM1 unit and the STORE unit reached through
// relay 1. kOfficeIdBytes is the group ID that the requests send.
constexpr std::uint32_t kBase = 0x009A0001;
constexpr std::uint32_t kRelayBase = 0x009A0002;
constexpr std::uint32_t kRoom = 0x00B80001;
constexpr std::uint32_t kStore = 0x00B80003;
const Bytes kOfficeIdBytes = {1, 2, 3, 4, 5, 6, 7, 8};

// Converts between text and byte vectors one char per byte, with no terminator and no encoding
// step.
Bytes T(const std::string &s) {
  return Bytes(s.begin(), s.end());
}
std::string S(const Bytes &b) {
  return std::string(b.begin(), b.end());
}
// Formats a serial as eight upper-case hex digits, so 0x00B80001 becomes "00B80001", which is the
// form the scenario text expects.
std::string Hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(v));
  return buf;
}

// Owns a unique directory created under /tmp from the mkdtemp template. The destructor deletes the
// directory and everything in it, including the simulator's sockets.
class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/qzsimXXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Loads the sample scenario file named by QZ_SAMPLE_SCENARIO. A load failure is recorded as a test
// failure, and the partly filled scenario is still returned.
Scenario Sample() {
  Scenario s;
  std::string error;
  EXPECT_TRUE(LoadScenario(QZ_SAMPLE_SCENARIO, s, error)) << error;
  return s;
}

// A reply of kind '2' split into name and items; false when it is not one.
bool OpenReply(const Bytes &frame, std::string &name, ItemMap &items) {
  // Frame layout: 'T', '2', a 16-bit payload length n, n payload bytes, then a 16-bit sum. The
  // whole frame is therefore n + 6 bytes, so a 3-byte payload gives a 9-byte frame.
  if (frame.size() < 6 || frame[0] != 'T' || frame[1] != '2') return false;
  const std::size_t n = U16(frame, 2);
  if (frame.size() != n + 6) return false;
  // The checksum is the plain byte sum of the payload, kept to its low 16 bits. A payload sum of
  // 0x1FFFF must therefore match a stored value of 0xFFFF.
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += frame[4 + i];
  if ((sum & 0xFFFF) != U16(frame, 4 + n)) return false;
  return DecodePayload(Bytes(frame.begin() + 4, frame.begin() + 4 + static_cast<long>(n)), name,
                       items);
}

class SimulatorTest : public ::testing::Test {
 protected:
  // The default argument loads the sample scenario, and derived fixtures pass their own scenario
  // instead. The simulator only stores the scenario here; SetUp starts it.
  explicit SimulatorTest(Scenario scenario = Sample()) : sim_(std::move(scenario)) {}
  void SetUp() override {
    std::string error;
    // Starting fails the test at once, because every test in the fixture needs the simulator
    // serving folder_.
    ASSERT_TRUE(sim_.Start(folder_.path(), &error)) << error;
  }

  // Opens, sends one request and receives one reply (the raw result code when negative).
  int Exchange(std::uint32_t base, const std::string &command, const ItemMap &items, Bytes &reply,
               int timeoutSeconds = 1) {
    // The handle passed to the link is the base serial itself. Open, Send and Close all use that
    // value, and the link is closed on every path after a successful open.
    const auto h = static_cast<std::int32_t>(base);
    int rc = link_.QvQZ800_OpenUSBComm(h);
    if (rc != 0) return rc;
    rc = Send(h, command, items, reply, timeoutSeconds);
    link_.QvQZ800_CloseComm(h);
    return rc;
  }
  int Send(std::int32_t h, const std::string &command, const ItemMap &items, Bytes &reply,
           int timeoutSeconds = 1) {
    const Bytes request = BuildRequest(command, items);
    // The link's buffer is cleared before sending, so bytes left over from an earlier exchange
    // cannot be read as this request's reply.
    link_.QvQZ800_ClearCommBuf(h, 1);
    int rc = link_.QvQZ800_SendComm(h, request.data(), static_cast<int>(request.size()));
    if (rc != 0) return rc;
    Bytes buffer(65536);
    // RecvComm returns the number of bytes received or a negative result code. The reply is filled
    // only for a non-negative count, so on a failure it keeps its old contents.
    rc = link_.QvQZ800_RecvComm(h, buffer.data(), 65536, timeoutSeconds);
    if (rc >= 0) reply.assign(buffer.begin(), buffer.begin() + rc);
    return rc;
  }
  // The items of a well-formed reply to `command` on an open link.
  ItemMap Ask(std::int32_t h, const std::string &command, const ItemMap &items) {
    Bytes reply;
    // The checks use EXPECT rather than ASSERT so that a helper can fail without returning early.
    // On a bad reply, the caller gets whatever items decoded, possibly none, and the test
    // continues.
    EXPECT_GT(Send(h, command, items, reply), 0);
    std::string name;
    ItemMap out;
    EXPECT_TRUE(OpenReply(reply, name, out));
    EXPECT_EQ(name, command);
    return out;
  }

  // Members are built in declaration order. The folder must exist before link_ is constructed from
  // its path, and at teardown sim_ goes first, then link_, and the folder is removed last.
  TempFolder folder_;
  SocketLink link_{folder_.path()};
  Simulator sim_;
};

TEST_F(SimulatorTest, BaseUnitCheckAnswersAsBaseOrRelay) {
  Bytes reply;
  ASSERT_GT(Exchange(kBase, "RRUST", {}, reply), 0);
  std::string name;
  ItemMap items;
  ASSERT_TRUE(OpenReply(reply, name, items));
  EXPECT_EQ(name, "RRUST");
  // Both bases answer the unit check with status "0002,0000". NUM is 0 for the plain base and 3
  // for the base that the sample marks as a relay.
  EXPECT_EQ(S(items["STATUS"]), "0002,0000");
  EXPECT_EQ(S(items["NUM"]), "0");
  ASSERT_GT(Exchange(kRelayBase, "RRUST", {}, reply), 0);
  ASSERT_TRUE(OpenReply(reply, name, items));
  EXPECT_EQ(S(items["STATUS"]), "0002,0000");
  EXPECT_EQ(S(items["NUM"]), "3");
}

TEST_F(SimulatorTest, DeviceSocketsAreListedAndLanAnswersToo) {
  std::uint32_t serials[8] = {};
  // GetSerial reports how many serials it found, here the two bases in scenario order. The
  // arguments after the array are passed as they stand.
  ASSERT_EQ(link_.QvQZ800_GetSerial(serials, 8, 1280, 1), 2);
  EXPECT_EQ(serials[0], kBase);
  EXPECT_EQ(serials[1], kRelayBase);
  // Only the first base is given a LAN port. A port of 0 means the relay base has no LAN side.
  const int port = sim_.LanPort(kBase);
  ASSERT_GT(port, 0);
  EXPECT_EQ(sim_.LanPort(kRelayBase), 0);
  std::int32_t h = 0;
  // The LAN open writes a new handle into h, and the rest of the exchange uses that handle instead
  // of the serial.
  ASSERT_EQ(link_.QvQZ800_OpenLANComm("127.0.0.1", port, "", nullptr, &h), 0);
  EXPECT_EQ(S(Ask(h, "RRUST", {})["NUM"]), "0");
  link_.QvQZ800_CloseComm(h);
}

TEST_F(SimulatorTest, RequestLogHoldsTheExactBytesAndItems) {
  // The request frame of EWSUC with MODE "2" and NUM "5", byte for byte.
  const Bytes request = {0x54, 0x32, 0x15, 0x00, 0x45, 0x57, 0x53, 0x55, 0x43,
                         0x3A, 0x4D, 0x4F, 0x44, 0x45, 0x3D, 0x01, 0x00, 0x32,
                         0x4E, 0x55, 0x4D, 0x3D, 0x01, 0x00, 0x35, 0xB9, 0x04};
  // The items are given NUM first, while the log text lists MODE first. The frame must still match
  // byte for byte, so the encoding cannot depend on the order the items are written in.
  EXPECT_EQ(BuildRequest("EWSUC", {{"NUM", T("5")}, {"MODE", T("2")}}), request);
  const auto h = static_cast<std::int32_t>(kBase);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), 0);
  // The prebuilt bytes are sent directly rather than through Send, so the log must show exactly
  // what went over the link.
  ASSERT_EQ(link_.QvQZ800_SendComm(h, request.data(), static_cast<int>(request.size())), 0);
  Bytes buffer(1024);
  EXPECT_GT(link_.QvQZ800_RecvComm(h, buffer.data(), 1024, 1), 0);
  link_.QvQZ800_CloseComm(h);
  const auto log = sim_.RequestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].base, kBase);
  EXPECT_EQ(log[0].bytes, request);
  EXPECT_TRUE(log[0].valid);
  EXPECT_EQ(log[0].command, "EWSUC");
  EXPECT_EQ(S(log[0].items.at("MODE")), "2");
  EXPECT_EQ(S(log[0].items.at("NUM")), "5");
  // A log line holds the base as eight hex digits, the request in upper-case hex, a bar, then the
  // command and each item as NAME=value separated by spaces.
  EXPECT_EQ(FormatLogEntry(log[0]),
            "009A0001 5432150045575355433A4D4F44453D0100324E554D3D010035B904 | EWSUC: MODE=2 "
            "NUM=5");
  sim_.ClearRequestLog();
  EXPECT_TRUE(sim_.RequestLog().empty());
}

TEST_F(SimulatorTest, CurrentReadingsComeAfterABusyReply) {
  const auto h = static_cast<std::int32_t>(kBase);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), 0);
  const ItemMap first = {{"ACT", T("0")},     {"CH", T("1")},     {"ID", kOfficeIdBytes},
                         {"RELAY", Bytes{0}}, {"FORMAT", T("1")}, {"MAX", T("5")}};
  // ACT 0 starts a reading job. The start reply carries status "0004,0000" and no DATA yet.
  ItemMap r = Ask(h, "EWRSC", first);
  EXPECT_EQ(S(r["STATUS"]), "0004,0000");
  EXPECT_FALSE(r.count("DATA"));
  ItemMap again = first;
  again["ACT"] = T("1");
  // The poll drops FORMAT, so the job must keep the format it was given at the start.
  again.erase("FORMAT");
  // The first poll gets the busy status "0004,0001" from the sample scenario, and the next poll
  // gets the readings.
  EXPECT_EQ(S(Ask(h, "EWRSC", again)["STATUS"]), "0004,0001");
  r = Ask(h, "EWRSC", again);
  link_.QvQZ800_CloseComm(h);
  EXPECT_EQ(S(r["STATUS"]), "0004,0000");
  ASSERT_TRUE(r.count("TIME") && r.count("LAST"));
  const Bytes &data = r["DATA"];
  // The direct units of the group: ROOM1 (number 1) and the two numbers of LIGHT (2 and 3).
  ASSERT_EQ(U16(data, 0), 90u);
  ASSERT_EQ(data.size(), 92u);
  const Bytes room(data.begin() + 2, data.begin() + 32);
  EXPECT_EQ(room[0], 1);
  EXPECT_EQ(room[9], 0x00);              // a QZ-821: one temperature value
  // Record words start at byte 10, so word i sits at 10 + 2*i. Word 4 is at offset 18 and word 9
  // at offset 28.
  EXPECT_EQ(U16(room, 10 + 8), 1253u);   // w4
  EXPECT_EQ(U16(room, 10 + 18), 1253u);  // w9
  EXPECT_EQ(room[4] & 0x0F, 5);
  EXPECT_EQ(data[2 + 30], 2);
  EXPECT_EQ(data[2 + 30 + 9], 0x28);  // illuminance and UV
  EXPECT_EQ(data[2 + 60], 3);
  EXPECT_EQ(data[2 + 60 + 9], 0x10);  // the temperature and humidity of its second number
  EXPECT_EQ(U16(data, 2 + 60 + 18), 1231u);
}

TEST_F(SimulatorTest, CurrentReadingsFollowTheRelayRouteAndMax) {
  const auto h = static_cast<std::int32_t>(kBase);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), 0);
  // Runs a full reading through start, busy poll and data poll, and returns the DATA of the last
  // poll. MAX is sent only when one is given.
  auto readings = [&](const Bytes &relay, const char *max, int format) {
    ItemMap first = {{"ACT", T("0")},
                     {"CH", T("1")},
                     {"ID", kOfficeIdBytes},
                     {"RELAY", relay},
                     {"FORMAT", T(std::to_string(format))}};
    if (max) first["MAX"] = T(max);
    Ask(h, "EWRSC", first);
    first["ACT"] = T("1");
    Ask(h, "EWRSC", first);
    return Ask(h, "EWRSC", first)["DATA"];
  };
  // Routing through relay 1 reaches only STORE, number 5. Its single record makes DATA 2 + 30 = 32
  // bytes.
  const Bytes behindRelay = readings(Bytes{0, 1}, nullptr, 3);
  ASSERT_EQ(behindRelay.size(), 32u);
  EXPECT_EQ(behindRelay[2], 5);
  EXPECT_EQ(U16(behindRelay, 2 + 18), 1050u);  // format 3: value 1 at bytes 18-19
  // MAX 1 caps the reply at one record. MAX 0 and an unknown relay 7 both leave only the 2-byte
  // count.
  EXPECT_EQ(readings(Bytes{0}, "1", 1).size(), 32u);
  EXPECT_EQ(readings(Bytes{0}, "0", 1).size(), 2u);
  EXPECT_EQ(readings(Bytes{0, 7}, nullptr, 1).size(), 2u);
  link_.QvQZ800_CloseComm(h);
}

TEST_F(SimulatorTest, PulseUnitSendsItsCountersInFormat1) {
  const auto h = static_cast<std::int32_t>(kBase);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), 0);
  // Channel 2 with this ID selects the group holding the pulse unit, and the reading uses format
  // 1.
  ItemMap req = {{"ACT", T("0")},
                 {"CH", T("2")},
                 {"ID", Bytes{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}},
                 {"RELAY", Bytes{0}},
                 {"FORMAT", T("1")}};
  Ask(h, "EWRSC", req);
  req["ACT"] = T("1");
  Ask(h, "EWRSC", req);
  const Bytes data = Ask(h, "EWRSC", req)["DATA"];
  link_.QvQZ800_CloseComm(h);
  ASSERT_EQ(data.size(), 32u);
  EXPECT_EQ(data[2 + 9], 0x04);
  // Reads record word i. The words start at byte 12 of DATA, after the 2-byte count and the
  // record's first 10 bytes.
  const auto word = [&](int i) { return U16(data, 2 + 10 + 2 * static_cast<std::size_t>(i)); };
  // Two 32-bit counters are each built from a low word and a high word. Their difference must be
  // 250, which is the same value word 4 carries.
  const std::uint32_t before = word(6) | (word(7) << 16);
  const std::uint32_t after = word(8) | (word(9) << 16);
  EXPECT_EQ(after - before, 250u);
  EXPECT_EQ(word(4), 250u);
}

TEST_F(SimulatorTest, RadioDownloadDeliversHeaderThenDataInPieces) {
  const auto h = static_cast<std::int32_t>(kBase);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), 0);
  // A radio download is started by remote number (NUM), mode and range. MODE 1 with RANGE 21 asks
  // for data numbers 21 onward.
  ItemMap req = {{"ACT", T("0")}, {"CH", T("1")},   {"ID", kOfficeIdBytes}, {"RELAY", Bytes{0}},
                 {"NUM", T("1")}, {"MODE", T("1")}, {"RANGE", T("21")}};
  EXPECT_EQ(S(Ask(h, "EWSUC", req)["STATUS"]), "0004,0000");
  req = {{"ACT", T("1")},
         {"CH", T("1")},
         {"ID", kOfficeIdBytes},
         {"RELAY", Bytes{0}},
         {"NUM", T("1")}};
  EXPECT_EQ(S(Ask(h, "EWSUC", req)["STATUS"]), "0004,0001");
  ItemMap r = Ask(h, "EWSUC", req);
  EXPECT_EQ(S(r["STATUS"]), "0004,0000");
  // Data numbers 21 to 120 of the 120 records of 2 bytes: 200 bytes; 512-byte pieces.
  EXPECT_EQ(S(r["SIZE"]), "264");
  ASSERT_TRUE(r.count("TIME"));
  const Bytes first = r["DATA"];
  ASSERT_EQ(first.size(), 264u);
  // Header offsets checked: 0 holds the interval, 30 the bytes being transferred, 32 the bytes in
  // memory, 36 the unit serial, and 42 and 43 the two kind bytes.
  EXPECT_EQ(U16(first, 0), 60u);
  EXPECT_EQ(U16(first, 30), 200u);
  EXPECT_EQ(U16(first, 32), 240u);
  EXPECT_EQ(U32(first, 36), kRoom);
  EXPECT_EQ(first[42], 13);
  EXPECT_EQ(first[43], 0);
  EXPECT_EQ(U16(first, 64), 1200u + 20u);  // the 21st record of the generator is the first sent
  // All 200 data bytes came in the first piece, so the next poll succeeds with an empty DATA,
  // which marks the end of the transfer.
  r = Ask(h, "EWSUC", req);
  EXPECT_EQ(S(r["STATUS"]), "0004,0000");
  EXPECT_TRUE(r["DATA"].empty());
  // ACT 2 closes the download and must still return the success status.
  req["ACT"] = T("2");
  EXPECT_EQ(S(Ask(h, "EWSUC", req)["STATUS"]), "0004,0000");
  link_.QvQZ800_CloseComm(h);
}

// Runs a radio download of one remote number to its end and returns the first data reply's DATA
// (header and first piece) and the whole data.
struct RadioTransfer {
  // The header bytes, split off the first data reply using its SIZE.
  Bytes header;
  // The data bytes from all pieces, joined in the order they arrived.
  Bytes data;
};

class SimulatorRangeTest : public SimulatorTest {
 protected:
  // Performs one start request, then up to 20 polls. Busy replies are skipped, and the loop stops
  // on an empty piece or once the collected data reaches the transfer size read from header offset
  // 30.
  RadioTransfer Radio(const std::string &num, const std::string &mode, const std::string &range) {
    const auto h = static_cast<std::int32_t>(kBase);
    EXPECT_EQ(link_.QvQZ800_OpenUSBComm(h), 0);
    ItemMap req = {{"ACT", T("0")}, {"CH", T("1")},    {"ID", kOfficeIdBytes}, {"RELAY", Bytes{0}},
                   {"NUM", T(num)}, {"MODE", T(mode)}, {"RANGE", T(range)}};
    Ask(h, "EWSUC", req);
    req = {{"ACT", T("1")},
           {"CH", T("1")},
           {"ID", kOfficeIdBytes},
           {"RELAY", Bytes{0}},
           {"NUM", T(num)}};
    RadioTransfer t;
    for (int i = 0; i < 20; ++i) {
      ItemMap r = Ask(h, "EWSUC", req);
      if (S(r["STATUS"]) != "0004,0000") continue;
      Bytes d = r["DATA"];
      if (t.header.empty() && r.count("SIZE")) {
        // The header length is SIZE minus the transfer bytes, so 264 - 200 = 64 for ROOM1. The
        // rest of that first DATA is the first data piece.
        const std::size_t headerBytes = std::stoul(S(r["SIZE"])) - U16(d, 30);
        t.header.assign(d.begin(), d.begin() + static_cast<long>(headerBytes));
        d.erase(d.begin(), d.begin() + static_cast<long>(headerBytes));
      } else if (d.empty()) {
        break;
      }
      t.data.insert(t.data.end(), d.begin(), d.end());
      if (t.data.size() >= U16(t.header, 30)) break;
    }
    link_.QvQZ800_CloseComm(h);
    return t;
  }
  // The first channel's generated value of the record with this data number (ROOM1: 1200 + i).
  static unsigned RoomValue(int number) {
    return 1200u + static_cast<unsigned>((number - 1) % 100);
  }
};

TEST_F(SimulatorRangeTest, ModeOneAsksFromADataNumberOn) {
  // ROOM1 keeps the data numbers 1 to 120, 2 bytes a record.
  const struct {
    const char *range;
    std::size_t records;
  } cases[] = {{"1", 120}, {"100", 21}, {"120", 1}, {"121", 0}, {"0", 120}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.range);
    const RadioTransfer t = Radio("1", "1", c.range);
    ASSERT_EQ(t.header.size(), 64u);
    EXPECT_EQ(U16(t.header, 30), c.records * 2);
    ASSERT_EQ(t.data.size(), c.records * 2);
    EXPECT_EQ(U16(t.header, 34), 120u);  // newest data number
    if (c.records > 0) {
      // The first record sent is data number 121 - records. For RANGE 100 that is 21 records,
      // starting at number 100 with value 1299.
      EXPECT_EQ(U16(t.data, 0), RoomValue(121 - static_cast<int>(c.records)));
    }
  }
}

TEST_F(SimulatorRangeTest, ModeTwoAsksForTheLastHours) {
  // One record a minute: the last two hours are the newest 120 records, one hour 60.
  EXPECT_EQ(Radio("1", "2", "2").data.size(), 120u * 2);
  const RadioTransfer hour = Radio("1", "2", "1");
  ASSERT_EQ(hour.data.size(), 60u * 2);
  // The last hour starts at data number 61, so its first value is 1260.
  EXPECT_EQ(U16(hour.data, 0), RoomValue(61));
  EXPECT_EQ(Radio("1", "2", "0").data.size(), 120u * 2);
}

TEST_F(SimulatorRangeTest, HeaderCarriesTheFieldsTheDownloadsRead) {
  const RadioTransfer room = Radio("1", "2", "0");
  ASSERT_EQ(room.header.size(), kRecordHeaderSize);
  const RecordHeader h = RecordHeader::Of(room.header);
  EXPECT_EQ(h.Interval(), 60);
  EXPECT_EQ(h.Status10(), 1);
  EXPECT_EQ(h.Status11(), 1);
  EXPECT_EQ(h.IntervalCode(), 1);  // one minute
  EXPECT_EQ(h.TransferBytes(), 240);
  EXPECT_EQ(h.MemoryBytes(), 240);
  EXPECT_EQ(h.NewestDataNumber(), 120);
  EXPECT_EQ(h.Serial(), kRoom);
  EXPECT_EQ(h.Kind1(), 13);
  EXPECT_EQ(h.Kind2(), 0);
  EXPECT_EQ(h.GroupName(), "OFFICE");
  EXPECT_EQ(h.UnitName(), "ROOM1");
  EXPECT_EQ(h.MachineCode(), 0x5C);  // QZ-821
  EXPECT_FALSE(h.IntegratedIlluminance());

  // The illuminance/UV unit sends the full header with its integrated values; its second
  // number records temperature and humidity.
  const RadioTransfer light = Radio("2", "2", "0");
  // The LIGHT unit returns the longer header size, which holds its integrated illuminance and UV
  // values. ROOM1 returns the basic size.
  ASSERT_EQ(light.header.size(), kRecordHeaderMaxSize);
  const RecordHeader l = RecordHeader::Of(light.header);
  EXPECT_EQ(l.IntervalCode(), 10);
  EXPECT_EQ(l.Kind1(), 73);
  EXPECT_EQ(l.IntegratedIlluminance(), 0x3100);
  EXPECT_EQ(l.IntegratedUv(), 0x0200);
  EXPECT_EQ(l.UnitName(), "LIGHT");
  EXPECT_EQ(l.MachineCode(), 0x57);  // QZ-852
  const RadioTransfer second = Radio("3", "2", "0");
  const RecordHeader s = RecordHeader::Of(second.header);
  EXPECT_EQ(s.Kind1(), 13);
  EXPECT_EQ(s.Kind2(), 208);
  EXPECT_EQ(s.MachineCode(), 0x57);
  // The second number records 50 readings of two 2-byte channels, 200 bytes in all.
  EXPECT_EQ(second.data.size(), 50u * 4);
}

TEST_F(SimulatorTest, RadioDownloadOfAnUnreachableUnitFails) {
  const auto h = static_cast<std::int32_t>(kBase);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), 0);
  // STORE hangs on relay 1, so the direct route does not reach it.
  ItemMap req = {{"ACT", T("0")}, {"CH", T("1")},   {"ID", kOfficeIdBytes}, {"RELAY", Bytes{0}},
                 {"NUM", T("5")}, {"MODE", T("2")}, {"RANGE", T("0")}};
  Ask(h, "EWSUC", req);
  req["ACT"] = T("1");
  // The direct route cannot reach STORE. The first poll shows busy and the next shows the failure
  // status "0004,0010".
  EXPECT_EQ(S(Ask(h, "EWSUC", req)["STATUS"]), "0004,0001");
  EXPECT_EQ(S(Ask(h, "EWSUC", req)["STATUS"]), "0004,0010");
  link_.QvQZ800_CloseComm(h);
}

TEST_F(SimulatorTest, OpticalUnitAndDownload) {
  const auto h = static_cast<std::int32_t>(kBase);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), 0);
  // The optical unit attached to the base is STORE, and its serial is reported as eight hex
  // digits.
  ItemMap r = Ask(h, "EISER", {});
  EXPECT_EQ(S(r["STATUS"]), "0005,0000");
  EXPECT_EQ(S(r["SER"]), "00B80003");
  r = Ask(h, "EISET", {{"ACT", T("1")}});
  // The unit settings block is 64 bytes. It holds a word at 0, the group ID at 44 to 51, the name
  // starting at 52, and the unit number at 60.
  ASSERT_EQ(r["DATA"].size(), 64u);
  EXPECT_EQ(U16(r["DATA"], 0), 300u);
  EXPECT_EQ(r["DATA"][60], 5);
  EXPECT_EQ(S(Bytes(r["DATA"].begin() + 52, r["DATA"].begin() + 57)), "STORE");
  EXPECT_EQ(Bytes(r["DATA"].begin() + 44, r["DATA"].begin() + 52), kOfficeIdBytes);
  r = Ask(h, "EISUC", {{"MODE", T("2")}, {"RANGE", T("0")}});
  EXPECT_EQ(S(r["STATUS"]), "0005,0000");
  EXPECT_EQ(S(r["SIZE"]), "80");  // 40 records of one 2-byte channel
  ASSERT_EQ(r["DATA"].size(), 64u);
  // The 64-bit value at bytes 2 to 9 is built from two 32-bit halves, with the low half first.
  const std::int64_t oldest = static_cast<std::int64_t>(U32(r["DATA"], 2)) |
                              (static_cast<std::int64_t>(U32(r["DATA"], 6)) << 32);
  EXPECT_GT(oldest, 0);
  Bytes data;
  // MODE 9 fetches further pieces. Three polls must add up to the 80 announced bytes, and any poll
  // after the end adds no bytes.
  for (int i = 0; i < 3; ++i) {
    r = Ask(h, "EISUC", {{"MODE", T("9")}});
    data.insert(data.end(), r["DATA"].begin(), r["DATA"].end());
  }
  EXPECT_EQ(data.size(), 80u);
  link_.QvQZ800_CloseComm(h);
  // After SetOpticalUnit(kBase, 0), the same EISER request must no longer return the optical
  // success status.
  sim_.SetOpticalUnit(kBase, 0);
  Bytes reply;
  ASSERT_GT(Exchange(kBase, "EISER", {}, reply), 0);
  std::string name;
  ItemMap items;
  ASSERT_TRUE(OpenReply(reply, name, items));
  EXPECT_NE(S(items["STATUS"]), "0005,0000");
}

TEST_F(SimulatorTest, FaultKnobsShowAtTheLink) {
  Bytes reply;
  // This is the frame an unfaulted base sends for RRUST. The faulted replies are compared against
  // it.
  const Bytes good = BuildReplyFrame(
      '2', EncodePayload("RRUST",
                         {{"NUM", T("0")}, {"SER", T("009A0001")}, {"STATUS", T("0002,0000")}}));
  struct Case {
    const char *fault;
    // A negative value is the link's own result code: -1 for the silent and truncated cases, -28
    // for a dropped connection.
    int result;        // link result: a count means a reply came
    int byte0, byte1;  // expected first bytes of the reply, -1 to skip
    bool sumBroken;
  };
  const Case cases[] = {
      {"RRUST silent", -1, -1, -1, false},
      {"RRUST truncate", -1, -1, -1, false},
      {"RRUST drop", -28, -1, -1, false},
      {"RRUST badstart", static_cast<int>(good.size()), 'X', '2', false},
      {"RRUST badkind", static_cast<int>(good.size()), 'T', 'X', false},
      {"RRUST badsum", static_cast<int>(good.size()), 'T', '2', true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fault);
    Fault f;
    std::string error;
    ASSERT_TRUE(ParseFault(c.fault, f, error)) << error;
    sim_.AddFault(kBase, f);
    const int rc = Exchange(kBase, "RRUST", {}, reply);
    // Faults are cleared before any assertion, so a failing case cannot leave its fault active for
    // the next case.
    sim_.ClearFaults();
    ASSERT_EQ(rc, c.result);
    if (rc > 0) {
      EXPECT_EQ(reply[0], c.byte0);
      EXPECT_EQ(reply[1], c.byte1);
      // Only the start byte, the kind byte and the checksum may differ. The length and payload
      // between them must match the good frame exactly.
      EXPECT_EQ(Bytes(reply.begin() + 2, reply.end() - 2), Bytes(good.begin() + 2, good.end() - 2));
      EXPECT_EQ(reply.back() != good.back(), c.sumBroken);
    }
  }
}

TEST_F(SimulatorTest, StatusDelayAndCountedFaults) {
  Fault f;
  std::string error;
  // A status fault replaces only the STATUS item of the named command's reply.
  ASSERT_TRUE(ParseFault("EWRSC status=0004,0021", f, error));
  sim_.AddFault(kBase, f);
  Bytes reply;
  std::string name;
  ItemMap items;
  ASSERT_GT(Exchange(kBase, "EWRSC", {{"ACT", T("0")}}, reply), 0);
  ASSERT_TRUE(OpenReply(reply, name, items));
  EXPECT_EQ(S(items["STATUS"]), "0004,0021");
  // Other commands are not touched.
  ASSERT_GT(Exchange(kBase, "RRUST", {}, reply), 0);
  ASSERT_TRUE(OpenReply(reply, name, items));
  EXPECT_EQ(S(items["STATUS"]), "0002,0000");
  sim_.ClearFaults();

  // Let one request through, then delay exactly one.
  ASSERT_TRUE(ParseFault("* delay=600 after=1 count=1", f, error));
  sim_.AddFault(kBase, f);
  auto timed = [&] {
    const auto start = Clock::now();
    EXPECT_GT(Exchange(kBase, "RRUST", {}, reply), 0);
    return Clock::now() - start;
  };
  // The three timed exchanges see no delay, then at least 600 ms, then no delay again.
  EXPECT_LT(timed(), std::chrono::milliseconds(500));
  EXPECT_GE(timed(), std::chrono::milliseconds(600));
  EXPECT_LT(timed(), std::chrono::milliseconds(500));
}

TEST_F(SimulatorTest, StopEndsALongDelayAtOnce) {
  Fault f;
  std::string error;
  ASSERT_TRUE(ParseFault("RRUST delay=60000", f, error));
  sim_.AddFault(kBase, f);
  const auto h = static_cast<std::int32_t>(kBase);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), 0);
  const Bytes request = BuildRequest("RRUST", {});
  ASSERT_EQ(link_.QvQZ800_SendComm(h, request.data(), static_cast<int>(request.size())), 0);
  // The test waits until the request is logged, so Stop is called while the 60-second delay is
  // still pending.
  ASSERT_TRUE(test::WaitUntil([&] { return !sim_.RequestLog().empty(); }, std::chrono::seconds(10),
                              std::chrono::milliseconds(2)));
  const auto start = Clock::now();
  sim_.Stop();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  Bytes buffer(64);
  // After Stop, the pending receive gets -20 instead of a reply.
  EXPECT_EQ(link_.QvQZ800_RecvComm(h, buffer.data(), 64, 1), -20);
  link_.QvQZ800_CloseComm(h);
}

TEST_F(SimulatorTest, UnplugMidJobThenPlugBack) {
  const auto h = static_cast<std::int32_t>(kBase);
  ASSERT_EQ(link_.QvQZ800_OpenUSBComm(h), 0);
  Ask(h, "RRUST", {});
  Fault f;
  std::string error;
  ASSERT_TRUE(ParseFault("RRUST unplug", f, error));
  sim_.AddFault(kBase, f);
  Bytes reply;
  // The unplug fault makes the base vanish mid-exchange. The send returns -20, reopening returns
  // -20, and GetSerial lists only the relay base.
  EXPECT_EQ(Send(h, "RRUST", {}, reply), -20);
  link_.QvQZ800_CloseComm(h);
  EXPECT_EQ(link_.QvQZ800_OpenUSBComm(h), -20);
  std::uint32_t serials[4] = {};
  EXPECT_EQ(link_.QvQZ800_GetSerial(serials, 4, 1280, 1), 1);
  // Faults are cleared before plugging back in, so the next RRUST does not trigger the unplug
  // again.
  sim_.ClearFaults();
  ASSERT_TRUE(sim_.Plug(kBase));
  EXPECT_GT(Exchange(kBase, "RRUST", {}, reply), 0);
  EXPECT_TRUE(sim_.Unplug(kBase));
  EXPECT_EQ(Exchange(kBase, "RRUST", {}, reply), -20);
}

TEST_F(SimulatorTest, ChannelBusyGroupAndUnknownCommand) {
  Scenario s = Sample();
  // This test uses its own simulator and folder, because a second simulator on folder_ would be
  // refused while sim_ serves it.
  s.bases[0].groups[0].channelBusy = true;
  TempFolder folder;
  Simulator sim(s);
  ASSERT_TRUE(sim.Start(folder.path()));
  SocketLink link(folder.path());
  const auto h = static_cast<std::int32_t>(kBase);
  ASSERT_EQ(link.QvQZ800_OpenUSBComm(h), 0);
  const Bytes request = BuildRequest("EWRSC", {{"ACT", T("0")},
                                               {"CH", T("1")},
                                               {"ID", kOfficeIdBytes},
                                               {"RELAY", Bytes{0}},
                                               {"FORMAT", T("1")}});
  ASSERT_EQ(link.QvQZ800_SendComm(h, request.data(), static_cast<int>(request.size())), 0);
  Bytes buffer(1024);
  int n = link.QvQZ800_RecvComm(h, buffer.data(), 1024, 1);
  ASSERT_GT(n, 0);
  std::string name;
  ItemMap items;
  ASSERT_TRUE(OpenReply(Bytes(buffer.begin(), buffer.begin() + n), name, items));
  // A busy channel turns the start request into the status "0004,0021".
  EXPECT_EQ(S(items["STATUS"]), "0004,0021");
  const Bytes unknown = BuildRequest("RUINF", {});
  ASSERT_EQ(link.QvQZ800_SendComm(h, unknown.data(), static_cast<int>(unknown.size())), 0);
  n = link.QvQZ800_RecvComm(h, buffer.data(), 1024, 1);
  ASSERT_GT(n, 0);
  ASSERT_TRUE(OpenReply(Bytes(buffer.begin(), buffer.begin() + n), name, items));
  // An unknown command still gets a well-formed reply. Only the part of its status after "AAAA,"
  // must be something other than "0000".
  EXPECT_NE(S(items["STATUS"]).substr(5), "0000");
  link.QvQZ800_CloseComm(h);
}

TEST_F(SimulatorTest, ServesSeveralLinksAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (std::uint32_t base : {kBase, kRelayBase}) {
    // Each thread runs its own open, send and close cycles against a different base, and both
    // share the fixture's link.
    threads.emplace_back([&, base] {
      for (int i = 0; i < 10; ++i) {
        Bytes reply;
        if (Exchange(base, "RRUST", {}, reply) <= 0) ++failures;
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // Every one of the 20 requests must appear in the log, with none lost between the threads.
  EXPECT_EQ(sim_.RequestLog().size(), 20u);
}

// A unit set to go into its upper-limit warning after two basic readings.
constexpr char kWarningScenario[] =
    "[base]\nserial = 009A0001\nbusy_replies = 0\n"
    "[group]\nname = G\nch = 1\nid = 0102030405060708\n"
    "[unit]\ngroup = G\nserial = 00B80001\nnumber = 1\nname = ROOM1\nkinds = 13, 0\n"
    "current = 1253, 0xEEEE\nlimits = 0, 1300, 0, 0\nlimit_warning_after = 2\n";

// Parses scenario text. A parse failure is recorded, and the partly filled scenario is still
// returned.
Scenario Parsed(const char *text) {
  Scenario s;
  std::string error;
  EXPECT_TRUE(ParseScenario(text, s, error)) << error;
  return s;
}

class SimulatorWarningTest : public SimulatorTest {
 protected:
  // This scenario sets busy_replies to 0, so Reading's single poll after the start already carries
  // data.
  SimulatorWarningTest() : SimulatorTest(Parsed(kWarningScenario)) {}
  // The one record of a readings request of this format.
  Bytes Reading(int format) {
    // Runs one start and one data poll with the given format, then returns the 30-byte record
    // after the 2-byte count.
    const auto h = static_cast<std::int32_t>(kBase);
    EXPECT_EQ(link_.QvQZ800_OpenUSBComm(h), 0);
    ItemMap first = {{"ACT", T("0")},
                     {"CH", T("1")},
                     {"ID", kOfficeIdBytes},
                     {"RELAY", Bytes{0}},
                     {"FORMAT", T(std::to_string(format))}};
    Ask(h, "EWRSC", first);
    first["ACT"] = T("1");
    Bytes data = Ask(h, "EWRSC", first)["DATA"];
    link_.QvQZ800_CloseComm(h);
    EXPECT_EQ(data.size(), 32u);
    // A wrong-sized DATA is replaced by 30 zero bytes, so the callers' indexing stays in range
    // while the size check reports the failure.
    return data.size() == 32u ? Bytes(data.begin() + 2, data.end()) : Bytes(30, 0);
  }
};

TEST_F(SimulatorWarningTest, UnitGoesAboveItsUpperLimitAfterTheSetNumberOfBasicReadings) {
  // Two basic readings (a warning-detail reading between them does not count) in order.
  for (int format : {1, 2, 1}) {
    const Bytes r = Reading(format);
    // Byte 7 holds the warning count, and bit 0x10 of byte 4 is the channel-1 warning flag.
    EXPECT_EQ(r[7], 0) << "format " << format;
    EXPECT_EQ(r[4] & 0x10, 0);
    EXPECT_EQ(U16(r, 10 + 8), 1253u);
  }
  // The third and every later basic reading: 50 raw above the upper limit 1300, one warning,
  // the channel-1 warning flag; the details report that value, just now.
  for (int i = 0; i < 2; ++i) {
    const Bytes r = Reading(1);
    // 1350 is the upper limit of 1300 plus 50.
    EXPECT_EQ(U16(r, 10 + 8), 1350u);
    EXPECT_EQ(r[7], 1);
    EXPECT_EQ(r[4] & 0x10, 0x10);
    EXPECT_EQ(r[4] & 0x0F, 5);  // the battery code stays
  }
  const Bytes details = Reading(2);
  EXPECT_EQ(U16(details, 10), 1350u);   // value at the warning
  // The format-2 details give the value at the warning at offset 10 and its age at offset 14. An
  // age of 0 means the warning was raised just now.
  EXPECT_EQ(U16(details, 10 + 4), 0u);  // its age
  EXPECT_EQ(details[7], 1);
}

TEST(ScenarioTest, LimitWarningNeedsAnUpperLimitItsReadingCanLieAbove) {
  const std::string head =
      "[base]\nserial = 9A0001\n[group]\nname = G\n[unit]\ngroup = G\nname = U\n"
      "serial = B80001\nlimit_warning_after = 1\n";
  const struct {
    const char *limits;
    const char *error;  // empty: accepted
  } cases[] = {
      {"", "limit_warning_after needs an upper limit 1 (limits) on unit U"},
      {"limits = 0, 61439, 0, 0\n",
       "limit_warning_after needs an upper limit 1 below 0xEFFF on unit U"},
      {"limits = 0, 65535, 0, 0\n",
       "limit_warning_after needs an upper limit 1 below 0xEFFF on unit U"},
      {"limits = 0, 61438, 0, 0\n", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limits);
    Scenario s;
    std::string error;
    // A case is expected to parse exactly when its error text is empty, and the error string must
    // then match that text.
    EXPECT_EQ(ParseScenario(head + c.limits, s, error), *c.error == 0);
    EXPECT_EQ(error, c.error);
    if (*c.error != 0) continue;
    // The warning reading lies above the limit.
    RemoteUnit &u = s.bases[0].units[0];
    // Two counted basic answers are enough to pass limit_warning_after = 1, so the unit's current
    // value must then lie above its upper limit.
    CountBasicAnswer(u);
    CountBasicAnswer(u);
    EXPECT_GT(u.current[0], u.limits[1]);
  }
}

TEST(ScenarioTest, ReadsTheSampleAndReportsBadLines) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(LoadScenario(QZ_SAMPLE_SCENARIO, s, error)) << error;
  ASSERT_EQ(s.bases.size(), 2u);
  // The base model is taken from the serial through ModelCodeOf.
  EXPECT_EQ(ModelCodeOf(s.bases[0].serial), kModelQz800C);
  EXPECT_TRUE(s.bases[1].relay);
  EXPECT_EQ(s.bases[0].units.size(), 4u);
  EXPECT_EQ(s.bases[0].units[1].current[0], 0x2400);

  const struct {
    const char *text;
    const char *error;
  } bad[] = {
      {"[group]\nname = X\n", "line 1: [group] before any [base]"},
      {"[base]\nserial = 9A0001\ncolour = red\n", "line 3: unknown key colour"},
      {"[base]\nserial = 9A0001\n[group]\nid = 0102\n", "line 4: bad value for id: 0102"},
      {"[base]\nserial = 9A0001\n[fault]\ncommand = RRUST\naction = status\nvalue = 42\n",
       "line 6: status needs the form AAAA,BBBB"},
      {"[base]\nrole = base\n", "a [base] without serial"},
  };
  for (const auto &b : bad) {
    EXPECT_FALSE(ParseScenario(b.text, s, error));
    EXPECT_EQ(error, b.error);
  }
  // A [fault] section becomes a Fault on its base, with value mapped to delayMs and after carried
  // across.
  ASSERT_TRUE(
      ParseScenario("[base]\nserial = 9A0001\n[fault]\ncommand = EWSUC\naction = delay\n"
                    "value = 50\nafter = 2\n",
                    s, error))
      << error;
  ASSERT_EQ(s.bases[0].faults.size(), 1u);
  EXPECT_EQ(s.bases[0].faults[0].action, FaultAction::kDelay);
  EXPECT_EQ(s.bases[0].faults[0].delayMs, 50);
  EXPECT_EQ(s.bases[0].faults[0].after, 2);
}

// Every model's record header carries the machine code that the downloads choose their writers
// by, on both numbers of a two-number unit.
TEST(ScenarioModelTest, HeaderByte62IsTheMachineCodeOfTheModel) {
  const struct {
    const char *model;
    std::uint32_t serial;
    int block;
    int machineCode;
    std::array<std::uint8_t, 2> kinds;  // as recorded on that number
  } cases[] = {
      {"QZ-821", 0x00B80001, 0, 0x5C, {13, 0}},   {"QZ-822", 0x00BA0001, 0, 0x5D, {13, 0}},
      {"QZ-826", 0x00BC0001, 0, 0x5E, {13, 208}}, {"QZ-831", 0x00C60001, 0, 0x55, {13, 208}},
      {"QZ-852", 0x00C00001, 0, 0x57, {73, 85}},  {"QZ-852 second", 0x00C00001, 1, 0x57, {13, 208}},
      {"QZ-857", 0x00C40001, 0, 0x56, {66, 0}},   {"QZ-857 second", 0x00C40001, 1, 0x56, {13, 208}},
      {"QZ-828", 0x00C20001, 0, 0x61, {77, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.model);
    Scenario s;
    std::string error;
    const std::string text =
        "[base]\nserial = 009A0001\n[group]\nname = G\n[unit]\ngroup = G\n"
        "serial = " +
        Hex8(c.serial) + "\nrecords = 3\n";
    ASSERT_TRUE(ParseScenario(text, s, error)) << error;
    const RemoteUnit &u = s.bases[0].units[0];
    // With no kinds given in the text, the unit takes its model's default kinds for the chosen
    // number.
    EXPECT_EQ(c.block == 0 ? u.kinds : u.kinds2, c.kinds);  // the model's own kinds
    Bytes header, data;
    // The remaining arguments to PrepareDownload are passed as they stand. The test checks only
    // byte 62 and the two kind bytes of the header.
    PrepareDownload(u, "G", c.block, -1, 0, 1'700'000'000, header, data);
    ASSERT_GE(header.size(), kRecordHeaderSize);
    EXPECT_EQ(header[62], c.machineCode);
    EXPECT_EQ(header[42], c.kinds[0]);
    EXPECT_EQ(header[43], c.kinds[1]);
  }
}

TEST(ScenarioModelTest, KindsThatContradictTheModelAreRefusedNamingTheUnit) {
  const std::string head = "[base]\nserial = 009A0001\n[group]\nname = G\n[unit]\ngroup = G\n";
  const struct {
    const char *text;
    const char *message;
  } bad[] = {
      {"serial = 00B80001\nname = ROOM1\nkinds = 13, 208\n",
       "unit 00B80001 (ROOM1) is a QZ-821: kinds 13, 208"},
      {"serial = 00BC0002\nkinds = 13, 0\n", "unit 00BC0002 is a QZ-826: kinds 13, 0"},
      {"serial = 00C00003\nname = LIGHT\nkinds = 13, 208\n", "(LIGHT) is a QZ-852: kinds 13, 208"},
      {"serial = 00C00003\nkinds2 = 73, 85\n", "is a QZ-852: kinds2 73, 85"},
      {"serial = 00C40004\nkinds = 66, 208\n", "is a QZ-857: kinds 66, 208"},
      {"serial = 00C20005\nkinds = 66, 0\n", "is a QZ-828: kinds 66, 0"},
      {"serial = 00B80006\nkinds2 = 13, 208\n", "is a QZ-821: kinds2 13, 208"},
      {"serial = 12345678\n", "unit 12345678: model code 0x1A"},
  };
  for (const auto &b : bad) {
    SCOPED_TRACE(b.text);
    Scenario s;
    std::string error;
    EXPECT_FALSE(ParseScenario(head + b.text, s, error));
    EXPECT_NE(error.find(b.message), std::string::npos) << error;
  }
  Scenario ok;
  std::string error;
  // A QZ-831 accepts kinds 13, 209, which shows that only kinds contradicting the model are
  // refused.
  EXPECT_TRUE(ParseScenario(head + "serial = 00C60001\nkinds = 13, 209\n", ok, error)) << error;

  // A simulator started in-process with such a unit refuses to start.
  ok.bases[0].units[0].serial = 0x00B80001;  // a QZ-821 with two channels
  ok.bases[0].units[0].name = "ROOM1";
  Simulator sim(ok);
  TempFolder folder;
  EXPECT_FALSE(sim.Start(folder.path(), &error));
  EXPECT_NE(error.find("unit 00B80001 (ROOM1) is a QZ-821"), std::string::npos) << error;
}

// A second simulator on a folder another one serves is refused and leaves the first one's
// sockets alone, also when it ends; once the first has stopped the folder can be served again.
TEST_F(SimulatorTest, ASecondSimulatorOnTheSameFolderIsRefused) {
  Bytes reply;
  ASSERT_GT(Exchange(kBase, "RRUST", {}, reply), 0);
  // This is the USB socket path the running simulator made for the first base. It must outlive the
  // refused second simulator.
  const std::string socket = UsbDevicePath(folder_.path(), kBase);
  {
    Simulator second(Sample());
    std::string error;
    EXPECT_FALSE(second.Start(folder_.path(), &error));
    // The refusal names the folder and the process that serves it, which is this test process.
    EXPECT_NE(error.find(folder_.path() + " is served by a running simulator (process " +
                         std::to_string(::getpid()) + ")"),
              std::string::npos)
        << error;
  }
  struct stat st {};
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0) << socket;
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_GT(Exchange(kBase, "RRUST", {}, reply), 0);

  sim_.Stop();
  // Stopping the simulator removes its socket, and a new simulator can then serve the same folder.
  EXPECT_NE(::lstat(socket.c_str(), &st), 0);
  Simulator next(Sample());
  std::string error;
  ASSERT_TRUE(next.Start(folder_.path(), &error)) << error;
  EXPECT_GT(Exchange(kBase, "RRUST", {}, reply), 0);
}

TEST(ScenarioModelTest, TheSampleNetworkAgreesWithItsModels) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(LoadScenario(QZ_SAMPLE_SCENARIO, s, error)) << error;
  const RemoteUnit &room = s.bases[0].units[0];
  ASSERT_EQ(room.name, "ROOM1");
  EXPECT_EQ(ModelCodeOf(room.serial), kModelQz821);  // a QZ-821: one temperature channel
  // The sample's ROOM1 must keep the QZ-821 kinds 13, 0, which matches what the earlier tests
  // expect of its records.
  EXPECT_EQ(room.kinds, (std::array<std::uint8_t, 2>{13, 0}));
}

TEST(WireTest, ItemTextsAndReplyFrameKinds) {
  // Printable values stay as text. Other values are written as '#' followed by hex, which the
  // parser reads in either case and rejects on a non-hex digit.
  EXPECT_EQ(ItemValueText(T("0002,0000")), "0002,0000");
  EXPECT_EQ(ItemValueText(Bytes{0, 1}), "#0001");
  Bytes b;
  EXPECT_TRUE(ParseItemValueText("#0A0b", b));
  EXPECT_EQ(b, (Bytes{0x0A, 0x0B}));
  EXPECT_FALSE(ParseItemValueText("#0G", b));
  const Bytes payload = T("A:");
  // Kind '1' uses a one-byte length and a one-byte sum: 'A' (0x41) plus ':' (0x3A) gives 0x7B.
  EXPECT_EQ(BuildReplyFrame('1', payload), (Bytes{'T', '1', 2, 'A', ':', 0x7B}));
  // Kind '4' widens the length and the sum to four bytes each, and kind 'E' has the wide length
  // but no sum at all.
  EXPECT_EQ(BuildReplyFrame('4', payload), (Bytes{'T', '4', 2, 0, 0, 0, 'A', ':', 0x7B, 0, 0, 0}));
  EXPECT_EQ(BuildReplyFrame('E', payload), (Bytes{'T', 'E', 2, 0, 0, 0, 'A', ':'}));
}

TEST(WireTest, LongPayloadOfTheShortKindIsFramedWhole) {
  // 300 bytes: "A:" and an item of 294 value bytes.
  const Bytes payload = EncodePayload("A", {{"D", Bytes(294, 0x11)}});
  ASSERT_EQ(payload.size(), 300u);
  // A kind-'1' payload longer than 255 bytes cannot fit a one-byte length. It is sent as kind '2'
  // with a 16-bit length and sum, 2 + 2 + 300 + 2 = 306 bytes, with the sum at offset 304.
  const Bytes frame = BuildReplyFrame('1', payload);
  ASSERT_EQ(frame.size(), 2u + 2u + 300u + 2u);
  EXPECT_EQ(frame[1], '2');
  EXPECT_EQ(U16(frame, 2), 300u);
  std::uint32_t sum = 0;
  for (std::uint8_t b : payload) sum += b;
  EXPECT_EQ(U16(frame, 304), sum & 0xFFFF);
  Bytes checked;
  EXPECT_EQ(CheckReplyFrame(frame, checked), 0);
  EXPECT_EQ(checked, payload);
  // 255 bytes still fit the short kind.
  const Bytes fits = EncodePayload("A", {{"D", Bytes(249, 0x11)}});
  ASSERT_EQ(fits.size(), 255u);
  // At exactly 255 bytes the payload still fits the one-byte length, so the frame keeps kind '1'.
  EXPECT_EQ(BuildReplyFrame('1', fits)[1], '1');
  EXPECT_EQ(CheckReplyFrame(BuildReplyFrame('1', fits), checked), 0);
}

}  // namespace
}  // namespace qz::sim
