// One-shot timers owned by a graph window, which the scroll-bar auto-repeat runs on.
//
// A manual clock stands in for real time in tests.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace qz {

class TimerHost {
 public:
  virtual ~TimerHost() = default;
  // Calls fn(id) once after ms milliseconds unless the timer is killed first.
  virtual int Start(int ms, std::function<void(int)> fn) = 0;
  virtual void Kill(int id) = 0;
  virtual int Pending() const = 0;
};

// Real timers on the user-interface thread's event loop.
class QtTimerHost : public TimerHost {
 public:
  QtTimerHost();
  ~QtTimerHost() override;
  int Start(int ms, std::function<void(int)> fn) override;
  void Kill(int id) override;
  int Pending() const override { return static_cast<int>(timers_.size()); }

 private:
  int next_ = 1;
  std::map<int, std::unique_ptr<QTimer>> timers_;
};

// Timers driven by Advance(); due timers fire in the order of their due time.
class ManualTimerHost : public TimerHost {
 public:
  int Start(int ms, std::function<void(int)> fn) override;
  void Kill(int id) override { timers_.erase(id); }
  int Pending() const override { return static_cast<int>(timers_.size()); }
  void Advance(long long ms);
  long long Now() const { return now_; }

 private:
  struct Entry {
    long long due;
    long long seq;
    std::function<void(int)> fn;
  };
  long long now_ = 0;
  long long seq_ = 0;
  int next_ = 1;
  std::map<int, Entry> timers_;
};

}  // namespace qz
