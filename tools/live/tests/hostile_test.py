#!/usr/bin/python3
"""kt-capture --serve against hostile and careless clients, over raw sockets
on loopback: what another user without the token, or a user with it, can
send, and what it may cost the run.

    hostile_test.py --kt-capture PATH --failing-sdk PATH --work DIR CASE

CASE is one of the functions named in CASES below. Every wait has a
deadline; each case takes a few seconds.
"""

import argparse
import json
import os
import resource
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

WAIT = 20  # seconds: a deadline for anything that should be quick
MIB = 1024 * 1024
# kt-capture may grow by this much over an idle run, whatever a client sends.
MEMORY_BOUND = 100 * MIB


class Tool:
    """kt-capture --serve as a child process."""

    def __init__(self, exe, work, scenario, extra=(), nofile=None, serve="0", user=None,
                 prepare=None):
        self.work = tempfile.mkdtemp(prefix="run-", dir=work)
        self.out = os.path.join(self.work, "captures")
        if prepare is not None:
            prepare(self.out)
        limits = None
        if nofile is not None:
            def limits():
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
        if user is not None:
            os.chown(self.work, user, user)
        # Under AddressSanitizer freed memory waits in a quarantine of up to
        # 256 MiB before it is reused, which the memory bounds would count as
        # growth; a small quarantine keeps what they measure kt-capture's own.
        # (A build without the sanitizer ignores the variable.)
        env = dict(os.environ)
        asan = [env.get("ASAN_OPTIONS", ""), "quarantine_size_mb=4",
                "thread_local_quarantine_size_kb=64"]
        env["ASAN_OPTIONS"] = ":".join(part for part in asan if part)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [exe, "--serve", serve, "--scenario", scenario, "--out", self.out, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=self.work, preexec_fn=limits,
            env=env, user=user, group=user, extra_groups=[] if user is not None else None)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.url = None
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline and self.proc.poll() is None:
            if any(line.startswith("live view: ") for line in self.output()):
                break
            time.sleep(0.02)
        url_file = os.path.join(self.out, "live-view.url")
        printed = [line.split(" ")[2] for line in self.output() if line.startswith("live view: ")]
        deadline = time.monotonic() + WAIT
        while user is not None and not os.path.exists(url_file) and time.monotonic() < deadline:
            time.sleep(0.02)  # another user's run: its stdout is not a terminal either
        if os.path.exists(url_file):
            with open(url_file) as text:
                self.url = text.read().strip()
        elif printed and "token=" in printed[0]:
            self.url = printed[0]  # a terminal's line (or an older kt-capture's)
        else:
            return  # the run ended first; the case says whether it should
        rest = self.url[len("http://"):]
        self.host, query = rest.split("/", 1)
        self.token = query.split("token=", 1)[1]
        address, port = self.host.rsplit(":", 1)
        self.address, self.port = address.strip("[]"), int(port)

    def _read(self):
        for raw in self.proc.stdout:
            with self.lock:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))

    def output(self):
        with self.lock:
            return list(self.lines)

    def text(self):
        return "\n".join(self.output())

    def memory(self, field="VmHWM"):
        """The child's peak (or current) resident memory, in bytes."""
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
        raise AssertionError(f"no {field} for the child")

    def wait(self, seconds):
        """The exit status within `seconds`, or None (then killed)."""
        try:
            status = self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=WAIT)
            return None
        self.reader.join(timeout=WAIT)
        return status

    def stop(self, signo=signal.SIGTERM, seconds=WAIT):
        if self.proc.poll() is None:
            self.proc.send_signal(signo)
        return self.wait(seconds)

    def connect(self, source=None, receive_buffer=None, timeout=WAIT):
        family = socket.AF_INET6 if ":" in self.address else socket.AF_INET
        connection = socket.socket(family, socket.SOCK_STREAM)
        if receive_buffer is not None:
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        if source is not None:
            connection.bind((source, 0))
        connection.settimeout(timeout)
        try:
            connection.connect((self.address, self.port))
        except OSError:
            connection.close()
            raise
        connection.settimeout(WAIT)
        return connection

    def head(self, method, path, headers=(), token=True):
        if token:
            path += ("&" if "?" in path else "?") + "token=" + self.token
        lines = [f"{method} {path} HTTP/1.1", f"Host: {self.host}", *headers]
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    def exchange(self, data, seconds=WAIT):
        """Sends `data` and reads the answer until the server closes or
        `seconds` pass; returns (status, headers text, body bytes)."""
        with self.connect() as connection:
            try:
                connection.sendall(data)
            except (BrokenPipeError, ConnectionResetError):
                pass
            answer = read_until_closed(connection, seconds)
        return parse(answer)

    def state(self):
        status, _, body = self.exchange(self.head("GET", "/api/state", ["Connection: close"]))
        assert status == 200, f"/api/state: {status} {body[:200]!r}"
        return json.loads(body)


