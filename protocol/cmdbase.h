// The base-unit command record, wire frames and item access.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qz {

// Raw bytes of a frame, a payload or an item value.
using Bytes = std::vector<std::uint8_t>;
// Item map of a command: keys ordered byte-wise, values are byte strings holding text.
using ItemMap = std::map<std::string, Bytes>;

// Frame and reply-parse result codes (0 is success).
enum FrameResult : int {
  kFrameOk = 0,
  kItemAbsent = 1,
  kNoStatus = 4,  // reply without STATUS (or a STATUS too short to read), or statusB != 0
  kStatusRejected = 4,
  kFrameBadStart = 20,   // byte 0 is not 'T'
  kFrameBadKind = 30,    // kind byte not '1', '2', '4' or 'E'
  kFrameTruncated = 35,  // reply shorter than its header, declared length or checksum
  kFrameSum8 = 41,
  kFrameSum16 = 42,
  kFrameSum32 = 43,
  kPayloadNoColon = 110,
  kPayloadNoEquals = 120,
  kPayloadNoLength = 130,
  kPayloadShortValue = 140,
  kPayloadWrongName = 150,
};

// Where an attempt of a command stood when it ended; kept in the command's `progress` and passed
// to the command's operations as their phase argument.
enum CmdPhase : std::uint16_t {
  kPhaseStart = 0,           // start of an attempt (cancel)
  kPhaseOpen = 1,            // opening the link
  kPhasePrepare = 2,         // Prepare
  kPhaseSend = 3,            // BuildRequest and send
  kPhaseReceive = 4,         // receive
  kPhaseParse = 5,           // ParseReply (called with phase 4)
  kPhaseCheck = 6,           // CheckStatus
  kPhaseRepeatSend = 7,      // start of a repeated round, BuildRequest, send
  kPhaseRepeatReceive = 8,   // repeated receive, ParseReply
  kPhaseRepeatCheck = 10,    // repeated CheckStatus
  kPhaseFinishSend = 15,     // BuildFinishRequest and its send
  kPhaseFinishReceive = 16,  // receive of the finish reply
  kPhaseCommitted = 18,      // success
  kPhaseRepeatLimit = 19,    // phase argument of Timeout for the repeat limit
};

// Combined statuses of a reply (statusA × 10000 + statusB) that the command code tells apart.
enum ReplyStatus : int {
  kStatusRadioDone = 40000,  // the radio work is done
  kStatusBusy = 40001,       // still busy, ask again
};

// One base-unit command: a keyword with text items, sent as one framed request and answered by
// one framed reply. Command classes derive from it and override the virtual operations.
class CmdBase {
 public:
  CmdBase(std::int32_t link, std::string name, std::int32_t retries);
  CmdBase(const CmdBase &) = default;
  CmdBase &operator=(const CmdBase &) = default;
  virtual ~CmdBase() = default;

  virtual std::shared_ptr<CmdBase> Clone() const;
  virtual std::string Name() const;
  virtual int Prepare();
  virtual int BuildRequest(CmdPhase phase, Bytes &out);
  virtual int BuildFinishRequest(CmdPhase phase, Bytes &out);
  virtual int ReceiveOnlyMode();
  virtual int ParseReply(CmdPhase phase, const Bytes &reply);
  virtual int CheckStatus(CmdPhase phase);
  virtual int Commit();
  virtual int Timeout(CmdPhase phase);
  virtual int RepeatPause();
  virtual bool More();
  // Whether the reply just checked brought the exchange forward. The worker renews the repeat
  // deadline only for such replies; every reply that is not "busy" does, unless a command that
  // collects data says that this one brought none.
  virtual bool ReplyBroughtProgress() const;

  // statusA * 10000 + statusB.
  int CombinedStatus() const { return statusA * 10000 + statusB; }

  std::string name;
  std::int32_t link = 0;
  std::string lanAddress;
  std::int32_t lanPort = 0;
  std::string lanText;
  std::int32_t retries = 0;
  std::uint8_t abortJobOnFailure = 0;
  std::uint16_t progress = 0;
  std::uint16_t statusA = 0;
  std::uint16_t statusB = 0;
  Bytes request;
  Bytes reply;
  ItemMap paramMap;
  ItemMap replyMap;
  // Settings texts that the ANSI code page cannot hold, by key, as the settings file gave them:
  // the item's value holds "?" for those characters, GetItemText gives this text while the value
  // is still the one made from it.
  std::map<std::string, QString> wideItems;
};

using CmdPtr = std::shared_ptr<CmdBase>;

// Request frame: "T2", 16-bit payload length, payload (keyword ":" then key "=" len16 value...),
// 16-bit byte sum of the payload. All numbers little-endian.
Bytes BuildRequestFrame(const std::string &keyword, const ItemMap &items);

// Checks one reply frame (kinds '1', '2', '4', 'E') and copies its payload out.
// Returns 0 or a frame error code; the payload is emptied first.
int CheckReplyFrame(const Bytes &reply, Bytes &payload);

// Parses a frame payload ("NAME:" then items) into a name and an item map.
// Returns 0, 110, 120, 130 or 140.
int ParsePayload(const Bytes &payload, std::string &replyName, ItemMap &items);

// Item access on a command's paramMap. 0 = found, 1 = absent (output untouched).
int LookupItem(const std::string &key, const CmdBase *cmd, Bytes &out);
// The text of an item (a settings text that the ANSI code page cannot hold in full comes whole).
int GetItemText(const std::string &key, const CmdBase *cmd, QString &out);
int GetItemInt(const std::string &key, const CmdBase *cmd, int &out);
int GetItemSerial(const CmdBase *cmd, std::uint32_t &out);

Bytes TextToItemBytes(const std::string &text);
Bytes IntToItemBytes(int value);

// Number parsing with the C library's 32-bit semantics, free of undefined behaviour:
// AtoiBytes follows atoi (optional blanks and sign, leading digits, 0 when none; out-of-range
// values saturate like strtol on a 32-bit long); StrtoulHex follows strtoul("0x" + text, 0)
// on a 32-bit unsigned long (saturates at 0xFFFFFFFF).
int AtoiBytes(const char *begin, const char *end);
std::uint32_t StrtoulHex(const char *begin, const char *end);

}  // namespace qz
