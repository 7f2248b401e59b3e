#!/usr/bin/python3
"""A scanner plugged in and pulled out under umockdev's testbed reaches the
host (kt-capture with the simulated SDK) within 250 ms of udev's event, not
at the monitor's next 5 s pass.

Run under umockdev-wrapper, so that kt-capture and the plug-in's libudev see
the testbed's /sys and its device events:

    umockdev-wrapper /usr/bin/python3 plug_unplug_umockdev.py KT_CAPTURE WORK_DIR

Once the monitor's first pass has reported the scenario's scanner, the
simulated SDK reports a second one that the control socket attaches; the
testbed then announces a USB device 16d1:0400 ("add"), and later, after that
scanner is detached, its "remove". Prints the two delays; exits 0 when
both are within the bound, 1 otherwise.
"""
import os
import select
import socket
import subprocess
import sys
import time

try:
    import gi

    gi.require_version("UMockdev", "1.0")
    from gi.repository import UMockdev
except (ImportError, ValueError) as missing:
    # CTest counts exit 77 as skipped (scripts/install-deps tests brings these).
    print("skipped: umockdev's introspection data for Python is not installed"
          " (gir1.2-umockdev-1.0, python3-gi): %s" % missing)
    sys.exit(77)

BOUND_S = 0.250
SPACED_S = 0.100
DEADLINE_S = 20.0

SYSPATH = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"
SCANNER = (
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
    "N: bus/usb/001/004\n"
    "E: DEVNAME=/dev/bus/usb/001/004\n"
    "E: DEVTYPE=usb_device\n"
    "E: DRIVER=usb\n"
    "E: SUBSYSTEM=usb\n"
    "E: PRODUCT=16d1/400/100\n"
    "E: BUSNUM=001\n"
    "E: DEVNUM=004\n"
    "E: MAJOR=189\n"
    "E: MINOR=3\n"
    "A: idVendor=16d1\n"
    "A: idProduct=0400\n"
    "A: busnum=1\n"
    "A: devnum=4\n"
    "A: dev=189:3\n"
)


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


class Lines:
    """kt-capture's output, a line at a time, each with the time it came."""

    def __init__(self, stream):
        self.stream = stream
        self.buffer = b""

    def wait_for(self, word, sensor, deadline_s):
        end = time.monotonic() + deadline_s
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                text = line.decode(errors="replace")
                fields = text.split()
                if len(fields) >= 4 and fields[2] == word and fields[3] == sensor:
                    return time.monotonic(), text
            left = end - time.monotonic()
            if left <= 0:
                fail("no '%s %s' line within %.0f s" % (word, sensor, deadline_s))
            ready, _, _ = select.select([self.stream], [], [], left)
            if ready:
                chunk = os.read(self.stream.fileno(), 4096)
                if not chunk:
                    fail("kt-capture ended before a '%s' line" % word)
                self.buffer += chunk


def command(path, line):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as control:
        control.settimeout(DEADLINE_S)
        control.connect(path)
        control.sendall((line + "\n").encode())
        reply = control.makefile().readline()
    if not reply.startswith("ok"):
        fail("'%s' answered '%s'" % (line, reply.strip()))


def main():
    tool, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    sock = os.path.join(work, "sim.sock")
    if os.path.exists(sock):
        os.unlink(sock)
    testbed = UMockdev.Testbed.new()
    child = subprocess.Popen(
        [tool, "--scenario", "ids=SIM-Z-000009;auto=off;socket=" + sock, "--count", "1",
         "--time-limit", "60", "--out", os.path.join(work, "captures")],
        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        lines = Lines(child.stdout)
        # The scenario's scanner comes in the monitor's first pass: from
        # then on the plug-in listens, and the next pass is 5 s away.
        lines.wait_for("plug", "Supr000009", DEADLINE_S)
        # Past the 50 ms by which the monitor spaces its passes, as a
        # person's plug is: the bound is then the event's path alone.
        time.sleep(SPACED_S)

        command(sock, "attach SIM-A-000001 16x16 500")
        sent = time.monotonic()
        if not testbed.add_from_string(SCANNER):  # announces the device: "add"
            fail("the testbed did not take the device")
        came, text = lines.wait_for("plug", "Supr000001", DEADLINE_S)
        plug = came - sent
        print("plug   %.1f ms after the add event: %s" % (plug * 1000, text), flush=True)

        time.sleep(SPACED_S)
        command(sock, "detach SIM-A-000001")
        sent = time.monotonic()
        testbed.uevent(SYSPATH, "remove")
        came, text = lines.wait_for("unplug", "Supr000001", DEADLINE_S)
        unplug = came - sent
        print("unplug %.1f ms after the remove event: %s" % (unplug * 1000, text), flush=True)
        testbed.remove_device(SYSPATH)

        if plug > BOUND_S or unplug > BOUND_S:
            fail("an event reached the host later than %.0f ms" % (BOUND_S * 1000))
        print("ok", flush=True)
    finally:
        child.terminate()
        try:
            child.wait(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()


if __name__ == "__main__":
    main()
