/*
 * Hands out the program's link: a test link when one is installed, otherwise one SocketLink made
 * on first use.
 */
#include "platform/qvlink.h"

#include "platform/socketlink.h"

#include <atomic>

namespace qz {
namespace {

std::atomic<QvLink *> g_testLink{nullptr};

QvLink &DefaultLink() {
  static SocketLink link;
  return link;
}

}  // namespace

QvLink &Link() {
  QvLink *test = g_testLink.load(std::memory_order_acquire);
  return test ? *test : DefaultLink();
}

void SetLinkForTesting(QvLink *link) {
  g_testLink.store(link, std::memory_order_release);
}

}  // namespace qz
