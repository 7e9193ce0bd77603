/*
 * Pins down the reply framing, payload parsing and status rules, along with the CmdBase record and
 * its item getters. Each frame is 'T', a kind character, a little-endian length and the payload,
 * then a checksum of the payload bytes. Kind 1 uses one-byte length and checksum fields, kind 2
 * two-byte fields and kind 4 four-byte fields; kind E has a four-byte length and no checksum. A
 * payload is a name, then ':', then items written as key, '=', a two-byte little-endian length and
 * the value. ParseReply frames, parses and reads STATUS into statusA and statusB. CheckStatus and
 * Commit then decide whether replyMap replaces paramMap.
 */
#include "protocol/cmdbase.h"

#include "tests/protocol/frames_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

namespace qz {
namespace {

using test::MakeReply;
using test::ToBytes;
using namespace std::string_literals;

// ---- Request frames ----

TEST(BuildRequestFrame, KeywordWithoutItems) {
  // The frame carries only the keyword and ':' as its payload, then the two checksum bytes.
  EXPECT_EQ(BuildRequestFrame("RUINF", {}),
            (Bytes{0x54, 0x32, 0x06, 0x00, 0x52, 0x55, 0x49, 0x4E, 0x46, 0x3A, 0xBE, 0x01}));
}

// NUM goes in before MODE. The expected frame must still list the items in key order, each as key,
// '=', a two-byte length and the value.
TEST(BuildRequestFrame, ItemsInKeyOrderWhateverTheInsertionOrder) {
  ItemMap items;
  items["NUM"] = TextToItemBytes("5");
  items["MODE"] = TextToItemBytes("2");
  EXPECT_EQ(
      BuildRequestFrame("EWSUC", items),
      (Bytes{0x54, 0x32, 0x15, 0x00, 0x45, 0x57, 0x53, 0x55, 0x43, 0x3A, 0x4D, 0x4F, 0x44, 0x45,
             0x3D, 0x01, 0x00, 0x32, 0x4E, 0x55, 0x4D, 0x3D, 0x01, 0x00, 0x35, 0xB9, 0x04}));
}

TEST(BuildRequestFrame, EmptyValueIsKeyEqualsAndZeroLength) {
  // An empty value still writes '=' and a zero length, so each item costs the key length plus
  // three bytes.
  ItemMap items{{"K", {}}};
  // Payload "X:K=" 00 00: sum 0x58 + 0x3A + 0x4B + 0x3D = 0x011A.
  EXPECT_EQ(BuildRequestFrame("X", items),
            (Bytes{'T', '2', 0x06, 0x00, 'X', ':', 'K', '=', 0x00, 0x00, 0x1A, 0x01}));
}

// The expected order only holds if keys compare as unsigned bytes. A key that is a prefix sorts
// first ("A" before "AB"), uppercase sorts before lowercase, and 0xB1 sorts after 'a'.
TEST(BuildRequestFrame, KeysAreOrderedByteWise) {
  ItemMap items;
  items["\xB1"] = {};
  items["a"] = {};
  items["B"] = {};
  items["AB"] = {};
  items["A"] = {};
  const Bytes frame = BuildRequestFrame("K", items);
  std::string keys;
  // The walk starts at byte 6, past the four header bytes and "K:", and stops before the checksum.
  // It skips the two length bytes after each '=', which is only right because every value here is
  // empty.
  for (std::size_t i = 6; i + 2 < frame.size(); ++i) {
    if (frame[i] == '=') {
      keys += '|';
      i += 2;
    } else {
      keys += static_cast<char>(frame[i]);
    }
  }
  EXPECT_EQ(keys, "A|AB|B|a|\xB1|");
}

TEST(BuildRequestFrame, ChecksumKeepsLow16Bits) {
  // 300 bytes of 0xFF take the sum past 16 bits: only the low 16 bits are sent.
  ItemMap items{{"V", Bytes(300, 0xFF)}};
  const Bytes frame = BuildRequestFrame("K", items);
  std::uint32_t sum = 0;
  for (std::size_t i = 4; i + 2 < frame.size(); ++i) sum += frame[i];
  ASSERT_GT(sum, 0xFFFFu);
  // The size is the header (4), "K:" (2), "V=" plus the length (4), the value (300) and the
  // checksum (2).
  EXPECT_EQ(frame.size(), 4 + 2 + 4 + 300 + 2u);
  EXPECT_EQ(frame[frame.size() - 2], sum & 0xFF);
  EXPECT_EQ(frame[frame.size() - 1], (sum >> 8) & 0xFF);
}

// ---- Reply frames ----

struct FrameCase {
  char kind;
  // badSum is the result expected once the checksum is corrupted. For kind E it is 0, because the
  // flipped byte belongs to the payload and the frame is still accepted.
  int badSum;
};

// Lets gtest print a parameter as its kind character in failure messages.
void PrintTo(const FrameCase &c, std::ostream *os) {
  *os << "kind " << c.kind;
}

class ReplyKind : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ReplyKind, GoodFrameGivesItsPayload) {
  const Bytes payload = ToBytes(
      "RUINF:STATUS=\x09\x00"
      "0002,0000"s);
  // out starts non-empty, so the check proves the payload replaces it rather than being appended.
  Bytes out{1, 2, 3};
  EXPECT_EQ(CheckReplyFrame(MakeReply(GetParam().kind, payload), out), kFrameOk);
  EXPECT_EQ(out, payload);
}

TEST_P(ReplyKind, BytesAfterTheFrameAreIgnored) {
  const Bytes payload = ToBytes("AB:");
  Bytes frame = MakeReply(GetParam().kind, payload);
  // The frame ends where its declared length says, so bytes beyond it never reach the payload or
  // the checksum.
  frame.insert(frame.end(), {'x', 0xFF, 0});
  Bytes out;
  EXPECT_EQ(CheckReplyFrame(frame, out), kFrameOk);
  EXPECT_EQ(out, payload);
}

TEST_P(ReplyKind, BadChecksumIsRefused) {
  Bytes frame = MakeReply(GetParam().kind, ToBytes("RUINF:"));
  frame.back() ^= 0x01;  // the checksum, or for kind E the last payload byte
  Bytes out{1};
  EXPECT_EQ(CheckReplyFrame(frame, out), GetParam().badSum);
  if (GetParam().kind == 'E') {
    // ':' is 0x3A, and flipping its low bit gives 0x3B, ';'.
    EXPECT_EQ(out, ToBytes("RUINF;"));  // kind E carries no checksum
  } else {
    EXPECT_TRUE(out.empty());
  }
}

// Every strict prefix, from zero bytes up to one checksum byte short, must be reported as
// truncated rather than as a start, kind or sum error, and the output must be cleared.
TEST_P(ReplyKind, EveryPrefixOfAGoodFrameIsTruncated) {
  const Bytes frame = MakeReply(GetParam().kind, ToBytes("RUINF:STATUS=\x09\x00"
                                                         "0002,0000"s));
  for (std::size_t n = 0; n < frame.size(); ++n) {
    const Bytes prefix(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
    Bytes out{1};
    EXPECT_EQ(CheckReplyFrame(prefix, out), kFrameTruncated) << "prefix of " << n << " bytes";
    EXPECT_TRUE(out.empty());
  }
}

TEST_P(ReplyKind, ParseReplyReadsStatusFromEveryKind) {
  CmdBase cmd(0, "RRUST", 0);
  EXPECT_EQ(cmd.ParseReply(kPhaseReceive, MakeReply(GetParam().kind, ToBytes("RRUST:STATUS=\x09\x00"
                                                                             "0004,0001"s))),
            kFrameOk);
  EXPECT_EQ(cmd.CombinedStatus(), kStatusBusy);
}

// The name generator adds the kind character to each test name, so a failure shows as, for
// example, Kinds/ReplyKind.BadChecksumIsRefused/E.
INSTANTIATE_TEST_SUITE_P(Kinds, ReplyKind,
                         ::testing::Values(FrameCase{'1', kFrameSum8}, FrameCase{'2', kFrameSum16},
                                           FrameCase{'4', kFrameSum32}, FrameCase{'E', 0}),
                         [](const auto &info) { return std::string(1, info.param.kind); });

TEST(CheckReplyFrame, Kind1NeedsTheSumModulo256AndKind2The16BitSum) {
  // Payload bytes summing to 0x1BE: kind 1 stores 0xBE, kind 2 stores BE 01.
  const Bytes payload = ToBytes("RUINF:");
  Bytes out;
  Bytes kind1{'T', '1', 6};
  kind1.insert(kind1.end(), payload.begin(), payload.end());
  kind1.push_back(0xBE);
  EXPECT_EQ(CheckReplyFrame(kind1, out), kFrameOk);
  EXPECT_EQ(out, payload);

  Bytes kind2{'T', '2', 6, 0};
  kind2.insert(kind2.end(), payload.begin(), payload.end());
  kind2.push_back(0xBE);
  kind2.push_back(0x00);  // the 8-bit sum is not enough for kind 2
  EXPECT_EQ(CheckReplyFrame(kind2, out), kFrameSum16);
  kind2.back() = 0x01;
  EXPECT_EQ(CheckReplyFrame(kind2, out), kFrameOk);
}

TEST(CheckReplyFrame, Kind4ComparesAll32BitsOfTheSum) {
  const Bytes payload(70000, 0xFF);  // sum 0x010ADB90, above 16 bits
  Bytes frame = MakeReply('4', payload);
  Bytes out;
  EXPECT_EQ(CheckReplyFrame(frame, out), kFrameOk);
  EXPECT_EQ(out.size(), payload.size());
  // The four checksum bytes run low byte first, so this is bit 16 of the sum, which a 16-bit
  // comparison would never see.
  frame[frame.size() - 2] ^= 0x01;  // third checksum byte
  EXPECT_EQ(CheckReplyFrame(frame, out), kFrameSum32);
}

TEST(CheckReplyFrame, KindEAcceptsAnyBytesAfterThePayload) {
  // The four-byte length says three payload bytes. Kind E has no checksum, so the two bytes after
  // the payload are simply ignored.
  Bytes frame{'T', 'E', 3, 0, 0, 0, 'A', 'B', ':', 0xDE, 0xAD};
  Bytes out;
  EXPECT_EQ(CheckReplyFrame(frame, out), kFrameOk);
  EXPECT_EQ(out, ToBytes("AB:"));
}

TEST(CheckReplyFrame, StartAndKindErrors) {
  struct Case {
    Bytes reply;
    int result;
  };
  // An empty buffer and a lone 'T' are too short to judge and count as truncated. A lone 'X' is
  // refused at once, so the start byte is checked before any length is needed. The start and kind
  // checks are case-sensitive.
  const std::vector<Case> cases = {
      {{}, kFrameTruncated},
      {{'T'}, kFrameTruncated},
      {{'X'}, kFrameBadStart},
      {{'t', '2', 0, 0, 0, 0}, kFrameBadStart},
      {{'T', '3', 0, 0, 0, 0}, kFrameBadKind},
      {{'T', 'e', 0, 0, 0, 0}, kFrameBadKind},
      {{'T', 0, 0, 0, 0, 0}, kFrameBadKind},
  };
  for (const auto &c : cases) {
    Bytes out{9};
    EXPECT_EQ(CheckReplyFrame(c.reply, out), c.result) << ::testing::PrintToString(c.reply);
    EXPECT_TRUE(out.empty());
  }
}

TEST(CheckReplyFrame, HugeDeclaredLengthIsTruncatedNotRead) {
  Bytes out;
  // Declared lengths of 0xFFFFFFFF (four-byte field) and 0xFFFF (two-byte field) with only two
  // payload bytes present must come back as truncated.
  EXPECT_EQ(CheckReplyFrame({'T', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'A', ':'}, out), kFrameTruncated);
  EXPECT_EQ(CheckReplyFrame({'T', 'E', 0xFF, 0xFF, 0xFF, 0xFF, 'A', ':'}, out), kFrameTruncated);
  EXPECT_EQ(CheckReplyFrame({'T', '2', 0xFF, 0xFF, 'A', ':'}, out), kFrameTruncated);
}

// ---- Payload and status ----

TEST(ParseReply, PayloadErrors) {
  struct Case {
    const char *what;
    std::string payload;
    int phase;
    int result;
  };
  // phase is held as an int and cast to CmdPhase. Only phase 3 insists the reply name matches the
  // command. A value with a declared length of 5 but only four bytes is short, and a STATUS below
  // nine bytes counts as no status rather than a payload error.
  const std::vector<Case> cases = {
      {"no colon", "RUINF", 4, kPayloadNoColon},
      {"empty payload", "", 4, kPayloadNoColon},
      {"key without equals", "RUINF:STATUS", 4, kPayloadNoEquals},
      {"second key without equals", "RUINF:A=\x01\x00xB"s, 4, kPayloadNoEquals},
      {"no length after equals", "RUINF:A=", 4, kPayloadNoLength},
      {"one length byte", "RUINF:A=\x01"s, 4, kPayloadNoLength},
      {"value shorter than length",
       "RUINF:A=\x05\x00"
       "abcd"s,
       4, kPayloadShortValue},
      {"other name in phase 3",
       "RNETP:STATUS=\x09\x00"
       "0002,0000"s,
       3, kPayloadWrongName},
      {"no status", "RUINF:", 4, kNoStatus},
      {"status of 8 characters",
       "RUINF:STATUS=\x08\x00"
       "0002,000"s,
       4, kNoStatus},
      {"empty status", "RUINF:STATUS=\x00\x00"s, 4, kNoStatus},
      {"good",
       "RUINF:STATUS=\x09\x00"
       "0002,0000"s,
       3, kFrameOk},
  };
  for (const auto &c : cases) {
    // Each case gets a fresh command named RUINF and a kind-2 frame.
    CmdBase cmd(0, "RUINF", 0);
    EXPECT_EQ(cmd.ParseReply(static_cast<CmdPhase>(c.phase), MakeReply('2', ToBytes(c.payload))),
              c.result)
        << c.what;
  }
}

TEST(ParseReply, OtherNameIsAcceptedOutsidePhase3) {
  CmdBase cmd(0, "EWSUC", 0);
  const Bytes reply = MakeReply('2', ToBytes("XYZ:STATUS=\x09\x00"
                                             "0004,0000"s));
  // Both receive phases accept a reply whose name differs from the command's.
  EXPECT_EQ(cmd.ParseReply(kPhaseReceive, reply), kFrameOk);
  EXPECT_EQ(cmd.ParseReply(kPhaseRepeatReceive, reply), kFrameOk);
  EXPECT_EQ(cmd.CombinedStatus(), kStatusRadioDone);
}

TEST(ParseReply, StatusWords) {
  struct Case {
    std::string status;
    int statusA;
    int statusB;
    int combined;
  };
  // statusA is read from the first four characters and statusB from characters six to nine by atoi
  // rules; the fifth character is skipped. CombinedStatus is statusA × 10000 + statusB, so
  // "0004,0001" gives 40001. atoi stops at "ab" and at "x", so "12ab" reads 12 and "0x10" reads 0.
  const std::vector<Case> cases = {
      {"0002,0000", 2, 0, 20000},
      {"0004,0001", 4, 1, 40001},
      {"0005\0"
       "0000"s,
       5, 0, 50000},  // position 4 may be any byte
      {"0004x0001", 4, 1, 40001},
      {"0002,0000trailing", 2, 0, 20000},
      {"12ab,0x10", 12, 0, 120000},
      {"-001,0000", 65535, 0, 65535 * 10000},  // atoi gives -1, kept as 16 bits
  };
  for (const auto &c : cases) {
    CmdBase cmd(0, "RUINF", 0);
    ItemMap items{{"STATUS", TextToItemBytes(c.status)}};
    // A request frame is a valid kind-2 reply, so BuildRequestFrame serves as a reply builder
    // here.
    ASSERT_EQ(cmd.ParseReply(kPhaseReceive, BuildRequestFrame("RUINF", items)), kFrameOk)
        << c.status;
    EXPECT_EQ(cmd.statusA, c.statusA) << c.status;
    EXPECT_EQ(cmd.statusB, c.statusB) << c.status;
    EXPECT_EQ(cmd.CombinedStatus(), c.combined) << c.status;
  }
}

// A missing or too-short STATUS still replaces replyMap with the parsed items, but statusA and
// statusB keep their earlier values.
TEST(ParseReply, NoStatusReplacesReplyMapButKeepsStatusWords) {
  CmdBase cmd(0, "RUINF", 0);
  cmd.replyMap = {{"OLD", TextToItemBytes("1")}};
  cmd.statusA = 7;
  cmd.statusB = 8;
  EXPECT_EQ(cmd.ParseReply(kPhaseReceive, BuildRequestFrame("RUINF", {})), kNoStatus);
  EXPECT_TRUE(cmd.replyMap.empty());
  EXPECT_EQ(cmd.statusA, 7);
  EXPECT_EQ(cmd.statusB, 8);

  ItemMap shortStatus{{"STATUS", TextToItemBytes("0002,000")}, {"N", TextToItemBytes("1")}};
  EXPECT_EQ(cmd.ParseReply(kPhaseReceive, BuildRequestFrame("RUINF", shortStatus)), kNoStatus);
  EXPECT_EQ(cmd.replyMap, shortStatus);
  EXPECT_EQ(cmd.statusA, 7);
  EXPECT_EQ(cmd.statusB, 8);
}

TEST(ParseReply, ErrorsLeaveReplyMapAndStatusWords) {
  CmdBase cmd(0, "RUINF", 0);
  const ItemMap before{{"STATUS", TextToItemBytes("0002,0003")}, {"X", TextToItemBytes("y")}};
  // This first parse sets the baseline that every refused reply below must leave alone.
  ASSERT_EQ(cmd.ParseReply(kPhaseReceive, BuildRequestFrame("RUINF", before)), kFrameOk);
  Bytes badSum = BuildRequestFrame("RUINF", {{"STATUS", TextToItemBytes("0004,0000")}});
  // The flip lands in the high byte of the checksum.
  badSum.back() ^= 0x10;
  const std::vector<Bytes> bad = {
      {},
      badSum,
      MakeReply('2', ToBytes("RUINF")),
      MakeReply('2', ToBytes("RUINF:STATUS")),
      MakeReply('2', ToBytes("RUINF:STATUS=\x09"s)),
      MakeReply('2', ToBytes("RUINF:STATUS=\x09\x00"
                             "0004"s)),
      BuildRequestFrame("OTHER", {{"STATUS", TextToItemBytes("0004,0000")}}),
  };
  // kPhaseSend checks the reply name, so the OTHER frame is refused even though it is well formed
  // and carries a full STATUS.
  for (const auto &reply : bad) {
    EXPECT_NE(cmd.ParseReply(kPhaseSend, reply), kFrameOk);
    EXPECT_EQ(cmd.replyMap, before);
    EXPECT_EQ(cmd.statusA, 2);
    EXPECT_EQ(cmd.statusB, 3);
  }
}

TEST(ParseReply, SameKeyTwiceKeepsTheSecondValue) {
  CmdBase cmd(0, "RUINF", 0);
  const std::string payload =
      "RUINF:A=\x01\x00"s + "1" + "STATUS=\x09\x00"s + "0002,0000" + "A=\x02\x00"s + "22";
  ASSERT_EQ(cmd.ParseReply(kPhaseReceive, MakeReply('2', ToBytes(payload))), kFrameOk);
  EXPECT_EQ(cmd.replyMap.at("A"), TextToItemBytes("22"));
  EXPECT_EQ(cmd.replyMap.size(), 2u);
}

TEST(ParseReply, ValuesWithSeparatorsAndAnyBytesRoundTrip) {
  // Values are read by their length prefix, so '=', ':' and zero bytes inside them survive the
  // round trip.
  const ItemMap items{
      {"STATUS", TextToItemBytes("0002,0000")},
      {"EQ", TextToItemBytes("a=b:c==::")},
      {"BIN", Bytes{0, 1, '=', ':', 0xFF, 0}},
      {"EMPTY", {}},
  };
  CmdBase cmd(0, "RUINF", 0);
  ASSERT_EQ(cmd.ParseReply(kPhaseReceive, BuildRequestFrame("RUINF", items)), kFrameOk);
  EXPECT_EQ(cmd.replyMap, items);
}

TEST(ParsePayload, NameAndItems) {
  std::string name = "old";
  ItemMap items{{"old", {}}};
  const std::string payload = "NA:ME:K=\x03\x00"s + "v=:";
  // The name ends at the first ':', and a key runs to the next '=', so it may contain ':'. The
  // length 3 takes "v=:" whole. The old name and old items are replaced, not merged.
  ASSERT_EQ(ParsePayload(ToBytes(payload), name, items), kFrameOk);
  EXPECT_EQ(name, "NA");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.at("ME:K"), TextToItemBytes("v=:"));
}

// ---- Status check and commit ----

TEST(CheckStatus, RejectedReplyKeepsTheRequestItems) {
  CmdBase cmd(0, "EISET", 0);
  cmd.paramMap = {{"NUM", TextToItemBytes("5")}};
  const ItemMap reply{{"STATUS", TextToItemBytes("0005,0003")}, {"R", TextToItemBytes("1")}};
  ASSERT_EQ(cmd.ParseReply(kPhaseReceive, BuildRequestFrame("EISET", reply)), kFrameOk);
  // With statusB at 3, CheckStatus returns kStatusRejected and leaves paramMap holding the request
  // items.
  EXPECT_EQ(cmd.CheckStatus(kPhaseCheck), kStatusRejected);
  EXPECT_EQ(cmd.paramMap, (ItemMap{{"NUM", TextToItemBytes("5")}}));
  EXPECT_EQ(cmd.replyMap, reply);
}

TEST(CheckStatus, AcceptedReplyReplacesTheItems) {
  CmdBase cmd(0, "EISET", 0);
  cmd.paramMap = {{"NUM", TextToItemBytes("5")}};
  const ItemMap reply{{"STATUS", TextToItemBytes("0005,0000")}, {"R", TextToItemBytes("1")}};
  ASSERT_EQ(cmd.ParseReply(kPhaseReceive, BuildRequestFrame("EISET", reply)), kFrameOk);
  // With statusB at 0, CheckStatus returns 0 and copies replyMap over paramMap.
  EXPECT_EQ(cmd.CheckStatus(kPhaseCheck), 0);
  EXPECT_EQ(cmd.paramMap, reply);
}

TEST(Commit, CopiesReplyItemsWhateverTheStatus) {
  CmdBase cmd(0, "EISET", 0);
  cmd.paramMap = {{"NUM", TextToItemBytes("5")}};
  cmd.replyMap = {{"STATUS", TextToItemBytes("0005,0003")}};
  cmd.statusB = 3;
  // Commit ignores statusB and always copies.
  EXPECT_EQ(cmd.Commit(), 0);
  EXPECT_EQ(cmd.paramMap, cmd.replyMap);
}

// ---- Command record ----

TEST(CmdBase, ConstructorAndBaseSlots) {
  // These are the defaults of the base slots: Prepare returns 0, ReceiveOnlyMode returns 3, More
  // is false, and Timeout returns 5 in every listed phase.
  CmdBase cmd(0x12345678, "RUINF", 1);
  EXPECT_EQ(cmd.name, "RUINF");
  EXPECT_EQ(cmd.Name(), "RUINF");
  EXPECT_EQ(cmd.link, 0x12345678);
  EXPECT_EQ(cmd.retries, 1);
  EXPECT_TRUE(cmd.lanAddress.empty());
  EXPECT_EQ(cmd.lanPort, 0);
  EXPECT_TRUE(cmd.lanText.empty());
  EXPECT_EQ(cmd.abortJobOnFailure, 0);
  EXPECT_EQ(cmd.progress, 0);
  EXPECT_EQ(cmd.CombinedStatus(), 0);
  EXPECT_TRUE(cmd.request.empty() && cmd.reply.empty());
  EXPECT_TRUE(cmd.paramMap.empty() && cmd.replyMap.empty());

  EXPECT_EQ(cmd.Prepare(), 0);
  EXPECT_EQ(cmd.ReceiveOnlyMode(), 3);
  EXPECT_EQ(cmd.RepeatPause(), 0);
  EXPECT_FALSE(cmd.More());
  for (CmdPhase phase : {kPhaseSend, kPhaseRepeatSend, kPhaseFinishSend, kPhaseRepeatLimit})
    EXPECT_EQ(cmd.Timeout(phase), 5);

  Bytes out{1, 2};
  // The item shows that the base BuildRequest never writes paramMap into the frame.
  // BuildFinishRequest clears out and returns 0.
  cmd.paramMap["IGNORED"] = TextToItemBytes("x");
  EXPECT_EQ(cmd.BuildRequest(kPhaseSend, out), 0);
  EXPECT_EQ(out, BuildRequestFrame("RUINF", {}));
  EXPECT_EQ(cmd.BuildFinishRequest(kPhaseFinishSend, out), 0);
  EXPECT_TRUE(out.empty());
}

TEST(CmdBase, CloneCopiesEveryField) {
  CmdBase cmd(7, "EWSUC", 2);
  cmd.lanAddress = "10.0.0.1";
  cmd.lanPort = 5000;
  cmd.lanText = "t";
  cmd.abortJobOnFailure = 1;
  cmd.progress = 18;
  cmd.statusA = 4;
  cmd.statusB = 1;
  cmd.request = {1, 2};
  cmd.reply = {3};
  cmd.paramMap = {{"A", TextToItemBytes("1")}};
  cmd.replyMap = {{"B", TextToItemBytes("2")}};
  const CmdPtr copy = cmd.Clone();
  ASSERT_NE(copy.get(), &cmd);
  EXPECT_EQ(copy->name, cmd.name);
  EXPECT_EQ(copy->link, 7);
  EXPECT_EQ(copy->lanAddress, cmd.lanAddress);
  EXPECT_EQ(copy->lanPort, 5000);
  EXPECT_EQ(copy->lanText, "t");
  EXPECT_EQ(copy->retries, 2);
  EXPECT_EQ(copy->abortJobOnFailure, 1);
  EXPECT_EQ(copy->progress, 18);
  // statusA 4 and statusB 1 combine to 40001, the same value ParseReply reports as kStatusBusy.
  EXPECT_EQ(copy->CombinedStatus(), kStatusBusy);
  EXPECT_EQ(copy->request, cmd.request);
  EXPECT_EQ(copy->reply, cmd.reply);
  EXPECT_EQ(copy->paramMap, cmd.paramMap);
  EXPECT_EQ(copy->replyMap, cmd.replyMap);
  // Clearing the copy's map leaves the original with its entry, so the copy's maps are separate.
  copy->paramMap.clear();
  EXPECT_EQ(cmd.paramMap.size(), 1u);
}

// ---- Item access ----

TEST(ItemGetters, MissingKeyReturns1AndLeavesOutput) {
  CmdBase cmd(0, "RUINF", 0);
  Bytes bytes{1};
  QString text = QStringLiteral("preset");
  int number = 42;
  std::uint32_t serial = 99;
  // kItemAbsent leaves every output exactly as preset. GetItemSerial takes no key and reads SER.
  EXPECT_EQ(LookupItem("X", &cmd, bytes), kItemAbsent);
  EXPECT_EQ(GetItemText("X", &cmd, text), kItemAbsent);
  EXPECT_EQ(GetItemInt("X", &cmd, number), kItemAbsent);
  EXPECT_EQ(GetItemSerial(&cmd, serial), kItemAbsent);
  EXPECT_EQ(bytes, Bytes{1});
  EXPECT_EQ(text, QStringLiteral("preset"));
  EXPECT_EQ(number, 42);
  EXPECT_EQ(serial, 99u);
}

TEST(ItemGetters, ReadParamMapNotReplyMap) {
  CmdBase cmd(0, "RUINF", 0);
  cmd.replyMap["N"] = TextToItemBytes("5");
  int number = -1;
  // Getters look only at paramMap, so an item present in replyMap alone counts as absent.
  EXPECT_EQ(GetItemInt("N", &cmd, number), kItemAbsent);
  cmd.paramMap["N"] = TextToItemBytes("6");
  EXPECT_EQ(GetItemInt("N", &cmd, number), 0);
  EXPECT_EQ(number, 6);
  Bytes bytes;
  EXPECT_EQ(LookupItem("N", &cmd, bytes), 0);
  EXPECT_EQ(bytes, TextToItemBytes("6"));
}

TEST(GetItemInt, AtoiRules) {
  struct Case {
    std::string value;
    int result;
  };
  // Leading whitespace and one sign are allowed, but the sign must be followed by a digit. Digits
  // are read until the first non-digit or zero byte, and out-of-range values clamp to INT_MAX or
  // INT_MIN.
  const std::vector<Case> cases = {
      {"12abc", 12},
      {"", 0},
      {"abc", 0},
      {"  -17", -17},
      {"+8", 8},
      {"\t\n 3", 3},
      {"- 5", 0},
      {"--5", 0},
      {"0012", 12},
      {"4\0"
       "5"s,
       4},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"-99999999999999999999", INT_MIN},
  };
  for (const auto &c : cases) {
    CmdBase cmd(0, "RUINF", 0);
    cmd.paramMap["N"] = TextToItemBytes(c.value);
    int number = 12345;
    ASSERT_EQ(GetItemInt("N", &cmd, number), 0);
    EXPECT_EQ(number, c.result) << '"' << c.value << '"';
  }
}

