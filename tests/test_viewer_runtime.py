"""The viewer runtime (nested functions over a context, coroutine functions, `with` blocks) against the
Python code it stands for."""

import ast
import asyncio
import collections.abc
import gc
import inspect
import os
import subprocess
import sys
import warnings
import weakref

import pytest

import _qp_runtime_probe as probe


class Holder:
    def __init__(self):
        self.values = []


# ---- nested functions ----


def test_nested_handler_takes_its_key_ignores_others_and_hashes():
    holder = Holder()
    handler = probe.nested_handler(holder, None)
    assert handler.__qualname__ == "nested_handler.<locals>.handler"
    assert handler.__name__ == "handler"
    assert handler(value=1, other=2, opacity=0.5) == "context"
    assert handler(2) == "context"
    assert holder.values == [1, 2]
    with pytest.raises(TypeError, match=r"handler\(\) missing 1 required positional argument: 'value'"):
        handler(other=1)
    # trame keeps handlers in sets and dictionaries: identity hashing
    assert {handler, handler} == {handler} and hash(handler) == hash(handler)
    assert probe.nested_handler(holder, None) != handler


@pytest.mark.parametrize("through", ["held", "vector member"])
def test_cycle_through_context_and_handler_is_collected(through):
    gc.collect()
    gc.disable()
    try:
        holder = Holder()
        extra = []
        handler = probe.nested_handler(holder if through == "held" else None, extra)
        if through == "held":
            holder.handler = handler  # holder -> handler -> context -> holder
        else:
            extra.append(handler)  # extra -> handler -> context -> extra
            extra.append(holder)
        alive = weakref.ref(holder)
        del holder, extra, handler
        assert alive() is not None  # a cycle: reference counts alone keep it
    finally:
        gc.enable()
    gc.collect()
    assert alive() is None


# ---- coroutine functions ----


async def py_awaiting(log, awaitables):
    for awaitable in awaitables:
        try:
            value = await awaitable
            log.append(("got", value))
        except BaseException as e:
            log.append(("raised", type(e).__name__))
            raise
    log.append("done")


cpp_awaiting, cpp_sleeper = probe.coroutine_functions()


class Steps:
    """An awaitable whose iterator yields given values, records what it is sent, and can catch throws."""

    def __init__(self, *yields, result="result", catch=None):
        self.yields, self.result, self.catch = yields, result, catch
        self.events = []

    def __await__(self):
        try:
            for value in self.yields:
                try:
                    self.events.append(("sent", (yield value)))
                except Exception as e:
                    if self.catch is None or not isinstance(e, self.catch):
                        raise
                    self.events.append(("caught", type(e).__name__))
                    self.events.append(("sent", (yield "after catch")))
            return self.result
        finally:
            self.events.append("finally")


class BareIterator:
    """An awaitable whose iterator has neither send nor throw."""

    def __await__(self):
        return iter(["bare"])


class NotIterator:
    def __await__(self):
        return 42


async def py_value():
    return "python coroutine value"


def awaitables():
    return [Steps(1, 2), BareIterator(), Steps("c", catch=ValueError), Steps(result=None)]


SCRIPTS = {
    "run to the end": [("send", None)] * 8,
    "values sent in": [("send", None), ("send", "a"), ("send", "b"), ("send", "c"), ("send", "d")],
    "non-None first": [("send", 1), ("send", None)],
    "reuse after the end": [("send", None)] * 8 + [("send", None), ("throw", ValueError("late"))],
    "throw through the delegate": [("send", None), ("throw", KeyError("k")), ("send", None)],
    "throw caught by the delegate": [("send", None)] * 4 + [("throw", ValueError("v"))] + [("send", None)] * 3,
    "throw a class and a value": [("send", None), ("throw", ValueError, "text")],
    "throw before the start": [("throw", KeyError("early")), ("send", None)],
    "bad throw arguments": [("send", None), ("throw", 42), ("throw", ValueError("a"), "b"), ("send", None)],
    "close while waiting": [("send", None), ("close",), ("send", None)],
    "close before the start": [("close",), ("send", None)],
    "close after the end": [("send", None)] * 8 + [("close",)],
}


def outcome(call):
    try:
        return ("yield", call())
    except StopIteration as e:
        return ("stop", e.value)
    except BaseException as e:
        return ("raise", type(e).__name__, str(e))


