// A scripted base-unit link and a configurable command for the worker tests.
#pragma once

#include "platform/qvlink.h"
#include "protocol/cmdbase.h"
#include "protocol/cmdjob.h"
#include "tests/common/wait_until.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz::test {

// A reply frame with the given keyword and STATUS text ("AAAA,BBBB").
inline Bytes ReplyFrame(const std::string &name, const std::string &status,
                        ItemMap items = ItemMap()) {
  items["STATUS"] = TextToItemBytes(status);
  return BuildRequestFrame(name, items);
}

// The keyword of a request frame (the payload up to ':').
inline std::string FrameKeyword(const std::uint8_t *data, int length) {
  std::string text;
  for (int i = 4; i < length; ++i) {
    if (data[i] == ':') break;
    text.push_back(static_cast<char>(data[i]));
  }
  return text;
}

// One scripted receive: either bytes of a reply or a result code, after an optional delay.
struct RecvStep {
  Bytes data;
  int result = 0;  // used when data is empty: a negative code, or a count to report
  int delayMs = 0;
};

inline RecvStep Ok(const std::string &name, const std::string &status = "0002,0000",
                   int delayMs = 0) {
  return RecvStep{ReplyFrame(name, status), 0, delayMs};
}
inline RecvStep Fail(int code, int delayMs = 0) {
  return RecvStep{Bytes(), code, delayMs};
}
inline RecvStep Raw(Bytes bytes) {
  return RecvStep{std::move(bytes), 0, 0};
}

// Records every call as a line ("open 7", "clear 1", "send NAME", "recv 5", "close 7", ...) and
// answers from its scripts. Called on the worker thread; read by the test after the job ended.
class FakeLink : public QvLink {
 public:
  using Clock = std::chrono::steady_clock;

  FakeLink() { SetLinkForTesting(this); }
  // Goes once no worker can call it any more: a job record lets go of a worker that waits long
  // for its reply (CmdJob::kEndJoinMs), and the worker still calls the link when the reply comes.
  ~FakeLink() override {
    Release();
    EXPECT_TRUE(
        WaitUntil([] { return !AnyCmdJobRunning(); }, std::chrono::minutes(1), kTestClockStands));
    SetLinkForTesting(nullptr);
  }

  int QvQZ800_OpenUSBComm(std::int32_t serial) override {
    std::lock_guard lock(mutex_);
    Log("open " + std::to_string(serial));
    openTimes_.push_back(Clock::now());
    return Pop(openResults_, 0);
  }
  int QvQZ800_OpenLANComm(const char *address, std::int32_t port, const char *text, void *,
                          std::int32_t *handle) override {
    std::lock_guard lock(mutex_);
    Log("lan " + std::string(address) + ":" + std::to_string(port) + " " + text);
    const int r = Pop(openResults_, 0);
    if (r == 0) *handle = lanHandle_;
    return r;
  }
  int QvQZ800_ClearCommBuf(std::int32_t handle, int which) override {
    std::lock_guard lock(mutex_);
    if (logClears_) Log("clear " + std::to_string(handle) + " " + std::to_string(which));
    return 0;
  }
  int QvQZ800_SendComm(std::int32_t, const std::uint8_t *data, int length) override {
    std::function<void()> hook;
    int r;
    {
      std::lock_guard lock(mutex_);
      Log("send " + FrameKeyword(data, length));
      r = Pop(sendResults_, 0);
      ++sends_;
      if (onSend_) hook = onSend_(sends_);
    }
    if (hook) hook();
    return r;
  }
  int QvQZ800_RecvComm(std::int32_t, std::uint8_t *buffer, int capacity,
                       int timeoutSeconds) override {
    RecvStep step;
    {
      std::lock_guard lock(mutex_);
      Log("recv " + std::to_string(timeoutSeconds));
      if (recvSteps_.empty()) {
        step = defaultRecv_;
      } else {
        step = recvSteps_.front();
        recvSteps_.pop_front();
      }
    }
    if (step.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
    {
      // A base unit that answers only when the test lets it.
      std::unique_lock lock(mutex_);
      ++waitingInRecv_;
      released_.wait(lock, [this] { return !holding_; });
      --waitingInRecv_;
    }
    {
      std::lock_guard lock(mutex_);
      lastRecvEnd_ = Clock::now();
    }
    if (step.data.empty()) return step.result;
    const int n = std::min<int>(capacity, static_cast<int>(step.data.size()));
    std::memcpy(buffer, step.data.data(), static_cast<std::size_t>(n));
    return n;
  }
  int QvQZ800_CloseComm(std::int32_t handle) override {
    std::lock_guard lock(mutex_);
    Log("close " + std::to_string(handle));
    return 0;
  }
  int QvQZ800_GetSerial(std::uint32_t *, int, int, int) override { return 0; }

  // Scripting (before the job starts).
  void OpenResults(std::deque<int> r) { openResults_ = std::move(r); }
  void SendResults(std::deque<int> r) { sendResults_ = std::move(r); }
  // These two may also change what a running job receives next.
  void Receives(std::deque<RecvStep> steps) {
    std::lock_guard lock(mutex_);
    recvSteps_ = std::move(steps);
  }
  void DefaultReceive(RecvStep step) {
    std::lock_guard lock(mutex_);
    defaultRecv_ = std::move(step);
  }
  // From Hold() on, every reply waits in the receive until Release().
  void Hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    released_.notify_all();
  }
  // Receives that wait for Release() now.
  int Held() {
    std::lock_guard lock(mutex_);
    return waitingInRecv_;
  }
  void LogClears(bool on) { logClears_ = on; }
  void LanHandle(std::int32_t h) { lanHandle_ = h; }
  // Called (under the link's lock) with the number of sends so far; may return an action to run
  // on the worker thread right after the send.
  void OnSend(std::function<std::function<void()>(int)> f) { onSend_ = std::move(f); }

  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<Clock::time_point> OpenTimes() {
    std::lock_guard lock(mutex_);
    return openTimes_;
  }
  Clock::time_point LastRecvEnd() {
    std::lock_guard lock(mutex_);
    return lastRecvEnd_;
  }
  int Sends() {
    std::lock_guard lock(mutex_);
    return sends_;
  }

