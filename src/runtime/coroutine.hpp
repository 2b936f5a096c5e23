// Coroutine functions: C++20 coroutines run as Python coroutine objects.
//
//   Async init_camera(Call c) {                        // Call by value: the frame outlives the call
//     Scene& s = c.context<Scene>();
//     apply_view(s, s.state.attr("camera_view"));
//     py::object pause = s.asyncio.attr("sleep")(0.05);  // looked up anew at each await
//     co_await std::move(pause);
//     apply_view(s, s.state.attr("camera_view"));
//   }
//   py::object task = m.nested_coroutine("outer", "init_camera", {}, init_camera,
//                                        {.closure = scene, .extra_keywords = "_"});
//
// A call of such a function binds its arguments and returns a coroutine object without running the
// body: asyncio.iscoroutinefunction is true for the function, asyncio.iscoroutine for the object, and
// loop.create_task runs it. `co_await x` delegates to x.__await__() as `yield from` does: what the
// awaited iterator yields goes out to the event loop, send and throw go in, its return value is the
// result of the co_await, and an exception it raises (CancelledError, GeneratorExit from close())
// is thrown at the co_await as py::error_already_set. The body returns nothing (the coroutine's
// value is None). Bodies capture nothing. The collector sees the call's arguments, the closure and
// the awaited iterator, not the frame's locals: keep Python objects that live across a co_await in
// the context or read them anew through c.arg(), and make the awaited object in a statement of its
// own (as above), since the temporaries of a co_await expression live while the body waits.
#pragma once

#include <pybind11/pybind11.h>

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace qp {

namespace py = pybind11;

class Call;
// Visits the arguments a coroutine's frame keeps, so that the collector sees them.
int traverse_call(const Call& call, visitproc visit, void* arg);

class Async {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  // Resumes the frame at its co_await with `value` as the result, or with `error` thrown there.
  struct Resumption {
    py::object value;
    std::optional<py::error_already_set> error;
  };

  struct promise_type {
    explicit promise_type(Call& frame_call) : call(&frame_call) {}

    const Call* call;            // the body's argument, in the frame
    py::object awaited;          // what the suspended co_await waits for
    Resumption resumption;       // how it goes on
    std::exception_ptr escaped;  // what left the body

    Async get_return_object() { return Async(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { escaped = std::current_exception(); }

    struct Awaiter {
      promise_type& promise;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<>) const noexcept {}
      py::object await_resume() const;
    };
    Awaiter await_transform(py::object awaitable) {
      awaited = std::move(awaitable);
      return Awaiter{*this};
    }
  };

  Async(Async&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Async& operator=(Async&&) = delete;
  ~Async() {
    if (handle_) handle_.destroy();
  }
  Handle release() { return std::exchange(handle_, {}); }

 private:
  explicit Async(Handle handle) : handle_(handle) {}
  Handle handle_;
};

// The coroutine object running `body` for a call of `function` (which it keeps alive).
py::object make_coroutine(py::handle function, Async body);

// asyncio.coroutines._is_coroutine: the mark asyncio.iscoroutinefunction looks for.
py::object coroutine_function_mark();

void ready_coroutine_types();

}  // namespace qp