def read_until_closed(connection, seconds, limit=64 * MIB, until=None):
    """What comes within `seconds` until the connection closes, a whole
    answer is in, or `until` (bytes) has come."""
    answer = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and len(answer) < limit:
        ready, _, _ = select.select([connection], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        try:
            more = connection.recv(65536)
        except (ConnectionResetError, OSError):
            break
        if not more:
            break
        answer += more
        if answer.startswith(b"HTTP/1.") and complete(answer):
            break
        if until is not None and until in answer:
            break
    return answer


def complete(answer):
    """Whether a whole answer with a Content-Length is in."""
    head, sep, body = answer.partition(b"\r\n\r\n")
    if not sep:
        return False
    for line in head.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == b"content-length":
            return len(body) >= int(value)
    return False


def parse(answer):
    if not answer.startswith(b"HTTP/1."):
        return 0, "", answer
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode(errors="replace").split("\r\n")
    return int(lines[0].split(" ", 2)[1]), "\n".join(lines[1:]).lower(), body


def until(what, check, seconds=WAIT):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def png(width, height, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


# Scenarios: fingers by themselves (every 40 ms), and the zero-delay flood.
AUTO = "scanners=2;ids=SIM-A-000001,SIM-B-000002;size=300x400;dpi=500;auto=20/20"
FLOOD = "scanners=2;ids=SIM-A-000001,SIM-B-000002;size=300x400;dpi=500;auto=0/0"
MANUAL = "scanners=1;ids=SIM-A-000001;size=300x400;dpi=500;auto=off"


def trickle(args):
    """Connections that send their head a byte pair at a time: each is
    closed after the head deadline; neither the time limit nor SIGTERM waits
    for them; a client from another address is still served."""
    def attack(tool, count, stop, closed_at=None, opened=None):
        """Opens `count` connections and sends each a byte pair every 0.2 s
        until `stop`; `closed_at` gets the time each was found closed,
        `opened` how many were opened."""
        closed_at = {} if closed_at is None else closed_at
        connections = []
        for _ in range(count):
            try:
                connections.append(tool.connect(source="127.0.0.2"))
            except OSError:
                pass
        if opened is not None:
            opened.append(len(connections))
        while not stop.is_set():
            for index, connection in enumerate(connections):
                if index in closed_at:
                    continue
                try:
                    connection.send(b"X-")
                except OSError:
                    closed_at[index] = time.monotonic()
            stop.wait(0.2)
        for connection in connections:
            connection.close()
        return closed_at

    # A time limit ends the run on time.
    tool = Tool(args.kt_capture, args.work, AUTO, ["--count", "1", "--time-limit", "1"])
    stop = threading.Event()
    attacker = threading.Thread(target=attack, args=(tool, 100, stop), daemon=True)
    attacker.start()
    status = tool.wait(1 + 3)
    stop.set()
    attacker.join(WAIT)
    # 0, or 3 when a loaded machine (a sanitizer) left a sensor without its image.
    assert status in (0, 3), f"the run did not end at its time limit (status {status}):\n{tool.text()}"
    assert time.monotonic() - tool.started < 1 + 2.5, "the run outlived its time limit"

    # Each is cut off at the head deadline (5 s); SIGTERM ends the run at
    # once. The wait ends once every connection is found closed, or after
    # the 7 s that a connection may be held at most.
    tool = Tool(args.kt_capture, args.work, AUTO, ["--count", "1"])
    stop = threading.Event()
    result = {}
    count = []
    attacker = threading.Thread(target=attack, args=(tool, 100, stop, result, count), daemon=True)
    idle = tool.memory("VmRSS")
    opened = time.monotonic()
    attacker.start()
    time.sleep(0.5)
    assert tool.state()["run"]["ended"] is False  # served from 127.0.0.1 meanwhile
    while time.monotonic() - opened < 7 and not (count and len(result) >= count[0]):
        time.sleep(0.05)
    grown = tool.memory() - idle
    assert grown < MEMORY_BOUND, f"kt-capture grew by {grown // MIB} MiB"
    stop.set()
    attacker.join(WAIT)
    assert len(result) > 0, "no trickling connection was closed"
    late = [t - opened for t in result.values() if t - opened > 5 + 2.5]
    assert not late, f"trickling connections held past the head deadline: {late}"
    begun = time.monotonic()
    status = tool.stop(signal.SIGTERM, seconds=5)
    assert status == 128 + signal.SIGTERM, f"SIGTERM: status {status}\n{tool.text()}"
    assert time.monotonic() - begun < 1.5, "SIGTERM took over a second"


def huge_head(args):
    """A request line or a header that never ends, many header lines, and a
    head just over 8 KiB: refused after a bounded read; memory stays."""
    tool = Tool(args.kt_capture, args.work, MANUAL)
    tool.state()
    idle = tool.memory("VmRSS")
    for start in (b"GET /", b"GET / HTTP/1.1\r\nHost: x\r\nX-Long: ", b"GET / HTTP/1.1\r\n"):
        filler = b"a" * MIB if not start.endswith(b"\r\n") else b"X-A: b\r\n" * (MIB // 8)
        with tool.connect() as connection:
            connection.sendall(start)
            sent = 0
            deadline = time.monotonic() + 5
            try:
                while sent < 300 * MIB and time.monotonic() < deadline:
                    connection.sendall(filler)
                    sent += len(filler)
            except (BrokenPipeError, ConnectionResetError, socket.timeout):
                pass
            assert sent < 300 * MIB, f"{start!r}: the server read 300 MiB of one head"
    status, _, _ = tool.exchange(tool.head("GET", "/api/state", ["X-Pad: " + "p" * 8200]))
    assert status in (413, 414, 431), f"a 8 KiB head got {status}"
    assert tool.state()["run"]["ended"] is False
    grown = tool.memory() - idle
    assert grown < MEMORY_BOUND, f"kt-capture grew by {grown // MIB} MiB"
    assert tool.stop() == 128 + signal.SIGTERM


def bodies(args):
    """With the token: no body without a Content-Length, no content coding,
    nothing over the bounds, no multi-range answer."""
    tool = Tool(args.kt_capture, args.work, AUTO, ["--count", "1"])
    # One snapshot for both conditions: with two, the first may list only the
    # sensor that has saved and the second both, the other not yet saved.
    def both_saved():
        sensors = tool.state()["sensors"]
        return len(sensors) == 2 and all(s["saved"] >= 1 for s in sensors)

    until("a capture written", both_saved)
    idle = tool.memory("VmRSS")
    origin = f"Origin: http://{tool.host}"
    cases = [
        ("POST without Content-Length", tool.head("POST", "/api/stop", [origin]) + b'{"sensor":', 411),
        ("POST chunked", tool.head("POST", "/api/stop", [origin, "Transfer-Encoding: chunked"])
         + b"40000000\r\n" + b"a" * 4096, 411),
        ("POST brotli", tool.head("POST", "/api/stop", [origin, "Content-Encoding: br",
                                                       "Content-Length: 3361"]) + b"\x1b" * 3361, 415),
        ("POST gzip upload", tool.head("POST", "/api/sim/feed?scanner=SIM-A-000001",
                                       [origin, "Content-Encoding: gzip", "Content-Length: 100"]), 415),
        ("POST JSON over 4 KiB", tool.head("POST", "/api/stop", [origin, "Content-Length: 5000"]), 413),
        ("POST upload over 16 MiB", tool.head("POST", "/api/sim/feed?scanner=SIM-A-000001",
                                              [origin, f"Content-Length: {16 * MIB + 1}"]), 413),
        ("GET with a body", tool.head("GET", "/api/state", ["Content-Length: 10"]), 413),
    ]
    for name, data, expected in cases:
        status, _, body = tool.exchange(data, seconds=5)
        assert status == expected, f"{name}: got {status} {body[:200]!r}, wanted {expected}"
    # With its body sent along, the refusal may be lost to the reset that
    # closing on unread bytes sends; the body is never read either way.
    status, _, _ = tool.exchange(tool.head("GET", "/api/state", ["Content-Length: 10"]) + b"0123456789")
    assert status in (0, 413), f"GET with a body sent: {status}"
    ranges = "bytes=" + ",".join(["1-1"] * 1900)  # as many as an 8 KiB head holds
    for path in ("/api/capture?sensor=Supr000001&n=1", "/api/image?sensor=Supr000001"):
        status, headers, body = tool.exchange(tool.head("GET", path, ["Range: " + ranges]))
        assert status == 200, f"{path} with 2700 ranges: {status}"
        assert "multipart" not in headers and body.startswith(b"\x89PNG"), headers
        assert len(body) < 2 * MIB, f"{path}: {len(body)} bytes"
    grown = tool.memory() - idle
    assert grown < MEMORY_BOUND, f"kt-capture grew by {grown // MIB} MiB"
    assert tool.stop() == 128 + signal.SIGTERM


def descriptors(args):
    """Idle connections by the hundred under a low descriptor limit: the
    run's own files never run out."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    tool = Tool(args.kt_capture, args.work, AUTO, ["--count", "5", "--time-limit", "3"], nofile=160)
    idle = tool.memory("VmRSS") if tool.proc.poll() is None else 0
    connections = []
    grown = 0
    while tool.proc.poll() is None and len(connections) < 1100:
        try:
            connections.append(tool.connect(timeout=0.2))
        except OSError:
            time.sleep(0.01)
        try:
            grown = max(grown, tool.memory() - idle)
        except (OSError, AssertionError):
            pass  # ended meanwhile
    status = tool.wait(WAIT)
    assert grown < MEMORY_BOUND, f"kt-capture grew by {grown // MIB} MiB"
    for connection in connections:
        connection.close()
    # 0, or 3 when a loaded machine left a sensor short of its five; never
    # 1, a file that could not be written.
    assert status in (0, 3), f"status {status} under 1100 idle connections:\n{tool.text()}"
    written = sorted(os.listdir(tool.out))
    for name in ("Supr000001-001.png", "Supr000002-001.png", "contact-sheet.png"):
        assert name in written, f"{name} missing: {written}\n{tool.text()}"


def saved_files(args):
    """A capture swapped in its folder, for a link or another file, is not
    served; the file that was written is, once back."""
    tool = Tool(args.kt_capture, args.work, AUTO, ["--count", "1"])
    until("a capture written", lambda: any(s["saved"] >= 1 for s in tool.state()["sensors"]))
    sensor = next(s["sensor"] for s in tool.state()["sensors"] if s["saved"] >= 1)
    path = os.path.join(tool.out, f"{sensor}-001.png")
    request = tool.head("GET", f"/api/capture?sensor={sensor}&n=1")
    status, _, body = tool.exchange(request)
    with open(path, "rb") as written:
        original = written.read()
    assert status == 200 and body == original, f"the capture as written: {status}"
    os.rename(path, path + ".kept")
    os.symlink("/dev/zero", path)
    status, _, body = tool.exchange(request, seconds=5)
    assert status == 410, f"a capture swapped for a link to /dev/zero: {status}, {len(body)} bytes"
    os.unlink(path)
    with open(path, "wb") as other:
        other.write(original + b"\0" * MIB)
    status, _, _ = tool.exchange(request, seconds=5)
    assert status == 410, f"a capture swapped for another file: {status}"
    os.rename(path + ".kept", path)
    status, _, body = tool.exchange(request)
    assert status == 200 and body == original, f"the capture back in its place: {status}"
    assert tool.stop() == 128 + signal.SIGTERM
    # A finger image record is no picture: sent as the file it is, to keep
    # under its own name, never as image/png.
    tool = Tool(args.kt_capture, args.work, AUTO, ["--count", "1", "--format", "iso2011"])
    until("a record written", lambda: any(s["saved"] >= 1 for s in tool.state()["sensors"]))
    assert tool.state()["run"]["fileFormat"] == "iso2011"
    sensor = next(s["sensor"] for s in tool.state()["sensors"] if s["saved"] >= 1)
    status, headers, body = tool.exchange(tool.head("GET", f"/api/capture?sensor={sensor}&n=1"))
    with open(os.path.join(tool.out, f"{sensor}-001.fir"), "rb") as written:
        assert status == 200 and body == written.read(), f"the record as written: {status}"
    assert "content-type: application/octet-stream" in headers, headers
    assert f'content-disposition: attachment; filename="{sensor.lower()}-001.fir"' in headers, headers
    assert tool.stop() == 128 + signal.SIGTERM


def addresses(args):
    """Every form of the wildcard is refused, and IPv4 in IPv6 form too."""
    for value in ("0.0.0.0:0", "[::]:0", "[::ffff:0.0.0.0]:0", "[::ffff:127.0.0.1]:0", "[0::0]:0"):
        done = subprocess.run([args.kt_capture, "--serve", value, "--scenario", MANUAL,
                               "--out", os.path.join(args.work, "refused")],
                              capture_output=True, text=True, timeout=WAIT)
        assert done.returncode == 2, f"--serve {value}: status {done.returncode}\n{done.stderr}"
        assert "--serve" in done.stderr, done.stderr


def streams(args):
    """Event streams that never read are cut off at the send deadline, so
    they do not hold the viewer slots; the run's end closes every reading
    stream at once."""
    tool = Tool(args.kt_capture, args.work, FLOOD, ["--count", "1"])
    stuck = []
    for _ in range(32):
        connection = tool.connect(receive_buffer=4096)
        connection.sendall(tool.head("GET", "/api/events"))
        stuck.append(connection)
    begun = time.monotonic()
    freed = False
    while not freed and time.monotonic() - begun < 15:
        with tool.connect() as viewer:
            viewer.sendall(tool.head("GET", "/api/events"))
            answer = read_until_closed(viewer, 1.0, until=b"event: snapshot")
            freed = answer.startswith(b"HTTP/1.1 200") and b"event: snapshot" in answer
        if not freed:
            time.sleep(0.1)
    assert freed, "32 streams that never read still hold every viewer slot after 15 s"
    for connection in stuck:
        connection.close()

    readers = []
    for _ in range(8):
        connection = tool.connect()
        connection.sendall(tool.head("GET", "/api/events"))
        readers.append(connection)
    until("8 viewers", lambda: tool.state()["run"]["ended"] is False, seconds=5)
    time.sleep(0.3)
    for connection in readers:  # drain what came so far
        connection.setblocking(False)
        try:
            while connection.recv(1 << 20):
                pass
        except BlockingIOError:
            pass
        connection.setblocking(True)
    tool.proc.send_signal(signal.SIGTERM)
    ended = time.monotonic()
    for connection in readers:
        rest = read_until_closed(connection, 2.0)
        assert b"event: end" in rest, f"a viewer heard no end: {rest[-300:]!r}"
        assert time.monotonic() - ended < 1.5, "a viewer's stream stayed open after the end"
        connection.close()
    assert tool.wait(5) == 128 + signal.SIGTERM


def page_bounds(args):
    """Uploads and scanners attached through the page cost bounded work and
    memory: one upload read at a time, none for an unknown scanner, a pixel
    bound for both."""
    tool = Tool(args.kt_capture, args.work, MANUAL)
    tool.state()
    idle = tool.memory("VmRSS")
    origin = f"Origin: http://{tool.host}"

    def post(path, body, content_type="application/json"):
        data = tool.head("POST", path, [origin, f"Content-Type: {content_type}",
                                        f"Content-Length: {len(body)}"]) + body
        status, _, answer = tool.exchange(data)
        return status, answer

    bomb = png(8192, 8192, b"\0" * (8192 * 8193))  # 64 Mpixel in about 65 KB
    status, answer = post("/api/sim/feed?scanner=SIM-A-000001", bomb, "image/png")
    assert status == 413, f"a 64 Mpixel upload: {status} {answer!r}"
    status, answer = post("/api/sim/feed?scanner=NO-SUCH", bomb, "image/png")
    assert status == 404, f"an upload to no scanner: {status} {answer!r}"
    largest = png(2048, 2048, b"\0" * (2048 * 2049))
    answers = []
    lock = threading.Lock()

    def upload():
        result = post("/api/sim/feed?scanner=SIM-A-000001", largest, "image/png")[0]
        with lock:
            answers.append(result)
    uploaders = [threading.Thread(target=upload, daemon=True) for _ in range(48)]
    for thread in uploaders:
        thread.start()
    for thread in uploaders:
        thread.join(WAIT)
    assert len(answers) == 48 and set(answers) <= {200, 503} and 200 in answers, answers

    status, answer = post("/api/sim/attach", json.dumps(
        {"scanner": "BIG", "width": 8192, "height": 8192}).encode())
    assert status == 400 and b"pixels" in answer, f"an 8192x8192 scanner: {status} {answer!r}"
    taken = []
    for n in range(20):
        status, _ = post("/api/sim/attach", json.dumps(
            {"scanner": f"PAGE-{n:02}", "width": 2048, "height": 2048}).encode())
        taken.append(status)
    assert taken[:4] == [200] * 4 and set(taken[4:]) == {409}, taken
    grown = tool.memory() - idle
    assert grown < MEMORY_BOUND, f"kt-capture grew by {grown // MIB} MiB"
    assert tool.stop() == 128 + signal.SIGTERM


def early_end(args):
    """A run that ends right after its server starts (UFS_Init fails) ends,
    every time."""
    for attempt in range(60):
        tool = Tool(args.kt_capture, args.work, MANUAL, ["--vendor", args.failing_sdk])
        status = tool.wait(5)
        assert status == 1, f"run {attempt}: status {status}\n{tool.text()}"


NOBODY = 65534
SKIP = 77  # CTest's SKIP_RETURN_CODE for this script


def flood(host, port, sources, count, seconds):
    """Another user's flood: `count` connections from each of `sources`
    kept open for `seconds`, each reopened as soon as it is closed; one in
    ten sends a request head without the token. Prints what it saw as JSON:
    connections opened, closed by the server, answered with any byte, and
    the longest time one was held."""
    import selectors
    chooser = selectors.DefaultSelector()
    seen = {"opened": 0, "closed": 0, "answered": 0, "held": 0.0}
    head = f"GET /api/state HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode()

    def open_one(source, index):
        connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        connection.bind((source, 0))
        connection.setblocking(False)
        try:
            connection.connect((host, port))
        except BlockingIOError:
            pass
        except OSError:
            connection.close()
            return False
        seen["opened"] += 1
        chooser.register(connection, selectors.EVENT_WRITE, [source, index, time.monotonic(), False])
        return True

    for source in sources:
        for index in range(count):
            open_one(source, index)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for key, events in chooser.select(timeout=0.05):
            connection, data = key.fileobj, key.data
            if events & selectors.EVENT_WRITE and not data[3]:
                data[3] = True
                if connection.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0 and data[1] % 10 == 0:
                    try:
                        connection.send(head)
                    except OSError:
                        pass
                chooser.modify(connection, selectors.EVENT_READ, data)
                continue
            try:
                more = connection.recv(4096)
            except OSError:
                more = b""
            if more:
                seen["answered"] += 1
            seen["closed"] += 1
            seen["held"] = max(seen["held"], time.monotonic() - data[2])
            chooser.unregister(connection)
            connection.close()
            open_one(data[0], data[1])
    for key in list(chooser.get_map().values()):
        seen["held"] = max(seen["held"], time.monotonic() - key.data[2])
        key.fileobj.close()
    print(json.dumps(seen), flush=True)


def run_as(user, *arguments, seconds=WAIT):
    """This script's `arguments` (a --flood or --fetch) run as `user`."""
    return subprocess.Popen([sys.executable, os.path.abspath(__file__), *arguments],
                            stdout=subprocess.PIPE, text=True, user=user, group=user,
                            extra_groups=[], cwd="/")


def timed_get(tool, path):
    """(status, seconds) of one GET on a fresh connection."""
    begun = time.monotonic()
    connection = tool.connect(timeout=5)
    try:
        connection.sendall(tool.head("GET", path, ["Connection: close"]))
        status, _, _ = parse(read_until_closed(connection, 5))
    finally:
        connection.close()
    return status, time.monotonic() - begun


def other_users(args):
    """Another user's idle connections by the hundred, on 127.0.0.1 and on
    other loopback addresses, are closed as they come, unanswered, and hold
    no place: the user's viewer still gets its state and every image within
    a second. Root is another user to a run that is not root's. Needs root
    (to be two users); skipped otherwise."""
    if os.geteuid() != 0:
        print("SKIP: other_users runs a client as another user (nobody), which needs root")
        sys.exit(SKIP)
    os.chmod(args.work, 0o755)  # for nobody's run below
    tool = Tool(args.kt_capture, args.work, AUTO, ["--count", "1"])
    until("an image of each sensor", lambda: all(
        s["latest"] is not None for s in tool.state()["sensors"]) and len(tool.state()["sensors"]) == 2)
    sensors = [s["sensor"] for s in tool.state()["sensors"]]
    sources = ["127.0.0.1"] + [f"127.0.0.{n}" for n in range(2, 8)]
    attacker = run_as(NOBODY, "--flood", tool.address, str(tool.port), ",".join(sources[:1]), "300",
                      "6")
    others = run_as(NOBODY, "--flood", tool.address, str(tool.port), ",".join(sources[1:]), "50",
                    "6")
    time.sleep(1.0)  # the flood is up
    slow = []
    for _ in range(5):
        for path in ["/api/state"] + [f"/api/image?sensor={s}" for s in sensors]:
            status, took = timed_get(tool, path)
            if status != 200 or took > 1.0:
                slow.append((path, status, round(took, 3)))
        time.sleep(0.2)
    floods = [json.loads(p.communicate(timeout=WAIT)[0]) for p in (attacker, others)]
    assert not slow, f"the viewer under another user's flood: {slow}; the flood saw {floods}"
    for seen in floods:
        assert seen["closed"] > 0 and seen["answered"] == 0, f"another user's connections: {seen}"
        assert seen["held"] < 2.0, f"another user's connection was held {seen['held']:.1f} s"
    assert tool.stop() == 128 + signal.SIGTERM

    # A run of nobody's: root's connection is closed unanswered, nobody's own
    # is served.
    tool = Tool(args.kt_capture, args.work, MANUAL, user=NOBODY)
    assert tool.url is not None, tool.text()
    with tool.connect() as connection:
        connection.sendall(tool.head("GET", "/api/state"))
        answer = read_until_closed(connection, 5)
    assert answer == b"", f"root's request to nobody's run got {answer[:100]!r}"
    fetch = run_as(NOBODY, "--fetch", tool.address, str(tool.port), tool.token)
    status = fetch.communicate(timeout=WAIT)[0].strip()
    assert status == "200", f"nobody's request to its own run: {status}"
    assert tool.stop() == 128 + signal.SIGTERM


def url_file(args):
    """live-view.url holds what this run wrote and nothing another could
    have: a file or link found in its place is replaced by a new file of the
    run's own, and in a folder that others may write in none is written."""
    target = os.path.join(args.work, "elsewhere.txt")
    with open(target, "w") as other:
        other.write("http://127.0.0.1:1/?token=planted\n")

    def planted(out):
        os.mkdir(out, 0o700)
        os.symlink(target, os.path.join(out, "live-view.url"))

    tool = Tool(args.kt_capture, args.work, MANUAL, prepare=planted)
    path = os.path.join(tool.out, "live-view.url")
    assert tool.url is not None and "planted" not in tool.url, f"the URL read: {tool.url}"
    assert not os.path.islink(path), "live-view.url is still the link found there"
    assert os.stat(path).st_mode & 0o777 == 0o600
    assert tool.state()["run"]["ended"] is False  # the URL read is the run's own
    with open(target) as other:
        assert "planted" in other.read(), "the link's target was written through"
    assert tool.stop() == 128 + signal.SIGTERM

    def shared(out):
        os.mkdir(out)
        os.chmod(out, 0o777)

    tool = Tool(args.kt_capture, args.work, MANUAL, prepare=shared)
    until("the live view's line", lambda: any(l.startswith("live view: ") for l in tool.output()))
    assert not os.path.exists(os.path.join(tool.out, "live-view.url")), os.listdir(tool.out)
    assert any("live-view.url is not written: others may write in the folder (mode 0777)" in line
               for line in tool.output()), tool.text()
    assert tool.stop() == 128 + signal.SIGTERM


def fetch(host, port, token):
    """One GET /api/state; prints its status."""
    connection = socket.create_connection((host, port), timeout=WAIT)
    connection.sendall(f"GET /api/state?token={token} HTTP/1.1\r\nHost: {host}:{port}\r\n"
                       "Connection: close\r\n\r\n".encode())
    print(parse(read_until_closed(connection, WAIT))[0], flush=True)


CASES = {f.__name__: f for f in (trickle, huge_head, bodies, descriptors, saved_files, addresses,
                                 streams, page_bounds, early_end, other_users, url_file)}


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--flood":
        host, port, sources, count, seconds = sys.argv[2:7]
        flood(host, int(port), sources.split(","), int(count), float(seconds))
        return 0
    if len(sys.argv) > 1 and sys.argv[1] == "--fetch":
        fetch(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("--kt-capture", required=True)
    parser.add_argument("--failing-sdk", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    args.work = tempfile.mkdtemp(prefix=args.case + "-", dir=args.work)
    CASES[args.case](args)
    print(f"{args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