def play(function, script, items_factory=awaitables):
    log, items = [], items_factory()
    coro = function(log, items)
    results = []
    for op, *args in script:
        results.append(outcome(lambda: getattr(coro, op)(*args)))
    coro.close()
    return results, log, [getattr(item, "events", None) for item in items]


@pytest.mark.parametrize("script", SCRIPTS.values(), ids=SCRIPTS.keys())
def test_coroutine_protocol_matches_python(script):
    assert play(cpp_awaiting, script) == play(py_awaiting, script)


class Reentrant:
    """An awaitable whose iterator calls back into the coroutine awaiting it (in its first step or after a
    value sent in), then returns or yields once more."""

    CALLS = {"send": lambda c: c.send(None), "throw": lambda c: c.throw(KeyError("k")), "close": lambda c: c.close()}

    def __init__(self, call, then, step):
        self.call, self.then, self.step = self.CALLS[call], then, step
        self.coroutine = None
        self.events = []

    def __await__(self):
        if self.step == "after a send":
            self.events.append(("sent", (yield "first")))
        # While it runs a coroutine waits on nothing: cr_await is None, as the interpreter shows it.
        self.events.append(("running", self.coroutine.cr_running, self.coroutine.cr_await is None))
        self.events.append(outcome(lambda: self.call(self.coroutine)))
        if self.then == "yields":
            self.events.append(("sent", (yield "second")))
        return "result"


def reenter(function, call, then, step):
    log, awaitable = [], Reentrant(call, then, step)
    coroutine = function(log, [awaitable])
    awaitable.coroutine = coroutine
    results = [outcome(lambda: coroutine.send(value)) for value in (None, "a", "b", "c")]
    return results, log, awaitable.events


@pytest.mark.parametrize("step", ["first step", "after a send"])
@pytest.mark.parametrize("then", ["returns", "yields"])
@pytest.mark.parametrize("call", ["send", "throw", "close"])
def test_reentering_a_running_coroutine_is_refused_as_python_does(call, then, step):
    expected = reenter(py_awaiting, call, then, step)
    assert ("raise", "ValueError", "coroutine already executing") in expected[2]
    # Re-entry could take the process down: the runtime's side runs in a child.
    assert in_child(f"t.reenter(t.cpp_awaiting, {call!r}, {then!r}, {step!r})") == expected


def in_child(expression, timeout=120):
    """The value of `expression` (this module imported as t) computed in a Python process of its own, so that
    a crash fails the test instead of ending the run; the child prints its repr."""
    code = f"import test_viewer_runtime as t\nprint(repr({expression}))"
    path = os.pathsep.join([os.path.dirname(probe.__file__), os.path.dirname(__file__)])
    result = subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=dict(os.environ, PYTHONPATH=path),
    )
    assert result.returncode == 0, f"exit {result.returncode}: {result.stderr[-2000:]}"
    return ast.literal_eval(result.stdout)


@pytest.mark.parametrize(
    "items",
    [
        lambda: [5],
        lambda: [NotIterator()],
        lambda: [py_value()],
        lambda: [cpp_sleeper(asyncio, [])],
        lambda: [cpp_awaiting([], [Steps(7)])],
    ],
    ids=["not awaitable", "await returns no iterator", "python coroutine", "runtime coroutine", "nested"],
)
def test_awaiting_other_kinds_matches_python(items):
    script = [("send", None)] * 4
    assert play(cpp_awaiting, script, items) == play(py_awaiting, script, items)


def test_coroutine_function_and_object_are_what_asyncio_expects():
    assert asyncio.iscoroutinefunction(cpp_awaiting)
    assert not asyncio.iscoroutinefunction(probe.nested_handler)
    coro = cpp_awaiting([], [])
    try:
        assert asyncio.iscoroutine(coro)
        assert isinstance(coro, collections.abc.Coroutine) and inspect.isawaitable(coro)
        assert coro.__qualname__ == "coroutine_functions.<locals>.awaiting"
        assert coro.cr_running is False and coro.cr_await is None
    finally:
        coro.close()


def test_task_runs_coroutine_and_python_awaits_it():
    async def main():
        log = []
        result = await asyncio.get_running_loop().create_task(cpp_awaiting(log, [asyncio.sleep(0, "slept"), Steps()]))
        inner = await cpp_awaiting(log, [])  # through __await__
        return result, inner, log

    assert asyncio.run(main()) == (None, None, [("got", "slept"), ("got", "result"), "done", "done"])


