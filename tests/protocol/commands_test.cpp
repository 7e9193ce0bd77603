/*
 * Checks the protocol command objects: the T2 frames their requests produce, how CheckStatus takes
 * in a reply's STATUS and items, and what RepeatPause and More report afterwards. It also covers
 * cloning, the settings getters, and the record times derived from a 64-byte record header.
 * Requests and replies are value-parameterized tables, and each case makes a fresh command through
 * its factory, sets only the fields it needs, and runs one build or one CheckStatus. Tests whose
 * result depends on the present time install a TestClock through ScopedClock first.
 */
#include "protocol/commands.h"

#include "common/clock.h"
#include "protocol/cmdworker.h"
#include "protocol/recordheader.h"
#include "tests/common/le_fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

namespace qz {
namespace {

// Copies the text byte for byte, so embedded zero bytes such as those in kId and the relay strings
// survive.
Bytes B(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// key "=" 16-bit length value
std::string Item(const std::string &key, const std::string &value) {
  std::string s = key + "=";
  // Length goes low byte first: a 300-byte value gives 0x2C then 0x01, and every value used here
  // fits in 16 bits.
  s.push_back(static_cast<char>(value.size() & 0xFF));
  s.push_back(static_cast<char>(value.size() >> 8));
  return s + value;
}

// T2 request frame around a payload, built independently of the code under test.
Bytes Frame(const std::string &payload) {
  // The frame opens with 'T', '2' and the payload length low byte first; for "RRUST:" that is 0x06
  // 0x00.
  Bytes f{'T', '2', static_cast<std::uint8_t>(payload.size() & 0xFF),
          static_cast<std::uint8_t>(payload.size() >> 8)};
  // The checksum is the plain sum of the payload bytes; iterating as unsigned char keeps bytes
  // above 0x7F positive.
  unsigned sum = 0;
  for (unsigned char c : payload) {
    f.push_back(c);
    sum += c;
  }
  // Stored low byte first: "RRUST:" sums to 0x1DA, giving 0xDA 0x01 as RrustFrameBytes expects.
  f.push_back(sum & 0xFF);
  f.push_back((sum >> 8) & 0xFF);
  return f;
}

// Eight bytes, the same length as the all-zero ID a fresh EWSUC carries, so the ID items differ
// only in content.
const std::string kId("\x11\x22\x33\x44\x55\x66\x77\x88", 8);

// A radio command for the unit with remote number 5 behind relay 2 (which hangs on the base
// unit), group byte 1.
template <class T>
void Address(T &cmd) {
  cmd.ch = 1;
  cmd.id = B(kId);
  // A two-byte relay path, unlike the single zero byte of a fresh command; requests send it
  // verbatim as the RELAY item.
  cmd.relay = Bytes{0, 2};
  cmd.num = 5;
}

// ---------------------------------------------------------------------------------------------
// Requests

struct RequestCase {
  const char *label;
  // Builds a new command on each run so no case sees state left by another.
  std::function<CmdPtr()> make;
  // Cast to CmdPhase unchanged, so cases can also pass phase values the command refuses.
  int phase;
  bool finish;  // BuildFinishRequest instead of BuildRequest
  // Zero for success; for any other value the output is not compared.
  int result;
  std::string payload;  // framed payload expected when result is 0 (empty: empty output)
};

// Lets gtest print a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const RequestCase &c, std::ostream *os) {
  *os << c.label;
}

class RequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestTest, BuildsExactFrame) {
  const RequestCase &c = GetParam();
  CmdPtr cmd = c.make();
  // Seeded with a stray byte: a passing case proves the builder replaces the buffer rather than
  // appending, and the empty-payload cases prove it clears it.
  Bytes out{0xEE};
  const int r = c.finish ? cmd->BuildFinishRequest(static_cast<CmdPhase>(c.phase), out)
                         : cmd->BuildRequest(static_cast<CmdPhase>(c.phase), out);
  ASSERT_EQ(r, c.result);
  if (r != 0) return;
  if (c.payload.empty()) {
    EXPECT_TRUE(out.empty());
  } else {
    EXPECT_EQ(out, Frame(c.payload));
  }
}

// Address items of a first EWSUC request; like every expected payload here, items appear in
// ascending key order.
const std::string kEwsucAddr =
    Item("CH", "1") + Item("ID", kId) + Item("MODE", "2") + Item("NUM", "5");

// Phase numbers are passed raw. Phases 3 and 7 build the first and repeated requests; at phase 15
// EWRSC still builds a request while EISUC's BuildRequest refuses it with 1, as happens for phases
// 4 and 8 on the commands tried there. The finish builder at 15 sends nothing for EISUC and EWRSC.
INSTANTIATE_TEST_SUITE_P(
    Commands, RequestTest,
    ::testing::Values(
        RequestCase{"RRUST", [] { return MakeRRUST(0x12345678, 0); }, 3, false, 0, "RRUST:"},
        RequestCase{"EISER", [] { return MakeEISER(1, 2); }, 3, false, 0, "EISER:"},
        RequestCase{"EISET empty", [] { return MakeEISET(1, 0); }, 3, false, 0, "EISET:"},
        RequestCase{"EISET ACT",
                    [] {
                      // SetActOne adds ACT=1 to paramMap, and the EISET request then carries it
                      // after the keyword.
                      auto c = MakeEISET(1, 0);
                      SetActOne(c.get());
                      return c;
                    },
                    3, false, 0, "EISET:" + Item("ACT", "1")},
        RequestCase{"EISUC first",
                    [] {
                      // The first EISUC request sends MODE and RANGE as decimal text.
                      auto c = MakeEISUC(1, 0);
                      c->mode = 2;
                      c->range = 100;
                      return c;
                    },
                    3, false, 0, "EISUC:" + Item("MODE", "2") + Item("RANGE", "100")},
        RequestCase{"EISUC repeat",
                    [] {
                      // Same fields as above, but the phase-7 request ignores them and sends MODE
                      // 9 alone.
                      auto c = MakeEISUC(1, 0);
                      c->mode = 2;
                      c->range = 100;
                      return c;
                    },
                    7, false, 0, "EISUC:" + Item("MODE", "9")},
        RequestCase{"EISUC phase 15", [] { return MakeEISUC(1, 0); }, 15, false, 1, ""},
        RequestCase{"EISUC phase 4", [] { return MakeEISUC(1, 0); }, 4, false, 1, ""},
        RequestCase{"EISUC finish", [] { return MakeEISUC(1, 0); }, 15, true, 0, ""},
        RequestCase{"EWSUC first",
                    [] {
                      // ACT 0 plus the address; RANGE 0 is still sent, whereas MAX and NUM are
                      // left out while they hold their default of -1.
                      auto c = MakeEWSUC(1, 0);
                      Address(*c);
                      c->mode = 2;
                      c->range = 0;
                      return c;
                    },
                    3, false, 0,
                    "EWSUC:" + Item("ACT", "0") + kEwsucAddr + Item("RANGE", "0") +
                        Item("RELAY", std::string("\x00\x02", 2))},
        RequestCase{"EWSUC first ACT 1 with MAX",
                    [] {
                      // With firstAct 1 the first request sends ACT 1 and MAX, and leaves out MODE
                      // and RANGE even though mode is set.
                      auto c = MakeEWSUC(1, 0);
                      Address(*c);
                      c->firstAct = 1;
                      c->max = 3;
                      c->mode = 2;
                      return c;
                    },
                    3, false, 0,
                    "EWSUC:" + Item("ACT", "1") + Item("CH", "1") + Item("ID", kId) +
                        Item("MAX", "3") + Item("NUM", "5") +
                        Item("RELAY", std::string("\x00\x02", 2))},
        RequestCase{"EWSUC repeat",
                    [] {
                      // The phase-7 request sends ACT 1 with the address only; mode is not sent.
                      auto c = MakeEWSUC(1, 0);
                      Address(*c);
                      c->mode = 2;
                      return c;
                    },
                    7, false, 0,
                    "EWSUC:" + Item("ACT", "1") + Item("CH", "1") + Item("ID", kId) +
                        Item("NUM", "5") + Item("RELAY", std::string("\x00\x02", 2))},
        RequestCase{"EWSUC defaults",
                    [] { return MakeEWSUC(1, 0); }, 7, false, 0,
                    "EWSUC:" + Item("ACT", "1") + Item("CH", "0") +
                        Item("ID", std::string(8, '\0')) + Item("RELAY", std::string(1, '\0'))},
        RequestCase{"EWSUC phase 4", [] { return MakeEWSUC(1, 0); }, 4, false, 1, ""},
        RequestCase{"EWSUC finish after reply",
                    [] {
                      // The finish request sends ACT 2 followed by whatever paramMap holds, here
                      // the items a reply left behind.
                      auto c = MakeEWSUC(1, 0);
                      c->paramMap = {{"STATUS", B("0004,0000")}, {"DATA", B("xy")}};
                      return c;
                    },
                    15, true, 0,
                    "EWSUC:" + Item("ACT", "2") + Item("DATA", "xy") +
                        Item("STATUS", "0004,0000")},
        RequestCase{"EWRSC first",
                    [] {
                      // The first EWRSC request adds FORMAT to ACT 0 and the address.
                      auto c = MakeEWRSC(1, 0);
                      Address(*c);
                      c->format = 1;
                      return c;
                    },
                    3, false, 0,
                    "EWRSC:" + Item("ACT", "0") + Item("CH", "1") + Item("FORMAT", "1") +
                        Item("ID", kId) + Item("NUM", "5") +
                        Item("RELAY", std::string("\x00\x02", 2))},
        RequestCase{"EWRSC repeat",
                    [] {
                      // The repeated request sends ACT 1 and the address; FORMAT is not sent
                      // again.
                      auto c = MakeEWRSC(1, 0);
                      Address(*c);
                      c->format = 3;
                      return c;
                    },
                    7, false, 0,
                    "EWRSC:" + Item("ACT", "1") + Item("CH", "1") + Item("ID", kId) +
                        Item("NUM", "5") + Item("RELAY", std::string("\x00\x02", 2))},
        RequestCase{"EWRSC phase 15",
                    [] {
                      // At phase 15 EWRSC builds an ACT 2 request; only num is set, so CH, ID and
                      // RELAY carry their defaults.
                      auto c = MakeEWRSC(1, 0);
                      c->num = 9;
                      return c;
                    },
                    15, false, 0,
                    "EWRSC:" + Item("ACT", "2") + Item("CH", "0") +
                        Item("ID", std::string(8, '\0')) + Item("NUM", "9") +
                        Item("RELAY", std::string(1, '\0'))},
        RequestCase{"EWRSC finish sends nothing", [] { return MakeEWRSC(1, 0); }, 15, true, 0,
                    ""},
        RequestCase{"EWRSC phase 8", [] { return MakeEWRSC(1, 0); }, 8, false, 1, ""}),
    [](const auto &info) {
      // Test names may hold only letters, digits and underscores, so "EWSUC first ACT 1 with MAX"
      // becomes EWSUC_first_ACT_1_with_MAX.
      std::string n = info.param.label;
      for (char &ch : n) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(Requests, RrustFrameBytes) {
  Bytes out;
  ASSERT_EQ(MakeRRUST(0, 0)->BuildRequest(kPhaseSend, out), 0);
  // Pins the exact bytes without Frame: 'T2', length 6, "RRUST:", then the checksum 0x01DA low
  // byte first.
  EXPECT_EQ(out, (Bytes{0x54, 0x32, 0x06, 0x00, 'R', 'R', 'U', 'S', 'T', ':', 0xDA, 0x01}));
}

TEST(Requests, SettingsRecordSendsKeywordAlone) {
  Bytes out;
  ASSERT_EQ(MakeRUINF(0, 0)->BuildRequest(kPhaseSend, out), 0);
  // "RUINF:" in hex; its bytes sum to 0x1BE, hence 0xBE 0x01 at the end.
  EXPECT_EQ(out, (Bytes{0x54, 0x32, 0x06, 0x00, 0x52, 0x55, 0x49, 0x4E, 0x46, 0x3A, 0xBE, 0x01}));
}

TEST(Requests, RequestItemsStayInParamMap) {
  auto c = MakeEWSUC(1, 0);
  Address(*c);
  c->mode = 1;
  c->range = 7;
  // A stale item the build must discard: afterwards paramMap holds exactly the items that were
  // sent.
  c->paramMap["OLD"] = B("x");
  Bytes out;
  ASSERT_EQ(c->BuildRequest(kPhaseSend, out), 0);
  EXPECT_EQ(c->paramMap, (ItemMap{{"ACT", B("0")},
                                  {"CH", B("1")},
                                  {"ID", B(kId)},
                                  {"MODE", B("1")},
                                  {"NUM", B("5")},
                                  {"RANGE", B("7")},
                                  {"RELAY", Bytes{0, 2}}}));
}

TEST(Requests, NegativeNumbersAreSentAsText) {
  auto c = MakeEISUC(1, 0);
  c->mode = -3;
  Bytes out;
  ASSERT_EQ(c->BuildRequest(kPhaseSend, out), 0);
  // mode -3 is sent as the text "-3", and RANGE 0 is still sent beside it.
  EXPECT_EQ(out, Frame("EISUC:" + Item("MODE", "-3") + Item("RANGE", "0")));
}

// ---------------------------------------------------------------------------------------------
// Replies: CheckStatus, RepeatPause, More

// A readings size table for the tests: kind 13 two bytes, kind 66 four bytes, others none.
int TestReadingSize(int kind) {
  // A record's size is the sum of the sizes of the header's two kinds, so the default header (13
  // and 0) gives 2-byte records.
  switch (kind) {
    case 13:
      return 2;
    case 66:
      return 4;
    default:
      return 0;
  }
}

std::uint32_t SerialOfModel(int model) {
  // Model 92 gives 92 << 17 = 12058624, written at offset 36; the model-dependent time tests rely
  // on the code reading the model back from it.
  return static_cast<std::uint32_t>(model) << 17;
}

// Defaults describe a 60-second log of kind 13 whose oldest record is at 1'700'000'000, with no
// memory in use.
struct HeaderSpec {
  int interval = 60;
  std::int64_t oldest = 1'700'000'000;
  // Every full-memory case sets this to 0.
  int byte11 = 1;
  // Subtracted from the present or reply time when memory is full or the oldest time is 0.
  std::uint32_t secondsBack = 0;
  // FirstDataReply keeps this equal to SIZE minus 64.
  int transfer = 0;
  // Bytes of records in memory, divided by the record size to count records: 200 / 2 = 100.
  int memory = 0;
  int model = 92;
  int kind1 = 13;
  int kind2 = 0;
  // Only the model-97 test sets it, where it moves the newest time one interval later.
  int byte62 = 0;
};

// Unset bytes stay zero; multi-byte fields are written with the Put helpers at the offsets the
// code under test reads.
Bytes Header(const HeaderSpec &s) {
  Bytes h(64, 0);
  Put16(h, 0, s.interval);
  Put64(h, 2, s.oldest);
  h[11] = s.byte11;
  Put32(h, 12, s.secondsBack);
  Put16(h, 30, s.transfer);
  Put16(h, 32, s.memory);
  Put32(h, 36, SerialOfModel(s.model));
  h[42] = s.kind1;
  h[43] = s.kind2;
  h[62] = s.byte62;
  return h;
}

std::string Str(const Bytes &b) {
  return std::string(b.begin(), b.end());
}

struct ReplyCase {
  const char *label;
  std::function<CmdPtr()> make;  // the command as it stands before the reply
  // Raw CmdPhase value handed to CheckStatus.
  int phase;
  // Both status parts go into the STATUS item as "%04d,%04d" and into statusA and statusB.
  int statusA;
  int statusB;
  ItemMap extra;  // reply items besides STATUS
  int result;
  bool replaced;  // paramMap replaced by the reply's items
  // Expected RepeatPause after the reply.
  int pause;
  // Expected More after the reply.
  bool more;
};

void PrintTo(const ReplyCase &c, std::ostream *os) {
  *os << c.label;
}

class ReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTest, StatusPauseAndMore) {
  const ReplyCase &c = GetParam();
  CmdPtr cmd = c.make();
  // A marker map: afterwards paramMap is either still this or a copy of replyMap, so the two
  // outcomes can't be confused.
  cmd->paramMap = {{"REQ", B("1")}};
  const ItemMap before = cmd->paramMap;
  cmd->replyMap = c.extra;
  char status[16];
  // Four-digit fields: statusA 4 and statusB 21 give "0004,0021".
  std::snprintf(status, sizeof status, "%04d,%04d", c.statusA, c.statusB);
  cmd->replyMap["STATUS"] = B(status);
  // The status is supplied both as the STATUS item and as the fields, so the case holds whichever
  // one the command reads.
  cmd->statusA = c.statusA;
  cmd->statusB = c.statusB;

  EXPECT_EQ(cmd->CheckStatus(static_cast<CmdPhase>(c.phase)), c.result);
  EXPECT_EQ(cmd->paramMap, c.replaced ? cmd->replyMap : before);
  EXPECT_EQ(cmd->RepeatPause(), c.pause);
  EXPECT_EQ(cmd->More(), c.more);
}

// A fresh EISUC using the test size table, so record counts follow TestReadingSize.
std::shared_ptr<CmdEISUC> Eisuc() {
  auto c = MakeEISUC(1, 0);
  c->readingSize = TestReadingSize;
  return c;
}

// An EISUC whose first reply announced 10 bytes and which holds 6 of them.
std::shared_ptr<CmdEISUC> EisucMidway() {
  // In the table a 2-byte piece leaves it at 8 of 10 with More true, a 4-byte piece reaches 10 and
  // More turns false, and a rejected piece keeps More true.
  auto c = Eisuc();
  c->header = Header({});
  c->expectedDataBytes = 10;
  c->data = B("abcdef");
  return c;
}

std::shared_ptr<CmdEWSUC> Ewsuc() {
  auto c = MakeEWSUC(1, 0);
  c->readingSize = TestReadingSize;
  return c;
}

// The same midway state for the radio command; with a header already held, a busy reply pauses 1
// instead of 1000.
std::shared_ptr<CmdEWSUC> EwsucMidway() {
  auto c = Ewsuc();
  c->header = Header({});
  c->expectedDataBytes = 10;
  c->data = B("abcdef");
  return c;
}

// First data reply: 64 header bytes then `n` data bytes, of which the transfer brings `total`.
ItemMap FirstDataReply(int n, int total) {
  // SIZE counts the 64 header bytes too: FirstDataReply(6, 10) gives SIZE "74" and 70 DATA bytes,
  // leaving 4 still to come.
  HeaderSpec s;
  s.transfer = total;
  Bytes d = Header(s);
  for (int i = 0; i < n; ++i) d.push_back(static_cast<std::uint8_t>(i));
  return {{"DATA", d}, {"SIZE", B(std::to_string(64 + total))}};
}

// Across the table, accepted replies (result 0) replace paramMap and rejected ones (4) keep it.
// EISUC pauses 1, EWSUC pauses 1000 until it holds a header and 1 afterwards, EWRSC pauses 500,
// and the RRUST, EISER and EISET cases pause 0. On EWSUC at phase 10, status 4,1 is busy: result
// 0, paramMap kept, More true. A first data reply that is too short or whose SIZE doesn't fit
// gives kReplyDataShort.
INSTANTIATE_TEST_SUITE_P(
    Commands, ReplyTest,
    ::testing::Values(
        ReplyCase{"RRUST ok", [] { return MakeRRUST(1, 0); }, 6, 5, 0, {}, 0, true, 0, false},
        ReplyCase{
            "RRUST rejected", [] { return MakeRRUST(1, 0); }, 6, 5, 1, {}, 4, false, 0, false},
        ReplyCase{"EISER ok",
                  [] { return MakeEISER(1, 0); },
                  6,
                  5,
                  0,
                  {{"SER", B("1")}},
                  0,
                  true,
                  0,
                  false},
        ReplyCase{
            "EISET rejected", [] { return MakeEISET(1, 0); }, 6, 2, 3, {}, 4, false, 0, false},
        ReplyCase{"EISUC first",
                  Eisuc,
                  6,
                  5,
                  0,
                  {{"DATA", Header({})}, {"SIZE", B("10")}},
                  0,
                  true,
                  1,
                  true},
        ReplyCase{"EISUC first size 0", Eisuc, 6, 5, 0, {{"DATA", Header({})}}, 0, true, 1, false},
        ReplyCase{
            "EISUC first rejected", Eisuc, 6, 5, 2, {{"DATA", Header({})}}, 4, false, 1, false},
        ReplyCase{"EISUC first short header",
                  Eisuc,
                  6,
                  5,
                  0,
                  {{"DATA", Bytes(63, 0)}, {"SIZE", B("10")}},
                  kReplyDataShort,
                  false,
                  1,
                  false},
        ReplyCase{"EISUC piece", EisucMidway, 10, 5, 0, {{"DATA", B("gh")}}, 0, true, 1, true},
        ReplyCase{
            "EISUC last piece", EisucMidway, 10, 5, 0, {{"DATA", B("ghij")}}, 0, true, 1, false},
        ReplyCase{"EISUC piece rejected",
                  EisucMidway,
                  10,
                  5,
                  1,
                  {{"DATA", B("ghij")}},
                  4,
                  false,
                  1,
                  true},
        ReplyCase{"EWSUC first", Ewsuc, 6, 4, 0, {}, 0, true, 1000, true},
        ReplyCase{"EWSUC first rejected", Ewsuc, 6, 4, 1, {}, 4, false, 1000, true},
        ReplyCase{"EWSUC busy", Ewsuc, 10, 4, 1, {{"DATA", B("zz")}}, 0, false, 1000, true},
        ReplyCase{"EWSUC busy midway", EwsucMidway, 10, 4, 1, {}, 0, false, 1, true},
        ReplyCase{"EWSUC first data", Ewsuc, 10, 4, 0, FirstDataReply(6, 10), 0, true, 1, true},
        ReplyCase{"EWSUC first data complete", Ewsuc, 10, 4, 0, FirstDataReply(10, 10), 0, true, 1,
                  false},
        ReplyCase{"EWSUC first data short",
                  Ewsuc,
                  10,
                  4,
                  0,
                  {{"DATA", Bytes(31, 0)}},
                  kReplyDataShort,
                  false,
                  1000,
                  true},
        ReplyCase{"EWSUC first data header short",
                  Ewsuc,
                  10,
                  4,
                  0,
                  {{"DATA", Header({})}, {"SIZE", B("63")}},
                  kReplyDataShort,
                  false,
                  1000,
                  true},
        ReplyCase{"EWSUC first data size too big",
                  Ewsuc,
                  10,
                  4,
                  0,
                  {{"DATA", Header({})}, {"SIZE", B("65")}},
                  kReplyDataShort,
                  false,
                  1000,
                  true},
        ReplyCase{"EWSUC piece", EwsucMidway, 10, 4, 0, {{"DATA", B("gh")}}, 0, true, 1, true},
        ReplyCase{
            "EWSUC last piece", EwsucMidway, 10, 4, 0, {{"DATA", B("ghij")}}, 0, true, 1, false},
        ReplyCase{"EWSUC piece rejected",
                  EwsucMidway,
                  10,
                  4,
                  2,
                  {{"DATA", B("ghij")}},
                  4,
                  false,
                  1,
                  true},
        ReplyCase{"EWRSC first", [] { return MakeEWRSC(1, 0); }, 6, 4, 0, {}, 0, true, 500, false},
        ReplyCase{
            "EWRSC first busy", [] { return MakeEWRSC(1, 0); }, 6, 4, 1, {}, 4, false, 500, true},
        ReplyCase{
            "EWRSC repeat busy", [] { return MakeEWRSC(1, 0); }, 10, 4, 1, {}, 0, true, 500, true},
        ReplyCase{
            "EWRSC repeat done", [] { return MakeEWRSC(1, 0); }, 10, 4, 0, {}, 0, true, 500, false},
        ReplyCase{"EWRSC repeat other ok status",
                  [] { return MakeEWRSC(1, 0); },
                  10,
                  5,
                  0,
                  {},
                  4,
                  false,
                  500,
                  false},
        ReplyCase{"EWRSC repeat 40021",
                  [] { return MakeEWRSC(1, 0); },
                  10,
                  4,
                  21,
                  {},
                  4,
                  false,
                  500,
                  false}),
    [](const auto &info) {
      // Same label-to-name rule as the request table.
      std::string n = info.param.label;
      for (char &ch : n) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

// Optical download: the first reply holds the header alone and SIZE counts only the data still to
// come, so SIZE 5 means five more bytes.
TEST(Replies, EisucCollectsHeaderAndPieces) {
  auto c = Eisuc();
  Bytes header = Header({});
  c->replyMap = {{"STATUS", B("0005,0000")}, {"DATA", header}, {"SIZE", B("5")}};
  ASSERT_EQ(c->CheckStatus(kPhaseCheck), 0);
  EXPECT_EQ(c->header, header);
  EXPECT_EQ(c->expectedDataBytes, 5);
  EXPECT_TRUE(c->data.empty());
  // Pieces are appended in order: "abc" then "de" give "abcde", the announced 5 bytes, so More
  // turns false.
  c->replyMap = {{"STATUS", B("0005,0000")}, {"DATA", B("abc")}};
  ASSERT_EQ(c->CheckStatus(kPhaseRepeatCheck), 0);
  c->replyMap = {{"STATUS", B("0005,0000")}, {"DATA", B("de")}};
  ASSERT_EQ(c->CheckStatus(kPhaseRepeatCheck), 0);
  EXPECT_EQ(Str(c->data), "abcde");
  EXPECT_FALSE(c->More());
  // A retried attempt starts over.
  EXPECT_EQ(c->Prepare(), 0);
  EXPECT_TRUE(c->header.empty());
  EXPECT_TRUE(c->data.empty());
}

TEST(Replies, EwsucSplitsFirstDataReply) {
  // SIZE 1064 with 1000 data bytes announced: the first 64 bytes are the header.
  auto c = Ewsuc();
  // statusA 4 is set beside the matching STATUS item, as in the reply table.
  c->statusA = 4;
  c->replyMap = {{"STATUS", B("0004,0000")}};
  // This first check takes only the status; the header comes with the next reply.
  ASSERT_EQ(c->CheckStatus(kPhaseCheck), 0);
  ItemMap first = FirstDataReply(200, 1000);
  const Bytes all = first["DATA"];
  first["STATUS"] = B("0004,0000");
  c->replyMap = first;
  // 264 DATA bytes split into a 64-byte header and 200 data bytes; SIZE 1064 minus 64 gives the
  // 1000 expected.
  ASSERT_EQ(c->CheckStatus(kPhaseRepeatCheck), 0);
  EXPECT_EQ(c->header, Bytes(all.begin(), all.begin() + 64));
  EXPECT_EQ(c->data, Bytes(all.begin() + 64, all.end()));
  EXPECT_EQ(c->expectedDataBytes, 1000);
  EXPECT_EQ(c->RepeatPause(), 1);
  EXPECT_TRUE(c->More());
  // 800 more bytes make 200 + 800 = 1000, so the download is complete.
  c->replyMap = {{"STATUS", B("0004,0000")}, {"DATA", Bytes(800, 7)}};
  ASSERT_EQ(c->CheckStatus(kPhaseRepeatCheck), 0);
  EXPECT_EQ(c->data.size(), 1000u);
  EXPECT_FALSE(c->More());
}

TEST(Replies, EwsucFinishRequestCarriesLastAcceptedReply) {
  auto c = Ewsuc();
  c->statusA = 4;
  // An accepted reply replaces paramMap, so its TIME item reaches the finish request.
  c->replyMap = {{"STATUS", B("0004,0000")}, {"TIME", B("12")}};
  ASSERT_EQ(c->CheckStatus(kPhaseCheck), 0);
  Bytes out;
  // ACT 2 followed by the reply's items in key order.
  ASSERT_EQ(c->BuildFinishRequest(kPhaseFinishSend, out), 0);
  EXPECT_EQ(out,
            Frame("EWSUC:" + Item("ACT", "2") + Item("STATUS", "0004,0000") + Item("TIME", "12")));
}

TEST(Commands, TimeoutsAndReceiveMode) {
  std::vector<CmdPtr> all = {MakeRRUST(1, 0), MakeEISER(1, 0), MakeEISET(1, 0),
                             MakeEISUC(1, 0), MakeEWSUC(1, 0), MakeEWRSC(1, 0)};
  for (const CmdPtr &c : all) {
    for (CmdPhase phase : {kPhaseSend, kPhaseReceive, kPhaseRepeatSend, kPhaseRepeatReceive,
                           kPhaseFinishSend, kPhaseRepeatLimit}) {
      // Every command uses 5 for each listed phase; only EISUC's repeat send gets 10.
      const int expected = (c->Name() == "EISUC" && phase == kPhaseRepeatSend) ? 10 : 5;
      EXPECT_EQ(c->Timeout(phase), expected) << c->Name() << " phase " << phase;
    }
    // Every command reports receive-only mode 3, and Prepare succeeds on a fresh command.
    EXPECT_EQ(c->ReceiveOnlyMode(), 3) << c->Name();
    EXPECT_EQ(c->Prepare(), 0) << c->Name();
  }
}

TEST(Commands, ConstructorsAndDefaults) {
  // Factory arguments are link then retries.
  auto w = MakeEWSUC(0x1234, 3);
  EXPECT_EQ(w->Name(), "EWSUC");
  EXPECT_EQ(w->link, 0x1234);
  EXPECT_EQ(w->retries, 3);
  EXPECT_EQ(w->firstAct, 0);
  EXPECT_EQ(w->ch, 0);
  EXPECT_EQ(w->id, Bytes(8, 0));
  EXPECT_EQ(w->relay, Bytes(1, 0));
  // num and max start at -1, the value at which requests leave out NUM and MAX.
  EXPECT_EQ(w->num, -1);
  EXPECT_EQ(w->max, -1);
  EXPECT_EQ(w->mode, 0);
  EXPECT_EQ(w->range, 0);
  EXPECT_EQ(w->expectedDataBytes, 0);
  EXPECT_EQ(w->lastRecordTime, 0);
  EXPECT_EQ(w->firstReplyTime, 0);
  EXPECT_TRUE(w->header.empty());

  // The optical command starts with the same mode, range, size and time defaults.
  auto o = MakeEISUC(7, 1);
  EXPECT_EQ(o->mode, 0);
  EXPECT_EQ(o->range, 0);
  EXPECT_EQ(o->expectedDataBytes, 0);
  EXPECT_EQ(o->lastRecordTime, 0);
  EXPECT_EQ(MakeEWRSC(1, 0)->format, 0);
}

// ---------------------------------------------------------------------------------------------
// Clone keeps the class and every field

TEST(Commands, CloneKeepsClassAndFields) {
  // Every factory, including those taking no arguments; the names list must match index for index.
  std::vector<CmdPtr> all = {MakeRRUST(1, 2), MakeEISER(1, 2), MakeEISET(1, 2), MakeEISUC(1, 2),
                             MakeEWSUC(1, 2), MakeEWRSC(1, 2), MakeRUINF(0, 0), MakeRNETP(),
                             MakeRNSRV(),     MakeRWLAN(),     MakeRWARP(),     MakeRCURP(),
                             MakeRSUCP(),     MakeRDTIM(),     MakeEBSTS(0, 0), MakeRSETF(),
                             MakeRGSMP(),     MakeQZ800Prm()};
  const std::vector<std::string> names = {"RRUST", "EISER", "EISET", "EISUC", "EWSUC", "EWRSC",
                                          "RUINF", "RNETP", "RNSRV", "RWLAN", "RWARP", "RCURP",
                                          "RSUCP", "RDTIM", "EBSTS", "RSETF", "RGSMP", "QZ800Prm"};
  // Guards the parallel lists so a missing name fails here rather than reading past the end.
  ASSERT_EQ(all.size(), names.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    CmdPtr c = all[i];
    EXPECT_EQ(c->Name(), names[i]);
    c->paramMap["K"] = B("v");
    c->replyMap["R"] = B("w");
    // Status 4,1 is put on the original; the copy must report kStatusBusy from CombinedStatus.
    c->statusA = 4;
    c->statusB = 1;
    c->request = B("req");
    CmdPtr copy = c->Clone();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), c.get());
    // typeid on the dereferenced pointers compares dynamic types, so a copy sliced to a base class
    // fails.
    EXPECT_EQ(typeid(*copy), typeid(*c)) << names[i];
    EXPECT_EQ(copy->Name(), names[i]);
    EXPECT_EQ(copy->paramMap, c->paramMap);
    EXPECT_EQ(copy->replyMap, c->replyMap);
    EXPECT_EQ(copy->CombinedStatus(), kStatusBusy);
    EXPECT_EQ(copy->request, c->request);
    EXPECT_EQ(copy->link, c->link);
    EXPECT_EQ(copy->retries, c->retries);
    // Writing to the copy must leave the original's map as it was, so the maps are not shared.
    copy->paramMap["K"] = B("changed");
    EXPECT_EQ(c->paramMap["K"], B("v"));
  }
}

TEST(Commands, CloneEwsucCopiesDownloadFields) {
  auto c = Ewsuc();
  Address(*c);
  c->mode = 1;
  c->range = 300;
  c->header = Header({});
  c->data = B("abc");
  c->expectedDataBytes = 77;
  c->firstReplyTime = 99;
  // The typed clone keeps the addressing, download state, reply time and the readingSize function
  // pointer.
  auto copy = CloneEWSUC(c);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), c.get());
  EXPECT_EQ(copy->num, 5);
  EXPECT_EQ(copy->relay, (Bytes{0, 2}));
  EXPECT_EQ(copy->id, B(kId));
  EXPECT_EQ(copy->mode, 1);
  EXPECT_EQ(copy->range, 300);
  EXPECT_EQ(copy->header, c->header);
  EXPECT_EQ(copy->data, c->data);
  EXPECT_EQ(copy->expectedDataBytes, 77);
  EXPECT_EQ(copy->firstReplyTime, 99);
  EXPECT_EQ(copy->readingSize, &TestReadingSize);
  // A null source gives a null clone.
  EXPECT_EQ(CloneEWSUC(nullptr), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Settings record and getters

TEST(Settings, QZ800PrmDefaults) {
  // The settings record starts with twelve items, link 0 and retries 0.
  auto q = MakeQZ800Prm();
  EXPECT_EQ(q->Name(), "QZ800Prm");
  EXPECT_EQ(q->link, 0);
  EXPECT_EQ(q->retries, 0);
  EXPECT_EQ(q->paramMap, (ItemMap{{"MonitorInterval", B("600")},
                                  {"DateTimeFormat", B("")},
                                  {"SendMonitoringFile", B("0")},
                                  {"SaveMonitoringFile", B("0")},
                                  {"MonitoringSaveDir", B("")},
                                  {"SendDownloadFile", B("0")},
                                  {"SaveDownloadFile", B("0")},
                                  {"DownloadSaveDir", B("")},
                                  {"SaveDownloadText", B("0")},
                                  {"DownloadSaveTextDir", B("")},
                                  {"DownloadFormat", B("0")},
                                  {"DownloadDelimiter", B("0")}}));
  // An empty stored value reads back as an empty QString.
  EXPECT_EQ(GetDateTimeFormat(q.get()), QString());
  int interval = 0;
  // GetItemInt parses the decimal text "600" into interval and returns 0 on success.
  EXPECT_EQ(GetItemInt("MonitorInterval", q.get(), interval), 0);
  EXPECT_EQ(interval, 600);
}

// These read-style commands start with no items at all, unlike QZ800Prm.
TEST(Settings, ReadVariantsStartEmpty) {
  std::vector<CmdPtr> all = {MakeRUINF(0, 0), MakeRNETP(), MakeRNSRV(), MakeRWLAN(),
                             MakeRWARP(),     MakeRCURP(), MakeRSUCP(), MakeRDTIM(),
                             MakeEBSTS(0, 0), MakeRSETF(), MakeRGSMP()};
  for (const CmdPtr &c : all) {
    EXPECT_TRUE(c->paramMap.empty()) << c->Name();
    EXPECT_EQ(c->link, 0);
    EXPECT_EQ(c->retries, 0);
  }
}

TEST(Getters, EvtByIndex) {
  auto s = MakeRSUCP();
  // Keys EVT1 to EVT8 hold values; EVT0 and EVT9 sit just outside that range.
  for (int i = 1; i <= 8; ++i) s->paramMap["EVT" + std::to_string(i)] = B("e" + std::to_string(i));
  s->paramMap["EVT0"] = B("zero");
  s->paramMap["EVT9"] = B("nine");
  // Index i reads key EVT(i+1): index 0 gives "e1", index 7 gives "e8".
  for (int i = 0; i < 8; ++i) EXPECT_EQ(GetEVT(s.get(), i), QString("e%1").arg(i + 1));
  // Indexes outside 0 to 7 give an empty string even though EVT9 and EVT0 exist.
  EXPECT_EQ(GetEVT(s.get(), 8), QString());
  EXPECT_EQ(GetEVT(s.get(), -1), QString());
  // A missing key gives an empty string too.
  EXPECT_EQ(GetEVT(MakeRSUCP().get(), 0), QString());
}

TEST(Getters, NamedTextGetters) {
  struct G {
    QString (*get)(const CmdBase *);
    const char *key;
  };
  const G getters[] = {{GetSBJ, "SBJ"},
                       {GetATTACH, "ATTACH"},
                       {GetDIR, "DIR"},
                       {GetFNAME, "FNAME"},
                       {GetNAME, "NAME"},
                       {GetBODY, "BODY"},
                       {GetTO1, "TO1"},
                       {GetTO2, "TO2"},
                       {GetTO3, "TO3"},
                       {GetTO4, "TO4"},
                       {GetFTPSV, "FTPSV"},
                       {GetFTPID, "FTPID"},
                       {GetFTPPW, "FTPPW"},
                       {GetSMTPSV, "SMTPSV"},
                       {GetAUTHID, "AUTHID"},
                       {GetAUTHPW, "AUTHPW"},
                       {GetFROM, "FROM"},
                       {GetPOPSV, "POPSV"},
                       {GetPOPID, "POPID"},
                       {GetPOPPW, "POPPW"},
                       {GetDateTimeFormat, "DateTimeFormat"},
                       {GetMonitoringSaveDir, "MonitoringSaveDir"},
                       {GetDownloadSaveDir, "DownloadSaveDir"},
                       {GetDownloadSaveTextDir, "DownloadSaveTextDir"}};
  // Each getter is checked on a fresh command: empty before any key is set, its own value among
  // all the others, and empty for a null command.
  for (const G &g : getters) {
    auto c = MakeRNSRV();
    EXPECT_EQ(g.get(c.get()), QString()) << g.key;
    // Every other getter's key is present, so a getter reading the wrong key is caught.
    for (const G &other : getters) c->paramMap[other.key] = B(std::string("v-") + other.key);
    EXPECT_EQ(g.get(c.get()), QString("v-") + g.key) << g.key;
    EXPECT_EQ(g.get(nullptr), QString()) << g.key;
  }
}

TEST(Getters, TextStopsAtZeroByte) {
  auto c = MakeRCURP();
  // The text stops at the first zero byte, so trailing zero padding is dropped.
  c->paramMap["DIR"] = Bytes{'u', 'p', 0, 0};
  EXPECT_EQ(GetDIR(c.get()), QString("up"));
}

TEST(Getters, DataBytes) {
  auto c = MakeEWSUC(1, 0);
  EXPECT_TRUE(GetDATA(c.get()).empty());
  // DATA comes back raw, zero bytes and separator characters included, unlike the text getters.
  const Bytes raw{0, 1, 0xFF, '=', ':', 0};
  c->paramMap["DATA"] = raw;
  EXPECT_EQ(GetDATA(c.get()), raw);
  EXPECT_TRUE(GetDATA(nullptr).empty());
}

TEST(Getters, SetActOneAddsItem) {
  auto c = MakeEISET(1, 0);
  c->paramMap["X"] = B("y");
  // Returns 0 and adds ACT=1 beside the existing items without removing them.
  EXPECT_EQ(SetActOne(c.get()), 0);
  EXPECT_EQ(c->paramMap, (ItemMap{{"ACT", B("1")}, {"X", B("y")}}));
}

// ---------------------------------------------------------------------------------------------
// Newest- and first-record times

TEST(RecordTimes, OpticalFullMemoryUsesPresentTime) {
  // Full memory: 32000 bytes with byte 11 cleared on model 92, so the newest record is the present
  // time less secondsBack, 2'000'000'000 - 120.
  HeaderSpec s;
  s.memory = 32000;
  s.byte11 = 0;
  s.secondsBack = 120;
  s.model = 92;
  auto c = Eisuc();
  c->header = Header(s);
  c->ComputeOpticalLastRecordTime(2'000'000'000);
  EXPECT_EQ(c->lastRecordTime, 2'000'000'000 - 120);
}

TEST(RecordTimes, OpticalFullnessDependsOnModel) {
  // Models 96 and 98 are never full over the optical link: the time comes from the count.
  for (int model : {96, 98}) {
    HeaderSpec s;
    s.memory = 32000;
    s.byte11 = 0;
    s.secondsBack = 120;
    s.model = model;
    s.interval = 10;
    auto c = Eisuc();
    c->header = Header(s);
    c->ComputeOpticalLastRecordTime(2'000'000'000);
    // Not full, so 32000 / 2 = 16000 records run from oldest, 10 seconds apart: oldest + 15999 *
    // 10.
    EXPECT_EQ(c->lastRecordTime, s.oldest + (16000 - 1) * 10) << model;
  }
}

TEST(RecordTimes, ZeroOldestTimeUsesPresentTime) {
  HeaderSpec s;
  s.oldest = 0;
  s.secondsBack = 5;
  auto c = Eisuc();
  c->header = Header(s);
  // An oldest time of 0 falls back to the present time: 1000 - 5 = 995.
  c->ComputeOpticalLastRecordTime(1000);
  EXPECT_EQ(c->lastRecordTime, 995);
}

TEST(RecordTimes, Qz828MarkerAddsOneInterval) {
  HeaderSpec s;
  s.model = 97;
  s.memory = 200;  // 100 records of 2 bytes
  s.interval = 60;
  auto plain = Eisuc();
  plain->header = Header(s);
  plain->ComputeOpticalLastRecordTime(0);
  // Model 97 with 100 records gives oldest + 99 * 60.
  EXPECT_EQ(plain->lastRecordTime, s.oldest + 99 * 60);
  // Setting byte 62 moves the newest time one interval later.
  s.byte62 = 0xA5;
  auto marked = Eisuc();
  marked->header = Header(s);
  marked->ComputeOpticalLastRecordTime(0);
  EXPECT_EQ(marked->lastRecordTime, plain->lastRecordTime + 60);
}

TEST(RecordTimes, ZeroSizedKindsCountNoRecords) {
  HeaderSpec s;
  s.kind1 = 0;
  s.kind2 = 0;
  s.memory = 500;
  auto c = Eisuc();
  c->header = Header(s);
  // Both kinds have size 0, so 500 memory bytes count no records and nothing is divided by zero;
  // the newest time stays at oldest.
  c->ComputeOpticalLastRecordTime(0);
  EXPECT_EQ(c->lastRecordTime, s.oldest);
  c->data = Bytes(500, 0);
  // The first record time from 500 data bytes also stays at oldest.
  EXPECT_EQ(c->GetOpticalFirstRecordTime(), s.oldest);
}

TEST(RecordTimes, OpticalFirstRecordTime) {
  auto c = Eisuc();
  c->header = Header({});  // kinds 13 + none: 2 bytes a record, 60 s apart
  c->lastRecordTime = 1'000'000;
  c->data = Bytes(200, 0);
  // 200 bytes make 100 records, so the first is 99 * 60 = 5940 seconds before the newest.
  EXPECT_EQ(c->GetOpticalFirstRecordTime(), 1'000'000 - 5940);
  c->data = Bytes(2, 0);
  // A single record makes the first and newest times equal.
  EXPECT_EQ(c->GetOpticalFirstRecordTime(), 1'000'000);
}

TEST(RecordTimes, OpticalFirstReplyComputesTime) {
  HeaderSpec s;
  s.memory = 32000;
  s.byte11 = 0;
  s.secondsBack = 30;
  auto c = Eisuc();
  // SIZE 0 with a full-memory header: the first reply alone sets the newest time.
  c->replyMap = {{"STATUS", B("0005,0000")}, {"DATA", Header(s)}, {"SIZE", B("0")}};
  TestClock clock(1'700'000'000);
  ScopedClock installed(&clock);
  // The installed clock fixes the present time, so the result is 1'700'000'000 - 30.
  ASSERT_EQ(c->CheckStatus(kPhaseCheck), 0);
  EXPECT_EQ(c->lastRecordTime, 1'700'000'000 - 30);
}

TEST(RecordTimes, RadioCo2FullMemory) {
  HeaderSpec s;
  s.model = 98;
  s.kind1 = 66;
  s.memory = 16000;
  s.byte11 = 0;
  s.secondsBack = 40;
  auto c = Ewsuc();
  c->firstReplyTime = 5000;
  c->header = Header(s);
  c->paramMap = {{"TIME", B("300")}};
  // Model 98 with 4-byte records is full at 16000 bytes: newest = firstReplyTime + TIME -
  // secondsBack = 5000 + 300 - 40.
  c->ComputeRadioLastRecordTime();
  EXPECT_EQ(c->lastRecordTime, 5000 + 300 - 40);

  // The same header with another first kind is not full: the time comes from the count.
  s.kind1 = 13;
  c->header = Header(s);
  c->ComputeRadioLastRecordTime();
  // With 2-byte records the same 16000 bytes hold 8000 records: oldest + 7999 * 60.
  EXPECT_EQ(c->lastRecordTime, s.oldest + (8000 - 1) * 60);
}

TEST(RecordTimes, RadioModel96IsFullAt32000) {
  HeaderSpec s;
  s.model = 96;
  s.memory = 32000;
  s.byte11 = 0;
  s.secondsBack = 10;
  auto c = Ewsuc();
  c->firstReplyTime = 100;
  c->header = Header(s);
  c->ComputeRadioLastRecordTime();  // no TIME item: 0
  // 100 + 0 - 10 = 90.
  EXPECT_EQ(c->lastRecordTime, 90);
}

TEST(RecordTimes, RadioFirstDataReplyComputesTime) {
  auto c = Ewsuc();
  c->replyMap = {{"STATUS", B("0004,0000")}};
  c->statusA = 4;
  ASSERT_EQ(c->CheckStatus(kPhaseCheck), 0);
  // The first check records the present time, so it is overwritten here to make the result
  // independent of the real clock.
  c->firstReplyTime = 10'000;
  HeaderSpec s;
  s.oldest = 0;
  s.secondsBack = 50;
  s.transfer = 4;
  Bytes d = Header(s);
  d.insert(d.end(), {1, 2, 3, 4});
  // 68 bytes: the 64-byte header plus 4 data bytes, matching SIZE 68 and the header's transfer
  // count of 4.
  c->replyMap = {{"STATUS", B("0004,0000")}, {"DATA", d}, {"SIZE", B("68")}, {"TIME", B("7")}};
  ASSERT_EQ(c->CheckStatus(kPhaseRepeatCheck), 0);
  // An oldest time of 0 takes the reply-time path: 10'000 + 7 - 50 = 9957.
  EXPECT_EQ(c->lastRecordTime, 10'000 + 7 - 50);
  // 4 data bytes are 2 records, so the first is one 60-second interval earlier.
  EXPECT_EQ(c->GetRadioFirstRecordTime(), c->lastRecordTime - 60);
}

TEST(RecordTimes, RadioFirstReplyRecordsPresentTime) {
  auto c = Ewsuc();
  c->replyMap = {{"STATUS", B("0004,0001")}};
  c->statusA = 4;
  c->statusB = 1;
  TestClock clock(1'700'000'123);
  ScopedClock installed(&clock);
  // Status 4,1 yields 4, yet the reply time is still taken from the clock.
  EXPECT_EQ(c->CheckStatus(kPhaseCheck), 4);
  EXPECT_EQ(c->firstReplyTime, 1'700'000'123);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Header bytes at their extremes once made the time arithmetic overflow and wrap.
TEST(RecordTimes, ExtremeHeaderBytesGiveUnknownTimes) {
  // Each oldest time is paired with every other header field at its maximum.
  const std::int64_t extremes[] = {INT64_MAX, INT64_MIN, INT64_MAX - 100, -1, kLatestPlausibleTime};
  for (std::int64_t oldest : extremes) {
    SCOPED_TRACE(oldest);
    HeaderSpec s;
    s.oldest = oldest;
    // Together with memory 0xFFFE this puts 32766 intervals of 65535 seconds, 2'147'319'810
    // seconds, between the oldest and newest records.
    s.interval = 0xFFFF;
    s.memory = 0xFFFE;  // 32767 records of 2 bytes
    s.secondsBack = 0xFFFFFFFF;
    auto optical = Eisuc();
    optical->header = Header(s);
    // The result is unknown, reported as 0.
    optical->ComputeOpticalLastRecordTime(2'000'000'000);
    EXPECT_EQ(optical->lastRecordTime, 0);
    // A newest time near the bottom of the range, so subtracting 32766 intervals would pass
    // INT64_MIN.
    optical->lastRecordTime = INT64_MIN + 5;
    optical->data = Bytes(0xFFFE, 0);
    EXPECT_EQ(optical->GetOpticalFirstRecordTime(), 0);

    // The radio twin, through the first data reply as the worker hands it over.
    auto radio = Ewsuc();
    // A reply time near the top of the range, so adding TIME 2147483647 would pass INT64_MAX.
    radio->firstReplyTime = INT64_MAX - 3;
    radio->statusA = 4;
    // Two data bytes after the header, so SIZE 66 is 64 + 2.
    s.transfer = 2;
    Bytes d = Header(s);
    d.insert(d.end(), {1, 2});
    radio->replyMap = {
        {"STATUS", B("0004,0000")}, {"DATA", d}, {"SIZE", B("66")}, {"TIME", B("2147483647")}};
    ASSERT_EQ(radio->CheckStatus(kPhaseRepeatCheck), 0);
    EXPECT_EQ(radio->lastRecordTime, 0);
    EXPECT_EQ(radio->GetRadioFirstRecordTime(), 0);
  }
  // Present time minus a huge seconds-back count lies before 1970: unknown as well.
  HeaderSpec s;
  s.oldest = 0;
  s.secondsBack = 0xFFFFFFFF;
  auto c = Eisuc();
  c->header = Header(s);
  // 1000 - 4'294'967'295 = -4'294'966'295 seconds.
  c->ComputeOpticalLastRecordTime(1000);
  EXPECT_EQ(c->lastRecordTime, 0);
}

}  // namespace
}  // namespace qz
