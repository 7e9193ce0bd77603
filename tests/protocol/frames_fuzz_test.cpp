/*
 * Feeds thousands of random and mutated replies to CheckReplyFrame and CmdBase::ParseReply. Each
 * call must return one of the known result codes and leave its outputs in the expected state. The
 * inputs rotate through three sources: raw random bytes, a well-formed frame around a mutated seed
 * payload, and a mutated well-formed frame. Seeds are built with BuildRequestFrame and cut down to
 * their payloads, so MakeReply can wrap them in any of the four kinds. Two counters then check
 * that enough inputs got through framing and parsing for the loop to mean something.
 */
#include "protocol/cmdbase.h"

#include "tests/protocol/frames_util.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace qz {
namespace {

using test::MakeReply;
using test::ToBytes;

// Replies that look like the base unit's: a name, STATUS and a few items.
std::vector<Bytes> SeedPayloads() {
  std::vector<Bytes> seeds;
  // The map is reused, so the second seed keeps STATUS and adds three items. The third seed has no
  // items at all, which gives ParseReply a payload without STATUS.
  ItemMap items{{"STATUS", TextToItemBytes("0004,0001")}};
  seeds.push_back(BuildRequestFrame("EWRSC", items));
  items["NUM"] = TextToItemBytes("30");
  items["DATA"] = Bytes(90, 0xA5);
  items["SER"] = TextToItemBytes("5C0A1234");
  seeds.push_back(BuildRequestFrame("EWRSC", items));
  seeds.push_back(BuildRequestFrame("RUINF", {}));
  // A kind-2 request frame has a four-byte header and a two-byte checksum, so dropping both leaves
  // only the payload.
  for (auto &seed : seeds) seed = Bytes(seed.begin() + 4, seed.end() - 2);  // payload only
  return seeds;
}

// Applies one to four random edits to a copy and returns it. Every edit either checks for
// emptiness or draws its index modulo size + 1, so an empty input never indexes past its end.
Bytes Mutate(Bytes bytes, std::mt19937 &rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 5) {
      case 0:  // flip a byte
        if (!bytes.empty()) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
        break;
      case 1:  // cut the end
        // rng() % size is always below size, so this cut always shortens a non-empty buffer and
        // leaves an empty one empty.
        bytes.resize(bytes.empty() ? 0 : rng() % bytes.size());
        break;
      case 2:  // insert a separator or a length-looking byte
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(rng() % (bytes.size() + 1)),
                     static_cast<std::uint8_t>("=:\x00\xFF\x09"[rng() % 5]));
        break;
      case 3:  // drop a byte
        if (!bytes.empty())
          bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(rng() % bytes.size()));
        break;
      default:  // append random bytes
        for (unsigned n = rng() % 8; n > 0; --n) bytes.push_back(static_cast<std::uint8_t>(rng()));
        break;
    }
  }
  return bytes;
}

TEST(FrameFuzz, RandomAndMutatedRepliesNeverFault) {
  // The fixed seed makes every run use the same inputs, so a failing round recurs.
  std::mt19937 rng(20240611);
  const std::vector<Bytes> seeds = SeedPayloads();
  // The full set of codes CheckReplyFrame may return; anything else fails the test and prints the
  // code.
  const std::set<int> frameResults = {kFrameOk,   kFrameBadStart, kFrameBadKind, kFrameTruncated,
                                      kFrameSum8, kFrameSum16,    kFrameSum32};
  // ParseReply can return everything CheckReplyFrame can, plus kNoStatus and the payload errors.
  const std::set<int> parseResults = {
      kFrameOk,         kNoStatus,          kFrameBadStart,   kFrameBadKind,   kFrameTruncated,
      kFrameSum8,       kFrameSum16,        kFrameSum32,      kPayloadNoColon, kPayloadNoEquals,
      kPayloadNoLength, kPayloadShortValue, kPayloadWrongName};
  const char kinds[] = {'1', '2', '4', 'E'};
  int accepted = 0;
  int parsed = 0;

  // round % 3 rotates the three sources, 2000 rounds each.
  for (int round = 0; round < 6000; ++round) {
    Bytes reply;
    switch (round % 3) {
      case 0: {  // random bytes, often with a valid start and kind
        reply.resize(rng() % 48);
        for (auto &b : reply) b = static_cast<std::uint8_t>(rng());
        // Setting the start byte and kind half the time lets random input get past the first
        // checks and reach the length and checksum tests.
        if (reply.size() > 0 && rng() % 2) reply[0] = 'T';
        if (reply.size() > 1 && rng() % 2) reply[1] = static_cast<std::uint8_t>(kinds[rng() % 4]);
        break;
      }
      case 1:  // a well-formed frame around a mutated payload: reaches the payload parser
        reply = MakeReply(kinds[rng() % 4], Mutate(seeds[rng() % seeds.size()], rng));
        break;
      default:  // a mutated frame
        reply = Mutate(MakeReply(kinds[rng() % 4], seeds[rng() % seeds.size()]), rng);
        break;
    }

    // The payload starts non-empty so the test can see whether a refused frame clears it.
    Bytes payload{0xEE};
    const int frame = CheckReplyFrame(reply, payload);
    ASSERT_TRUE(frameResults.count(frame)) << frame;
    if (frame == kFrameOk) {
      ++accepted;
      // An accepted payload is a slice of the reply, so it can never be longer than the reply.
      ASSERT_LE(payload.size(), reply.size());
    } else {
      ASSERT_TRUE(payload.empty());
    }

    CmdBase cmd(0, "EWRSC", 0);
    const ItemMap before{{"PREV", TextToItemBytes("1")}};
    // A marker entry lets a failed parse be shown to leave replyMap untouched.
    cmd.replyMap = before;
    // Alternating between the send and receive phases covers both the phase that checks the reply
    // name and one that does not.
    const int result = cmd.ParseReply(round % 2 ? kPhaseSend : kPhaseReceive, reply);
    ASSERT_TRUE(parseResults.count(result)) << result;
    if (result == kFrameOk) {
      ++parsed;
      // Success implies a STATUS item of at least nine bytes, the shortest one that ParseReply
      // reads.
      ASSERT_GE(cmd.replyMap.at("STATUS").size(), 9u);
    } else if (result != kNoStatus) {
      ASSERT_EQ(cmd.replyMap, before);
    }
  }
  // The corpus must reach every stage, or the loop proves little.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(parsed, 200);
}

}  // namespace
}  // namespace qz
