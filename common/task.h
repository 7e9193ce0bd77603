// Tasks: work that runs as steps on the thread that starts it. A task is a coroutine; between its
// waits (a command job's end, a pause) it is suspended and nothing of it is on the thread's
// stack, so that whatever runs meanwhile (a modal dialog's event loop, a message box) holds it up
// no longer than one step.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace qz {

template <typename T = void>
class Task;

namespace task_detail {

template <typename T>
struct IsTask : std::false_type {};
template <typename T>
struct IsTask<Task<T>> : std::true_type {};

class PromiseBase {
 public:
  // Suspended before its first step; the step begins when it is resumed.
  struct InitialAwaiter {
    PromiseBase *promise;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept { promise->stepping_ = true; }
  };
  InitialAwaiter initial_suspend() noexcept { return {this}; }

  // At its end a task goes on with the one that awaits it, or tells the owner of a task started
  // on its own (who may destroy it there). A task whose owner let it go during its last step is
  // destroyed here instead.
  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept {
      PromiseBase &promise = done.promise();
      promise.stepping_ = false;
      if (promise.continuation_) return promise.continuation_;
      if (promise.destroyPending_) {
        done.destroy();
        return std::noop_coroutine();
      }
      std::function<void()> ended = std::move(promise.ended_);
      if (ended) ended();
      return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error_ = std::current_exception(); }

  // Every co_await of a task goes through here: the task notes when a step of it runs, which task
  // it awaits, and a task let go during a step is destroyed as soon as the step has ended.
  template <typename Awaitable>
  auto await_transform(Awaitable &&awaitable) noexcept {
    return StepAwaiter<Awaitable>{std::forward<Awaitable>(awaitable), this};
  }

  bool Failed() const { return error_ != nullptr; }
  // A step of this task, or of a task it awaits, is running now (the thread is inside it, for
  // example in a loop that the step opened).
  bool Stepping() const {
    for (const PromiseBase *p = this; p != nullptr; p = p->child_) {
      if (p->stepping_) return true;
    }
    return false;
  }

  std::coroutine_handle<> continuation_;
  std::function<void()> ended_;
  std::exception_ptr error_;
  // The outermost task of an await chain was let go by its owner while a step ran: its frame is
  // destroyed once the step ends (at its next wait or at its end). Only the outermost task's is
  // set; `self_` is its handle then.
  bool destroyPending_ = false;
  std::coroutine_handle<> self_;

 private:
  template <typename Awaitable>
  struct StepAwaiter {
    // The awaited object itself: a temporary of the co_await expression lives until the task
    // goes on.
    Awaitable &&awaitable;
    PromiseBase *promise;

    bool await_ready() { return awaitable.await_ready(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> self) {
      PromiseBase *const waiting = promise;
      waiting->stepping_ = false;
      PromiseBase *outermost = waiting;
      while (outermost->parent_ != nullptr) outermost = outermost->parent_;
      if (outermost->destroyPending_) {
        // Nothing of this frame is touched after this.
        outermost->self_.destroy();
        return std::noop_coroutine();
      }
      using Plain = std::remove_cvref_t<Awaitable>;
      if constexpr (IsTask<Plain>::value) {
        PromiseBase *child = awaitable.PromiseOf();
        if (child != nullptr) {
          child->parent_ = waiting;
          waiting->child_ = child;
        }
      }
      using Result = decltype(awaitable.await_suspend(self));
      if constexpr (std::is_void_v<Result>) {
        awaitable.await_suspend(self);
        return std::noop_coroutine();
      } else if constexpr (std::is_same_v<Result, bool>) {
        if (awaitable.await_suspend(self)) return std::noop_coroutine();
        // Not suspended after all: the step goes on.
        waiting->stepping_ = true;
        return self;
      } else {
        return awaitable.await_suspend(self);
      }
    }
    decltype(auto) await_resume() {
      promise->stepping_ = true;
      promise->child_ = nullptr;
      return awaitable.await_resume();
    }
  };

  bool stepping_ = false;
  PromiseBase *parent_ = nullptr;  // the task that awaits this one
  PromiseBase *child_ = nullptr;   // the task this one awaits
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

  // An empty task (made by default, or moved from) is ready at once and gives what Result()
  // gives.
  bool await_ready() const noexcept { return !handle_ || handle_.done(); }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation_ = awaiting;
    return handle_;
  }
  T await_resume() { return Result(); }

  // Runs a task that nobody awaits up to its first wait; `ended` is called at its end (at once
  // when it never waits). The task object must not be used by the caller during the call. An
  // empty task calls `ended` at once.
  void Start(std::function<void()> ended) {
    if (!handle_) {
      if (ended) ended();
      return;
    }
    handle_.promise().ended_ = std::move(ended);
    handle_.resume();
  }
  bool Valid() const { return static_cast<bool>(handle_); }
  bool Done() const { return !handle_ || handle_.done(); }
  // A step of the task runs now (the caller is inside it).
  bool Stepping() const { return handle_ && handle_.promise().Stepping(); }
  // After the end: whether the task ended by an exception, and its result. An empty task has no
  // result: a Task<void> gives nothing, any other throws std::logic_error.
  bool Failed() const { return handle_ && handle_.promise().Failed(); }
  T Result() {
    if (!handle_) {
      if constexpr (std::is_void_v<T>) {
        return;
      } else {
        throw std::logic_error("the task is empty");
      }
    }
    return handle_.promise().Take();
  }
  // Destroys the task where it waits. One whose step runs now (Reset called from inside that
  // step, say from a loop it opened) is let go instead: it is destroyed as soon as the step ends,
  // and its end is told to nobody.
  void Reset() {
    if (!handle_) return;
    if (handle_.promise().Stepping()) {
      handle_.promise().destroyPending_ = true;
      handle_.promise().self_ = handle_;
    } else {
      handle_.destroy();
    }
    handle_ = {};
  }
  // The promise of a task awaited by another (the await chain's link).
  task_detail::PromiseBase *PromiseOf() const { return handle_ ? &handle_.promise() : nullptr; }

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