 private:
  static int Pop(std::deque<int> &q, int fallback) {
    if (q.empty()) return fallback;
    const int r = q.front();
    q.pop_front();
    return r;
  }
  void Log(std::string line) { calls_.push_back(std::move(line)); }

  std::mutex mutex_;
  std::condition_variable released_;
  bool holding_ = false;
  int waitingInRecv_ = 0;
  std::vector<std::string> calls_;
  std::vector<Clock::time_point> openTimes_;
  Clock::time_point lastRecvEnd_{};
  std::deque<int> openResults_;
  std::deque<int> sendResults_;
  std::deque<RecvStep> recvSteps_;
  RecvStep defaultRecv_ = Fail(kLinkTimeout);
  bool logClears_ = false;
  std::int32_t lanHandle_ = 77;
  int sends_ = 0;
  std::function<std::function<void()>(int)> onSend_;
};

// A command whose behaviour the test sets: repeated rounds, finish request, failures of its own
// operations. It records the operations the worker calls, with their phase arguments.
class TestCmd : public CmdBase {
 public:
  TestCmd(std::int32_t link, std::string name, std::int32_t retries = 0)
      : CmdBase(link, std::move(name), retries) {}

  std::shared_ptr<CmdBase> Clone() const override { return std::make_shared<TestCmd>(*this); }

  int Prepare() override {
    Op("Prepare");
    return prepareResult;
  }
  int BuildRequest(CmdPhase phase, Bytes &out) override {
    Op("BuildRequest " + std::to_string(phase));
    return CmdBase::BuildRequest(phase, out);
  }
  int BuildFinishRequest(CmdPhase phase, Bytes &out) override {
    Op("BuildFinishRequest " + std::to_string(phase));
    out = finishKeyword.empty() ? Bytes() : BuildRequestFrame(finishKeyword, ItemMap());
    return 0;
  }
  int ParseReply(CmdPhase phase, const Bytes &bytes) override {
    Op("ParseReply " + std::to_string(phase));
    return CmdBase::ParseReply(phase, bytes);
  }
  // Accepts the "busy" reply (second status word 1) as well as success.
  int CheckStatus(CmdPhase phase) override {
    Op("CheckStatus " + std::to_string(phase));
    if (statusB != 0 && statusB != 1) return 4;
    paramMap = replyMap;
    return 0;
  }
  int Commit() override {
    Op("Commit");
    return CmdBase::Commit();
  }
  int Timeout(CmdPhase phase) override {
    if (phase == kPhaseRepeatSend) return repeatTimeout;
    return 5;
  }
  int RepeatPause() override { return repeatPause; }
  bool More() override {
    Op("More");
    if (moreRounds < 0) return true;
    if (moreRounds == 0) return false;
    --moreRounds;
    return true;
  }

  int prepareResult = 0;
  int repeatPause = 0;
  int repeatTimeout = 5;
  int moreRounds = 0;  // further rounds after the first; negative: without end
  std::string finishKeyword;
  std::vector<std::string> ops;

 private:
  void Op(std::string s) { ops.push_back(std::move(s)); }
};

}  // namespace qz::test
