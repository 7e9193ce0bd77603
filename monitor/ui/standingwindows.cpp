#include "monitor/ui/standingwindows.h"

#include <QGuiApplication>

#include <atomic>

namespace qz {
namespace {

// -1: the window system's own answer; 0 or 1: forced by a test.
std::atomic<int> forced{-1};

}  // namespace

bool ShownWindowsTakeKeyboard() {
  const int value = forced.load(std::memory_order_relaxed);
  if (value >= 0) return value == 1;
  // "wayland", "wayland-egl", "wayland-brcm" and the like.
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void SetShownWindowsTakeKeyboardForTest(std::optional<bool> value) {
  forced.store(value.has_value() ? (*value ? 1 : 0) : -1, std::memory_order_relaxed);
}

}  // namespace qz
