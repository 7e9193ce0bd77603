// Tasks: work that runs as steps on the thread that starts it. A task is a coroutine; between its
// waits (a command job's end, a pause) it is suspended and nothing of it is on the thread's
// stack, so that whatever runs meanwhile (a modal dialog's event loop, a message box) holds it up
// no longer than one step.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace qz {

template <typename T = void>
class Task;

namespace task_detail {

class PromiseBase {
 public:
  std::suspend_always initial_suspend() noexcept { return {}; }

  // At its end a task goes on with the one that awaits it, or tells the owner of a task started
  // on its own (who may destroy it there).
  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept {
      PromiseBase &promise = done.promise();
      if (promise.continuation_) return promise.continuation_;
      std::function<void()> ended = std::move(promise.ended_);
      if (ended) ended();
      return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error_ = std::current_exception(); }

  bool Failed() const { return error_ != nullptr; }

  std::coroutine_handle<> continuation_;
  std::function<void()> ended_;
  std::exception_ptr error_;
};

template <typename T>
class Promise : public PromiseBase {
 public:
  Task<T> get_return_object() noexcept;
  template <typename U>
  void return_value(U &&value) {
    value_.emplace(std::forward<U>(value));
  }
  T Take() {
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

template <>
class Promise<void> : public PromiseBase {
 public:
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void Take() {
    if (error_) std::rethrow_exception(error_);
  }
};

}  // namespace task_detail

// A task that starts when it is awaited (`co_await task` runs it to its end and gives its result
// or rethrows what it threw) or when Start() is called. Await what the co_await expression
// itself makes (`co_await Run(...)`, `co_await Pause(ms)`): g++ 12 mishandles the await of an
// object that lives elsewhere (`co_await *gate`), as the address sanitizer shows. Destroying a task
// that has not ended destroys it where it is suspended, with everything it holds (a command job it
// waits for is cancelled, a pause forgotten).
template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = task_detail::Promise<T>;

  Task() = default;
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  Task(Task &&other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task &operator=(Task &&other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task &) = delete;
  Task &operator=(const Task &) = delete;
  ~Task() { Reset(); }

  bool await_ready() const noexcept { return handle_.done(); }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation_ = awaiting;
    return handle_;
  }
  T await_resume() { return handle_.promise().Take(); }

  // Runs a task that nobody awaits up to its first wait; `ended` is called at its end (at once
  // when it never waits). The task object must not be used by the caller during the call.
  void Start(std::function<void()> ended) {
    handle_.promise().ended_ = std::move(ended);
    handle_.resume();
  }
  bool Valid() const { return static_cast<bool>(handle_); }
  bool Done() const { return !handle_ || handle_.done(); }
  // After the end: whether the task ended by an exception, and its result.
  bool Failed() const { return handle_ && handle_.promise().Failed(); }
  T Result() { return handle_.promise().Take(); }
  void Reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }

 private:
  std::coroutine_handle<promise_type> handle_;
};

namespace task_detail {

template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace task_detail

// Holds one task started on its own until it ends. Destroying the slot, or Cancel(), destroys a
// task that is still suspended. A task that ends by an exception leaves a warning line.
class TaskSlot {
 public:
  TaskSlot() = default;
  TaskSlot(const TaskSlot &) = delete;
  TaskSlot &operator=(const TaskSlot &) = delete;
  ~TaskSlot() { Cancel(); }

  // Starts `task` (a task still running here is destroyed first); `ended` runs once it has
  // ended (not when it is cancelled). `ended` may start the next task.
  void Start(Task<> task, std::function<void()> ended = {});
  bool Running() const { return running_; }
  void Cancel();

 private:
  Task<> task_;
  bool running_ = false;
};

}  // namespace qz
