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
// value is None). Bodies capture nothing.
//
// As the interpreter's coroutines do, an await refuses a coroutine that already waits in an await for
// another awaiter (RuntimeError "coroutine is being awaited already", the coroutine left as it was), and
// each send, throw and close that runs a coroutine counts one level against the recursion limit, so a
// long chain of coroutines awaiting one another raises RecursionError instead of overflowing the stack.
//
// The collector sees what a suspended coroutine holds: the call's arguments and closure, the awaited
// iterator, and the body's Locals. A Python object that lives across a co_await is kept in a Local
// (below), in the context, or read anew through c.arg(); a plain py::object local is hidden from the
// collector, so a cycle through it is never freed. Make the awaited object in a statement of its own (as
// above), since the temporaries of a co_await expression live while the body waits.
//
//   Async each(Call c) {
//     const Local items = py::iter(c.arg("awaitables"));  // not a range-for: its iterator is hidden
//     while (Local item = next_or_null(items)) co_await item;  // items and item: seen while it waits
//   }
#pragma once

#include <pybind11/pybind11.h>

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace qp {

namespace py = pybind11;

class Call;
class Local;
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
    Local* locals = nullptr;     // the body's Locals, the newest first

    promise_type(const promise_type&) = delete;
    promise_type& operator=(const promise_type&) = delete;
    ~promise_type();  // a Local that outlives the frame is let go
    // Visits what the frame keeps: the call's arguments, the Locals and the runtime's own references.
    int traverse(visitproc visit, void* arg) const;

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

// A Python reference that a coroutine body holds across a co_await, seen by the collector while the body
// waits; a py::object in every other way. Made while a body runs (in the body, or a function it calls), it
// belongs to that body's frame until it is destroyed; made anywhere else it throws std::logic_error.
class Local : public py::object {
 public:
  Local() : Local(py::object()) {}
  Local(py::object value);  // NOLINT(google-explicit-constructor): `Local x = f();`
  // From what converts to an object, as an attribute: `Local x = o.attr("y");`
  template <class T>
    requires(std::is_convertible_v<T&&, py::object> && !std::is_base_of_v<py::object, std::remove_cvref_t<T>>)
  Local(T&& value) : Local(py::object(std::forward<T>(value))) {}  // NOLINT(google-explicit-constructor)
  Local(const Local& other) : Local(static_cast<const py::object&>(other)) {}
  Local& operator=(const Local& other) {
    py::object::operator=(other);
    return *this;
  }
  Local& operator=(py::object value) {
    py::object::operator=(std::move(value));
    return *this;
  }
  ~Local();

 private:
  friend struct Async::promise_type;
  Async::promise_type* frame_;  // null once the frame is gone
  Local* newer_ = nullptr;
  Local* older_ = nullptr;
};

// next(iterator), or a null object at its end.
py::object next_or_null(py::handle iterator);

// The coroutine object running `body` for a call of `function` (which it keeps alive).
py::object make_coroutine(py::handle function, Async body);

// asyncio.coroutines._is_coroutine: the mark asyncio.iscoroutinefunction looks for.
py::object coroutine_function_mark();

void ready_coroutine_types();

}  // namespace qp