TEST(GetItemSerial, HexadecimalRules) {
  struct Case {
    std::string value;
    std::uint32_t result;
  };
  // Leading zeros do not count toward overflow, so "00000000FFFFFFFF" still fits. Anything past 32
  // bits saturates, and an embedded zero byte ends the number.
  const std::vector<Case> cases = {
      {"001F", 31},
      {"1f", 31},
      {"", 0},
      {"0051C0A8", 0x0051C0A8},
      {"12g4", 0x12},
      {"FFFFFFFF", 0xFFFFFFFF},
      {"00000000FFFFFFFF", 0xFFFFFFFF},
      {"100000000", 0xFFFFFFFF},  // a 32-bit unsigned long saturates
      {"FFFFFFFFFFFFFFFFFFFF", 0xFFFFFFFF},
      {"-1", 0},   // "0x-1": the prefix is not followed by a digit, only "0" is read
      {" 1f", 0},  // likewise for a blank
      {"+1f", 0},
      {"0x1f", 0},  // "0x0x1f" reads "0"
      {"1\0"
       "2"s,
       1},
  };
  for (const auto &c : cases) {
    CmdBase cmd(0, "RUINF", 0);
    cmd.paramMap["SER"] = TextToItemBytes(c.value);
    std::uint32_t serial = 12345;
    ASSERT_EQ(GetItemSerial(&cmd, serial), 0);
    EXPECT_EQ(serial, c.result) << '"' << c.value << '"';
  }
}