def test_sleep_is_looked_up_at_each_await(monkeypatch):
    real_sleep = asyncio.sleep
    calls = []

    def second(delay):
        calls.append(("second", delay))
        return real_sleep(0)

    def first(delay):
        calls.append(("first", delay))
        monkeypatch.setattr(asyncio, "sleep", second)
        return real_sleep(0)

    monkeypatch.setattr(asyncio, "sleep", first)
    asyncio.run(cpp_sleeper(asyncio, [0.05, 0.25], ignored=True))
    assert calls == [("first", 0.05), ("second", 0.25)]


@pytest.mark.parametrize("function", [py_awaiting, cpp_awaiting], ids=["python", "runtime"])
def test_cancellation_reaches_the_body(function):
    async def main():
        log = []
        task = asyncio.get_running_loop().create_task(function(log, [asyncio.sleep(0), asyncio.sleep(30)]))
        await asyncio.sleep(0)
        await asyncio.sleep(0)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        return task.cancelled(), log

    assert asyncio.run(main()) == (True, [("got", None), ("raised", "CancelledError")])


def test_dropped_coroutines_warn_or_close_as_python_does():
    for function in (py_awaiting, cpp_awaiting):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            function([], [])
            gc.collect()
        assert [str(w.message) for w in caught] == [f"coroutine '{function.__qualname__}' was never awaited"]

    results = []
    for function in (py_awaiting, cpp_awaiting):
        log, steps = [], Steps(1)
        coro = function(log, [steps])
        coro.send(None)
        del coro
        gc.collect()
        results.append((log, steps.events))
    assert results[0] == results[1] == ([("raised", "GeneratorExit")], ["finally"])


@pytest.mark.parametrize("through", ["awaited object", "arguments"])
def test_suspended_coroutine_in_a_cycle_is_collected(through):
    class Waiting:
        def __await__(self):
            yield "waiting"

    class Namespace:
        def sleep(self, delay):
            awaitable = Waiting()
            self.awaitable = weakref.ref(awaitable)
            return awaitable

    gc.collect()
    namespace, delays = Namespace(), [1]
    coroutine = cpp_sleeper(namespace, delays)
    assert coroutine.send(None) == "waiting"
    if through == "awaited object":
        namespace.awaitable().coroutine = coroutine  # coroutine -> awaited iterator -> awaitable -> coroutine
    else:
        delays.append(coroutine)  # coroutine -> its call's arguments -> delays -> coroutine
    alive = weakref.ref(namespace.awaitable())
    del coroutine, delays
    gc.collect()
    assert alive() is None


# ---- a second awaiter ----


async def py_second_awaiter(log, awaitable):
    """Awaits `awaitable` through the interpreter's own await expression."""
    try:
        log.append(("got", await awaitable))
    except BaseException as e:
        log.append(("raised", type(e).__name__, str(e)))
        raise


AWAITING = {"python": py_awaiting, "runtime": cpp_awaiting}


def second_awaiter(awaited_kind, second, first):
    """A coroutine waits in an await, driven by `first` (its own sends, or a coroutine awaiting it); then a
    second awaiter of kind `second` awaits it too (or its __await__() is driven by name), and the first driver
    goes on to the end."""
    function, log, steps = AWAITING[awaited_kind], [], Steps(1, 2)
    awaited = function(log, [steps])
    driver = awaited if first == "sends" else function(log, [awaited])
    results = [outcome(lambda: driver.send(None))]
    target = awaited.cr_await
    second_log = []
    if second == "__await__() by name":
        # Not an await expression: the interpreter lets a second driver through, and so does the runtime.
        results.append(outcome(lambda: awaited.__await__().send("by name")))
    else:
        refused = AWAITING[second](second_log, [awaited])
        results.append(outcome(lambda: refused.send(None)))
        results.append(outcome(lambda: refused.send(None)))
    results.append(("waits on the same", awaited.cr_await is target, awaited.cr_running))
    results += [outcome(lambda: driver.send(value)) for value in ("a", "b", "c")]
    return results, log, second_log, steps.events


