#include "platform/qvlink.h"

#include <atomic>

namespace qz {
namespace {

// Placeholder until the socket link exists: no base unit is ever there.
class AbsentLink final : public QvLink {
 public:
  int QvQZ800_OpenUSBComm(std::int32_t) override { return kLinkNoDevice; }
  int QvQZ800_OpenLANComm(const char *, std::int32_t, const char *, void *, std::int32_t *) override {
    return kLinkOpenFailed;
  }
  int QvQZ800_ClearCommBuf(std::int32_t, int) override { return kLinkNotOpen; }
  int QvQZ800_SendComm(std::int32_t, const std::uint8_t *, int) override { return kLinkNotOpen; }
  int QvQZ800_RecvComm(std::int32_t, std::uint8_t *, int, int) override { return kLinkNotOpen; }
  int QvQZ800_CloseComm(std::int32_t) override { return kLinkNotOpen; }
  int QvQZ800_GetSerial(std::uint32_t *, int, int, int) override { return 0; }
};

std::atomic<QvLink *> g_testLink{nullptr};

QvLink &DefaultLink() {
  static AbsentLink link;
  return link;
}

}  // namespace

QvLink &Link() {
  QvLink *test = g_testLink.load(std::memory_order_acquire);
  return test ? *test : DefaultLink();
}

void SetLinkForTesting(QvLink *link) { g_testLink.store(link, std::memory_order_release); }

}  // namespace qz