TEST(GetItemText, ConvertsFromCp932AndStopsAtZero) {
  CmdBase cmd(0, "RUINF", 0);
  // "温度①" in CP932, then the two zero bytes that settings values carry.
  cmd.paramMap["NAME"] = ToBytes("\x89\xB7\x93\x78\x87\x40\0\0"s);
  QString text;
  ASSERT_EQ(GetItemText("NAME", &cmd, text), 0);
  EXPECT_EQ(text, QString::fromStdU16String(u"温度①"));
  // An empty value gives empty text and still returns 0, unlike a missing key.
  cmd.paramMap["EMPTY"] = {};
  text = QStringLiteral("x");
  ASSERT_EQ(GetItemText("EMPTY", &cmd, text), 0);
  EXPECT_TRUE(text.isEmpty());
}

TEST(ItemBytes, TextAndNumbers) {
  // Text is copied byte for byte with no terminator. IntToItemBytes writes decimal text and
  // handles INT_MIN.
  EXPECT_EQ(TextToItemBytes("ab\xB1"), (Bytes{'a', 'b', 0xB1}));
  EXPECT_TRUE(TextToItemBytes("").empty());
  EXPECT_EQ(IntToItemBytes(-12), TextToItemBytes("-12"));
  EXPECT_EQ(IntToItemBytes(INT_MIN), TextToItemBytes("-2147483648"));
}

TEST(NumberParsing, RangesAreNotReadPastTheirEnd) {
  const char text[] = "1234";
  // Both helpers read a [begin, end) range and stop at end even when more digits follow; an empty
  // range gives 0.
  EXPECT_EQ(AtoiBytes(text, text + 2), 12);
  EXPECT_EQ(AtoiBytes(text, text), 0);
  EXPECT_EQ(StrtoulHex(text, text + 3), 0x123u);
  EXPECT_EQ(StrtoulHex(text, text), 0u);
}

}  // namespace
}  // namespace qz