@pytest.mark.parametrize("first", ["sends", "coroutine"])
@pytest.mark.parametrize("second", ["python", "runtime", "__await__() by name"])
@pytest.mark.parametrize("awaited", ["runtime", "python"])
def test_second_awaiter_is_refused_as_python_does(awaited, second, first):
    expected = second_awaiter("python", "python" if second == "runtime" else second, first)
    if second != "__await__() by name":
        assert expected[0][1] == ("raise", "RuntimeError", "coroutine is being awaited already")
        assert expected[2] == [("raised", "RuntimeError")]
    assert second_awaiter(awaited, second, first) == expected


@pytest.mark.parametrize("function", [py_awaiting, cpp_awaiting], ids=["python", "runtime"])
def test_second_task_awaiting_a_coroutine_gets_runtime_error(function):
    async def main():
        log = []
        awaited = function(log, [asyncio.sleep(0), asyncio.sleep(0, "second")])
        first = asyncio.get_running_loop().create_task(awaited)
        await asyncio.sleep(0)  # the first task waits in the awaited coroutine's first sleep
        second_log = []
        second = asyncio.get_running_loop().create_task(py_second_awaiter(second_log, awaited))
        await asyncio.wait([first, second])
        return first.result(), log, second_log, type(second.exception()).__name__

    assert asyncio.run(main()) == (
        None,
        [("got", None), ("got", "second"), "done"],
        [("raised", "RuntimeError", "coroutine is being awaited already")],
        "RuntimeError",
    )


# ---- deep chains of awaits ----


class ThroughAwait:
    """An awaitable whose iterator is a coroutine's __await__() iterator."""

    def __init__(self, coroutine):
        self.coroutine = coroutine

    def __await__(self):
        return self.coroutine.__await__()


LINKS = {"awaiting the next": lambda coroutine: coroutine, "through __await__()": ThroughAwait}
CHAINS = {"python": (py_awaiting,), "runtime": (cpp_awaiting,), "mixed": (cpp_awaiting, py_awaiting)}


def chain(kind, link, length):
    """`length` coroutines, each awaiting the next, the last awaiting Steps(1); the top one first."""
    functions, log = CHAINS[kind], []
    coroutines = [functions[0](log, [Steps(1)])]
    for i in range(1, length):
        coroutines.append(functions[i % len(functions)](log, [LINKS[link](coroutines[-1])]))
    return log, coroutines[::-1]


def runs(items):
    """The items, each run of equal neighbours as (item, count)."""
    result = []
    for item in items:
        if result and result[-1][0] == item:
            result[-1][1] += 1
        else:
            result.append([item, 1])
    return [tuple(run) for run in result]


