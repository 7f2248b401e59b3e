#!/usr/bin/env python3
"""Writes the seed corpus of the session fuzzer into fuzz/corpus/.

The fuzzer reads every value as one byte from the END of its input, so a
seed is the list of its values, reversed. The step codes and the order of
each step's values follow session_fuzzer.cpp; change both together.

Usage: fuzz/make_seeds.py   (rewrites fuzz/corpus/seed-*)
"""
import os

STEPS = [
    "initialize", "finalize", "start", "stop", "scanner_id", "unsupported", "attach", "detach",
    "finger", "fail", "override_info", "wait_passes", "wait_image", "duplicate", "env_fault",
    "auto", "reentry", "prefix", "clear_failures", "sleep", "null_arguments", "feed_image",
    "recreate",
]
S = {name: code for code, name in enumerate(STEPS)}

# Reentry codes (testing/HostChecker.h).
NONE, STOP_OWN, START_OWN, SCANNER_ID_OWN, FINALIZE, INITIALIZE, START_OTHER, STOP_OTHER, \
    UNSUPPORTED_OTHER, NULL_ARGUMENTS, PREFIX, RANDOM = range(12)
# Simulator entries (ktsim.h).
INIT, UNINIT, GET_SCANNER_NUMBER, ABORT, CAPTURE, CLEAR, GET_HANDLE, GET_ID, GET_BUFFER, \
    IS_FINGER_ON, SET_PARAMETER, GET_INFO = range(12)


def known(i=0):
    return [0, i]  # the sensor ID of the i-th attached scanner


def plugged(i=0):
    return [4, i]


def other(j):
    return [5, j]


NULL = [6]


def initialize(callback=True):
    return [S["initialize"], 1 if callback else 0]


def finalize():
    return [S["finalize"]]


def start(ident, callbacks=3):
    return [S["start"]] + ident + [callbacks]


def stop(ident):
    return [S["stop"]] + ident


def scanner_id(ident, null_out=False):
    return [S["scanner_id"]] + ident + [0 if null_out else 1]


def unsupported(slot, ident, a=1, b=2):
    return [S["unsupported"], slot - 7] + ident + [a, b]


def attach(choice, width=16, height=16):
    return [S["attach"], choice, width - 1, height - 1, 100]


def detach(i=0):
    return [S["detach"], i]


def finger(i, on):
    return [S["finger"], i, 1 if on else 0]


def fail(entry, offset=0, count=1, code=0, throw=False, always=False):
    mode = (2 if throw else 0) + (1 if always else 0)
    values = [S["fail"], entry, mode, offset]
    if not always:
        values.append(count - 1)
    if not throw:
        values.append(code)  # index: -1, 7, 0
    return values


def override_info(i, size):
    return [S["override_info"], i, size]


def wait_passes(n=1):
    return [S["wait_passes"], n - 1]


def wait_image():
    return [S["wait_image"]]


def duplicate(i=0):
    return [S["duplicate"], i]


def env_fault(kind, n=0):
    return [S["env_fault"], kind, n]


def auto(mode):
    return [S["auto"], mode]  # (0,0) (1,1) (2,3) (0,5) off


def reentry(monitor, capture):
    return [S["reentry"], monitor, capture]


def simple(name):
    return [S[name]]


def sleep(ms):
    return [S["sleep"], ms]


def null_arguments(ident):
    return [S["null_arguments"]] + ident


def feed_image(i, width, height):
    return [S["feed_image"], i, width - 1, height - 1]


def capture_cycle(i=0):
    return finger(i, True) + wait_image() + finger(i, False) + wait_image()


