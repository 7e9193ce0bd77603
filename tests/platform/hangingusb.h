// A USB remote-unit library (QZ-852) that hangs in one of its calls, as a unit or a hub that
// stops answering: the call waits until the test lets it go (at most kSafetyLimit of real time,
// so that a program that waits for it on its own thread fails instead of hanging the run). The
// other calls, and the hanging one once let go, are the program's own library, talking to the
// simulated units.
#pragma once

#include "common/clock.h"
#include "common/modelcode.h"
#include "common/threadcall.h"
#include "platform/usbunit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qz::test {

class HangingUsbLibrary : public UsbUnitLibrary {
 public:
  enum class Call { kIsConnect, kGetRecTbl, kGetRecData };
  static constexpr std::chrono::seconds kSafetyLimit{90};

  explicit HangingUsbLibrary(Call call) : UsbUnitLibrary(kModelQz852), call_(call) {
    SetUsbUnitLibrariesForTesting(this, nullptr);
  }
  // Lets the hanging call go and waits for every call thread to end before the library goes.
  ~HangingUsbLibrary() override {
    Release();
    for (int i = 0; i < 3000 && ThreadCallsRunning() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SetUsbUnitLibrariesForTesting(nullptr, nullptr);
  }
  HangingUsbLibrary(const HangingUsbLibrary &) = delete;
  HangingUsbLibrary &operator=(const HangingUsbLibrary &) = delete;

  // The hanging call has been entered.
  bool Entered() const { return entered_.load(); }
  // When it was entered, on the program's clock (seconds): a test that looks only now and then
  // under load still knows the moment.
  std::int64_t EnteredAtSeconds() const { return enteredAt_.load(); }
  // CancelDownload has been called.
  bool Cancelled() const { return cancelled_.load(); }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  int IsConnect(std::uint8_t *ports, int count) override {
    if (call_ == Call::kIsConnect) Hang();
    return UsbUnitLibrary::IsConnect(ports, count);
  }
  int GetRecTbl(std::uint32_t serial, std::uint8_t *table, int capacity) override {
    if (call_ == Call::kGetRecTbl) Hang();
    return UsbUnitLibrary::GetRecTbl(serial, table, capacity);
  }
  // Deaf to CancelDownload while it hangs.
  int GetRecData(std::uint32_t serial, std::uint16_t *const channels[4], int capacity,
                 std::uint8_t *table, int tableCapacity, int count) override {
    if (call_ == Call::kGetRecData) Hang();
    return UsbUnitLibrary::GetRecData(serial, channels, capacity, table, tableCapacity, count);
  }
  int CancelDownload(std::uint32_t serial) override {
    cancelled_ = true;
    return UsbUnitLibrary::CancelDownload(serial);
  }

 private:
  void Hang() {
    enteredAt_ = NowSeconds();
    entered_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kSafetyLimit, [this] { return released_; });
  }

  const Call call_;
  std::atomic<bool> entered_{false};
  std::atomic<std::int64_t> enteredAt_{0};
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

}  // namespace qz::test
