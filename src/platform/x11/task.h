// A coroutine that gives one result to the coroutine awaiting it: the steps of a hide written in
// order, each wait for the manager a suspension that the program's event loop resumes.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace tamvirel::x11 {

// Lazily started: nothing runs until it is awaited (or Start is called on the outermost one).
// When it finishes it resumes the coroutine that awaited it, so a chain of awaits resumed at
// its innermost wait runs on until the next wait or the end of the outermost task. A task
// destroyed while suspended destroys its frame, and so every local of it (a scope guard among
// them) and every task it awaits.
template <typename T>
class Task {
  public:
    struct promise_type {
        std::optional<T> value;
        std::exception_ptr failure;
        std::coroutine_handle<> continuation;

        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct Finish {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(
                std::coroutine_handle<promise_type> self) noexcept {
                const std::coroutine_handle<> next = self.promise().continuation;
                return next ? next : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        Finish final_suspend() noexcept { return {}; }
        void return_value(T result) { value = std::move(result); }
        void unhandled_exception() { failure = std::current_exception(); }
    };

    Task(Task&& other) noexcept : coroutine_(std::exchange(other.coroutine_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            Destroy();
            coroutine_ = std::exchange(other.coroutine_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Destroy(); }

    // Runs the outermost task up to its first wait (or its end).
    void Start() { coroutine_.resume(); }
    bool Done() const { return !coroutine_ || coroutine_.done(); }
    // The result of a finished task; a failure that left it is thrown here.
    T Result() {
        promise_type& promise = coroutine_.promise();
        if (promise.failure) {
            std::rethrow_exception(promise.failure);
        }
        return std::move(*promise.value);
    }

    // Awaiting a task runs it, and gives its result once it has finished.
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        coroutine_.promise().continuation = awaiting;
        return coroutine_;
    }
    T await_resume() { return Result(); }

  private:
    explicit Task(std::coroutine_handle<promise_type> coroutine) : coroutine_(coroutine) {}
    void Destroy() {
        if (coroutine_) {
            coroutine_.destroy();
            coroutine_ = {};
        }
    }

    std::coroutine_handle<promise_type> coroutine_;
};

}  // namespace tamvirel::x11
