// Building and parsing command frames: a current-readings reply of 30 records and a data reply
// of 1000 bytes.
#include "protocol/cmdbase.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace qz {
namespace {

// DATA of a current-readings reply: a 16-bit record-area length, then 30 records of 30 bytes.
ItemMap ReadingsItems() {
  // The first two bytes give the record-area length, low byte first: 30 * 30 = 900 = 0x384, so the
  // bytes are 0x84 then 0x03, since * binds tighter than & and >>.
  Bytes data{30 * 30 & 0xFF, 30 * 30 >> 8};
  for (int record = 0; record < 30; ++record) {
    // Each byte depends on record and position and wraps modulo 256 in the cast; for record 29,
    // byte 29: 899 + 203 = 1102, stored as 78.
    for (int i = 0; i < 30; ++i) data.push_back(static_cast<std::uint8_t>(record * 31 + i * 7));
  }
  return ItemMap{{"DATA", data},
                 {"LAST", TextToItemBytes("1250")},
                 {"STATUS", TextToItemBytes("0004,0000")},
                 {"TIME", TextToItemBytes("1718000000")}};
}

ItemMap DataItems() {
  Bytes data(1000);
  // The pattern i * 13 + 5 also wraps; for i = 20 it gives 265, stored as 9.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return ItemMap{{"DATA", data},
                 {"NUM", TextToItemBytes("1")},
                 {"STATUS", TextToItemBytes("0004,0000")},
                 {"SER", TextToItemBytes("5C0A1234")}};
}

void BuildFrame(benchmark::State &state, const char *keyword, const ItemMap &items) {
  std::size_t bytes = 0;
  // Frame sizes are summed so the reported rate is bytes built per second, and DoNotOptimize keeps
  // each built frame from being discarded unused.
  for (auto _ : state) {
    Bytes frame = BuildRequestFrame(keyword, items);
    bytes += frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void ParseFrame(benchmark::State &state, const char *keyword, const ItemMap &items) {
  // The frame is built once before the loop, so only parsing and the status check are timed, each
  // iteration on the same CmdBase.
  const Bytes frame = BuildRequestFrame(keyword, items);
  CmdBase cmd(0, keyword, 0);
  for (auto _ : state) {
    // A nonzero result from either step ends the run with an error instead of timing a refused
    // reply.
    if (cmd.ParseReply(kPhaseRepeatReceive, frame) != 0 ||
        cmd.CheckStatus(kPhaseRepeatCheck) != 0) {
      state.SkipWithError("reply refused");
      break;
    }
    benchmark::DoNotOptimize(cmd.paramMap.size());
  }
  // Every iteration handles the whole frame, so the bytes are iterations times the frame size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void CheckFrame(benchmark::State &state, const char *keyword, const ItemMap &items) {
  const Bytes frame = BuildRequestFrame(keyword, items);
  Bytes payload;
  for (auto _ : state) {
    // The same payload object is passed to the check on every iteration.
    if (CheckReplyFrame(frame, payload) != 0) {
      state.SkipWithError("frame refused");
      break;
    }
    benchmark::DoNotOptimize(payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void BM_BuildReadingsReply(benchmark::State &state) {
  BuildFrame(state, "EWRSC", ReadingsItems());
}
void BM_ParseReadingsReply(benchmark::State &state) {
  ParseFrame(state, "EWRSC", ReadingsItems());
}
void BM_CheckReadingsFrame(benchmark::State &state) {
  CheckFrame(state, "EWRSC", ReadingsItems());
}
void BM_BuildDataReply(benchmark::State &state) {
  BuildFrame(state, "EWSUC", DataItems());
}
void BM_ParseDataReply(benchmark::State &state) {
  ParseFrame(state, "EWSUC", DataItems());
}
void BM_CheckDataFrame(benchmark::State &state) {
  CheckFrame(state, "EWSUC", DataItems());
}

BENCHMARK(BM_BuildReadingsReply);
BENCHMARK(BM_ParseReadingsReply);
BENCHMARK(BM_CheckReadingsFrame);
BENCHMARK(BM_BuildDataReply);
BENCHMARK(BM_ParseDataReply);
BENCHMARK(BM_CheckDataFrame);

}  // namespace
}  // namespace qz