SEEDS = {
    "capture-one": attach(0) + initialize() + wait_passes() + start(known()) + capture_cycle()
    + stop(known()) + finalize(),
    "callbacks-stop-own": reentry(START_OWN, STOP_OWN) + attach(0) + initialize() + wait_passes()
    + capture_cycle() + capture_cycle() + finalize(),
    "callbacks-random": reentry(RANDOM, RANDOM) + attach(0) + attach(6) + initialize()
    + wait_passes() + start(known(1)) + auto(1) + wait_image() + wait_image() + simple("recreate")
    + initialize() + wait_passes() + wait_image() + finalize(),
    "callbacks-finalize": reentry(FINALIZE, FINALIZE) + auto(0) + attach(0) + initialize()
    + wait_passes() + start(known()) + wait_image() + stop(known()) + finalize(),
    "duplicate-ids": attach(0) + attach(1) + duplicate(0) + initialize() + wait_passes()
    + start(known()) + start(plugged(1)) + finger(0, True) + finger(1, True) + wait_image()
    + detach(0) + wait_passes(2) + stop(known()) + finalize(),
    "capture-faults": attach(0) + fail(CAPTURE, 0, 2, 1) + fail(GET_INFO, 1, throw=True)
    + initialize() + wait_passes() + start(known()) + capture_cycle() + override_info(0, 4)
    + capture_cycle() + override_info(0, 5) + capture_cycle() + override_info(0, 7)
    + capture_cycle() + finalize(),
    "monitor-faults": attach(0) + attach(2) + fail(GET_HANDLE, 1, 1, 0) + fail(GET_ID, 0, 1, 1)
    + initialize() + wait_passes(3) + fail(GET_SCANNER_NUMBER, 0, always=True, code=2)
    + wait_passes(2) + simple("clear_failures") + wait_passes(2) + finalize(),
    "env-faults": attach(0) + env_fault(0, 0) + initialize() + env_fault(2, 3) + initialize()
    + wait_passes() + start(known()) + finalize() + env_fault(3) + env_fault(4) + initialize()
    + env_fault(4) + initialize() + wait_passes() + start(known()) + capture_cycle() + finalize(),
    "null-arguments": null_arguments(NULL) + scanner_id(known(), True) + attach(0) + initialize()
    + wait_passes() + null_arguments(known()) + scanner_id(known(), True) + start(NULL)
    + stop(NULL) + unsupported(14, NULL) + unsupported(21, other(2), 255, 255)
    + scanner_id(other(4)) + finalize() + null_arguments(known()),
    "odd-scanner-ids": attach(5) + attach(3) + attach(2) + attach(4) + initialize()
    + wait_passes() + scanner_id(known(0)) + scanner_id(known(1)) + scanner_id(known(2))
    + scanner_id(known(3)) + unsupported(7, known(0)) + unsupported(20, known(1), 3, 4)
    + finalize(),
    "missing-entry-points": env_fault(5, IS_FINGER_ON) + env_fault(5, GET_INFO) + attach(0)
    + initialize() + wait_passes() + start(known()) + capture_cycle() + stop(known())
    + finalize(),
    "lifecycle": finalize() + initialize(False) + initialize() + attach(0) + wait_passes(2)
    + start(known(), 0) + finger(0, True) + sleep(2) + simple("recreate") + simple("prefix")
    + initialize() + wait_passes() + finalize() + finalize(),
    "fed-images": attach(0, 8, 8) + initialize() + wait_passes() + start(known(), 2)
    + feed_image(0, 32, 4) + capture_cycle() + feed_image(0, 1, 1) + capture_cycle()
    + stop(known()) + finalize(),
    "hot-plug": initialize() + attach(0) + wait_passes() + start(known()) + finger(0, True)
    + wait_image() + detach(0) + wait_passes(2) + attach(0) + wait_passes() + start(known())
    + capture_cycle() + finalize(),
}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, values in SEEDS.items():
        assert all(0 <= v < 256 for v in values), name
        with open(os.path.join(folder, "seed-" + name), "wb") as out:
            out.write(bytes(reversed(values)))
    print(f"{len(SEEDS)} seeds written to {folder}")


if __name__ == "__main__":
    main()