def drive_chain(kind, link, length):
    """The top of a chain sent None, then every coroutine of it sent None and closed, from the top down."""
    length = {"under the limit": sys.getrecursionlimit() // 2, "past the limit": sys.getrecursionlimit() + 100}[length]
    log, coroutines = chain(kind, link, length)
    first = outcome(lambda: coroutines[0].send(None))
    after = runs([outcome(lambda: coroutine.send(None)) for coroutine in coroutines])
    closed = runs([outcome(coroutine.close) for coroutine in coroutines])
    return first, runs(log), after, closed


@pytest.mark.parametrize("length", ["under the limit", "past the limit"])
@pytest.mark.parametrize("link", LINKS)
@pytest.mark.parametrize("kind", ["runtime", "mixed"])
def test_deep_await_chain_raises_recursion_error_as_python_does(kind, link, length):
    # A chain past the limit overflowed the C stack: both sides run in children, at the same depth.
    expected = in_child(f"t.drive_chain('python', {link!r}, {length!r})")
    if length == "past the limit":
        assert expected[0][:2] == ("raise", "RecursionError")
    assert in_child(f"t.drive_chain({kind!r}, {link!r}, {length!r})") == expected


def throw_or_close_deep(call, length):
    """A chain of runtime coroutines, started, then thrown into or closed from its top with fewer levels left
    than it is long; then every coroutine closed with the limit as it was."""
    log, coroutines = chain("runtime", "awaiting the next", length)
    coroutines[0].send(None)
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(length // 2)
    try:
        result = outcome(lambda: coroutines[0].throw(KeyError("k")) if call == "throw" else coroutines[0].close())
    finally:
        sys.setrecursionlimit(limit)
    closed = runs([outcome(coroutine.close) for coroutine in coroutines])
    return result, runs(log), closed


@pytest.mark.parametrize("call", ["throw", "close"])
def test_throw_and_close_count_each_level_of_a_chain(call):
    # Each nested throw and close counts a level, as a send does: a chain longer than the levels left raises
    # RecursionError where it runs out, and every coroutine can be closed afterwards.
    result, log, closed = in_child(f"t.throw_or_close_deep({call!r}, 400)")
    assert result == ("raise", "RecursionError", "maximum recursion depth exceeded")
    assert log[0][0] == ("raised", "RecursionError") and log[0][1] > 100
    assert closed == [(("yield", None), 400)]


# ---- cycles through what a suspended coroutine holds ----


class Waiting:
    def __await__(self):
        yield "waiting"


def abandon_in_cycle(function, shape):
    """A coroutine of `function` suspended in an await whose object refers back to it, all else dropped;
    a weak reference to the awaited object is returned."""
    log = []
    if shape == "awaited object refers back":
        awaitable = Waiting()
        coroutine = function(log, [awaitable])
        coroutine.send(None)
        awaitable.coroutine = coroutine  # coroutine -> its frame -> awaitable -> coroutine
    else:  # a task left pending: task -> coroutine -> future -> its callbacks -> task
        loop = asyncio.new_event_loop()
        loop.set_exception_handler(lambda loop, context: None)  # "Task was destroyed but it is pending!"
        awaitable = loop.create_future()
        loop.create_task(function(log, [awaitable]))
        loop.run_until_complete(asyncio.sleep(0))
        loop.close()
    return log, weakref.ref(awaitable)


@pytest.mark.parametrize("shape", ["awaited object refers back", "abandoned task"])
def test_cycle_through_what_a_suspended_coroutine_holds_is_collected(shape):
    results = []
    for function in (py_awaiting, cpp_awaiting):
        gc.collect()
        log, awaitable = abandon_in_cycle(function, shape)
        gc.collect()
        results.append((awaitable() is None, log))
    assert results[0] == results[1] == (True, [("raised", "GeneratorExit")])


def memory_growth_over_cycles(function_name, count):
    """Growth of the peak resident size, in bytes, over `count` suspended coroutines abandoned in cycles,
    after as many again to warm up."""
    import resource

    function = globals()[function_name]
    for _ in range(2):
        gc.collect()
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        for _ in range(count):
            abandon_in_cycle(function, "awaited object refers back")
        gc.collect()
    return (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024


def test_cycles_through_suspended_coroutines_leave_memory_flat():
    # Each cycle kept about a kilobyte: 10^5 of them kept about 100 MB.
    growth = {
        name: in_child(f"t.memory_growth_over_cycles({name!r}, 100_000)") for name in ("py_awaiting", "cpp_awaiting")
    }
    assert growth["py_awaiting"] < 16 * 2**20, growth
    assert growth["cpp_awaiting"] < 16 * 2**20, growth


# ---- with blocks ----


class Manager:
    def __init__(self, swallow=False, exit_error=None):
        self.swallow, self.exit_error = swallow, exit_error
        self.calls = []

    def __enter__(self):
        self.calls.append("enter")
        return "entered"

    def __exit__(self, exc_type, exc, tb):
        self.calls.append(("exit", exc_type, type(exc), tb is not None))
        if self.exit_error:
            raise self.exit_error
        return self.swallow


def py_with_block(manager, action):
    with manager as entered:
        action(entered)
    return "after"


def fails(entered):
    raise KeyError(entered)


@pytest.mark.parametrize(
    "action, swallow, exit_error",
    [
        (lambda entered: None, False, None),
        (fails, False, None),
        (fails, True, None),
        (fails, False, RuntimeError("in exit")),
        (lambda entered: None, False, RuntimeError("in exit")),
    ],
    ids=["clean", "error re-raised", "error swallowed", "exit raises over an error", "exit raises"],
)
def test_with_block_matches_python(action, swallow, exit_error):
    results = []
    for function in (py_with_block, probe.with_block):
        manager = Manager(swallow, exit_error)
        results.append((outcome(lambda: function(manager, action)), manager.calls))
    assert results[0] == results[1]


@pytest.mark.parametrize("swallow", [False, True])
def test_with_block_hands_a_cpp_error_to_exit(swallow):
    manager = Manager(swallow)
    expected = ("yield", "after") if swallow else ("raise", "ValueError", "raised in C++")
    assert outcome(lambda: probe.with_cpp_error(manager)) == expected
    assert manager.calls == ["enter", ("exit", ValueError, ValueError, False)]
