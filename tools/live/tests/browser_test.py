#!/usr/bin/python3
"""The live view in a real browser: kt-capture --serve with two simulated
scanners, driven through headless Chromium (python3-selenium) and, for what a
browser will not send, through plain HTTP requests.

    browser_test.py --kt-capture PATH --kt-sim PATH --work DIR [--screenshot FILE]

Exit 0: every check passed; 1: a check failed; 77: no Chromium here, or
an address-space limit it cannot start under (the test is skipped, with the
reason on stdout). Every wait has a deadline.
"""

import argparse
import http.client
import json
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zlib

SKIP = 77
WAIT = 20  # seconds, for anything the page or the tool should do soon
UNPLUG_WAIT = 20  # the plug-in's monitor looks every 5 s


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def find_browser():
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver") or (
        "/usr/lib/chromium/chromedriver" if os.path.exists("/usr/lib/chromium/chromedriver") else None)
    if not browser or not driver:
        skip("headless Chromium is not installed (Debian packages chromium and chromium-driver)")
    try:
        import selenium  # noqa: F401
    except ImportError:
        skip("python3-selenium is not installed")
    allow_address_space()
    return browser, driver


def allow_address_space():
    """Chromium and chromedriver reserve tens of GiB of address space as they
    start, far more than they use, and die (SIGTRAP) or hang under a smaller
    `ulimit -v`. The soft limit is lifted to the hard one for this test and
    its children; a hard limit skips the test, naming it."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    if soft != hard:
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    if hard != resource.RLIM_INFINITY:
        skip(f"Chromium cannot start under an address-space limit (ulimit -v {hard // 1024}); "
             "run the test without one")


def write_png(path, width, height, pixel):
    """An 8-bit gray PNG whose pixel (x, y) is pixel(x, y)."""
    rows = b"".join(b"\0" + bytes(pixel(x, y) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(rows)))
        out.write(chunk(b"IEND", b""))


class Tool:
    """kt-capture --serve as a child process."""

    def __init__(self, exe, work, socket_path, scenario=None, count=2):
        if scenario is None:
            scenario = ("scanners=2;ids=SIM-A-000001,SIM-B-000002;size=300x400;dpi=500;auto=off;"
                        f"socket={socket_path}")
        self.proc = subprocess.Popen(
            [exe, "--serve", "0", "--scenario", scenario, "--out", os.path.join(work, "captures"),
             "--count", str(count)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=work)
        self.lines = []
        self.url = None
        deadline = time.monotonic() + WAIT
        while self.url is None:
            line = self.read_line(deadline)
            if line is None:
                raise AssertionError("kt-capture printed no 'live view: URL' line:\n" + self.text())
            if line.startswith("live view: "):
                self.url = line[len("live view: "):].split(" ", 1)[0]
        # Not on a terminal, the line leaves the token out; the whole URL is
        # in the owner-only file beside the captures.
        url_file = os.path.join(work, "captures", "live-view.url")
        assert "token=" not in self.url, "the token went into a log: " + self.url
        assert os.stat(url_file).st_mode & 0o077 == 0, "the URL file is readable by others"
        with open(url_file) as text:
            self.url = text.read().strip()
        parts = urllib.parse.urlsplit(self.url)
        self.host = parts.netloc
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]

    def read_line(self, deadline):
        buffer = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            byte = os.read(self.proc.stdout.fileno(), 1)
            if not byte:
                break
            if byte == b"\n":
                line = buffer.decode(errors="replace")
                self.lines.append(line)
                return line
            buffer += byte
        return None

    def text(self):
        return "\n".join(self.lines)

    def stop(self, signo=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(signo)
        try:
            rest, _ = self.proc.communicate(timeout=WAIT)
            self.lines.extend(rest.decode(errors="replace").splitlines())
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate(timeout=WAIT)
        return self.proc.returncode


def request(tool, method, path, body=None, headers=None, token=True, host=None):
    """One HTTP request to the tool; returns (status, body bytes)."""
    address, port = tool.host.rsplit(":", 1)
    connection = http.client.HTTPConnection(address, int(port), timeout=WAIT)
    if token:
        path += ("&" if "?" in path else "?") + "token=" + tool.token
    sent = {"Host": host or tool.host}
    sent.update(headers or {})
    connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
    for key, value in sent.items():
        connection.putheader(key, value)
    if body is not None:
        connection.putheader("Content-Length", str(len(body)))
    connection.endheaders(body)
    response = connection.getresponse()
    data = response.read()
    connection.close()
    return response.status, data


def head_only(tool, method, path, headers):
    """Sends only a request's head; returns the status of the first answer."""
    address, port = tool.host.rsplit(":", 1)
    path += ("&" if "?" in path else "?") + "token=" + tool.token
    lines = [f"{method} {path} HTTP/1.1", f"Host: {tool.host}"]
    lines += [f"{key}: {value}" for key, value in headers.items()]
    with socket.create_connection((address, int(port)), timeout=WAIT) as connection:
        connection.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        answer = b""
        while b"\r\n" not in answer:
            more = connection.recv(4096)
            if not more:
                break
            answer += more
    return int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.") else 0


def post(tool, path, payload, origin=None, **kwargs):
    headers = {"Origin": origin or f"http://{tool.host}"}
    headers.update(kwargs.pop("headers", {}))
    body = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
    return request(tool, "POST", path, body, headers, **kwargs)


def kt_sim(exe, socket_path, *args):
    done = subprocess.run([exe, "--socket", socket_path, "--timeout", "10", *args],
                          capture_output=True, text=True, timeout=WAIT)
    if done.returncode != 0:
        raise AssertionError(f"kt-sim {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout.strip()


def state(tool):
    status, data = request(tool, "GET", "/api/state")
    assert status == 200, status
    return json.loads(data)


def sensor_state(tool, sensor_id):
    for sensor in state(tool)["sensors"]:
        if sensor["sensor"] == sensor_id:
            return sensor
    return None


class Page:
    def __init__(self, browser, driver, url, profile):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        options = webdriver.ChromeOptions()
        options.binary_location = browser
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--user-data-dir={profile}", "--window-size=960,1040"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        self.driver = webdriver.Chrome(service=Service(driver), options=options)
        self.driver.set_page_load_timeout(WAIT)
        self.driver.set_script_timeout(WAIT)
        self.driver.get(url)

    def until(self, what, check, seconds=WAIT):
        from selenium.common.exceptions import TimeoutException
        from selenium.webdriver.support.ui import WebDriverWait
        try:
            return WebDriverWait(self.driver, seconds, poll_frequency=0.05).until(lambda d: check())
        except TimeoutException:
            raise AssertionError(f"timed out after {seconds} s waiting for {what}") from None

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def cards(self):
        return self.js("return [...document.querySelectorAll('[data-sensor]')].map(c => c.dataset.sensor)")

    def card(self, sensor_id):
        return self.js(
            "const c = document.querySelector(`[data-sensor='${arguments[0]}']`);"
            "if (!c) return null;"
            "const img = c.querySelector('img[data-role=latest]');"
            "return {finger: c.dataset.finger, images: Number(c.dataset.images),"
            " capturing: c.dataset.capturing, message: c.querySelector('[data-role=message]').textContent,"
            " number: img && img.dataset.number ? Number(img.dataset.number) : 0,"
            " quality: img && img.dataset.quality ? Number(img.dataset.quality) : -1,"
            " qualityFlags: img ? img.dataset.qualityFlags : null,"
            " caption: c.querySelector('[data-role=caption]').textContent,"
            " width: img ? img.naturalWidth : 0, height: img ? img.naturalHeight : 0,"
            " strip: c.querySelectorAll('[data-role=strip] li').length};", sensor_id)

    def click(self, sensor_id, action):
        from selenium.webdriver.common.by import By
        self.driver.find_element(
            By.CSS_SELECTOR, f"[data-sensor='{sensor_id}'] [data-action='{action}']").click()

    def upload(self, sensor_id, path):
        from selenium.webdriver.common.by import By
        self.driver.find_element(
            By.CSS_SELECTOR, f"[data-sensor='{sensor_id}'] input[data-role='feed']").send_keys(path)

    def pixel(self, sensor_id, x, y):
        """The gray value of the latest image at (x, y), read back in the page."""
        return self.js(
            "const img = document.querySelector(`[data-sensor='${arguments[0]}'] img[data-role=latest]`);"
            "const canvas = document.createElement('canvas');"
            "canvas.width = img.naturalWidth; canvas.height = img.naturalHeight;"
            "const g = canvas.getContext('2d'); g.drawImage(img, 0, 0);"
            "return g.getImageData(arguments[1], arguments[2], 1, 1).data[0];", sensor_id, x, y)

    def close(self):
        self.driver.quit()


def attach(page, scanner_id, size):
    from selenium.webdriver.common.by import By
    form = page.driver.find_element(By.ID, "attach")
    for name, value in (("scanner", scanner_id), ("size", size)):
        field = form.find_element(By.NAME, name)
        field.clear()
        field.send_keys(value)
    page.js("document.querySelector('#attach [data-role=message]').textContent = '';")
    form.find_element(By.CSS_SELECTOR, "[data-action=attach]").click()


def form_message(page):
    return page.js("return document.querySelector('#attach [data-role=message]').textContent;")


def capture_once(page, sensor_id):
    """Places the finger and lifts it again; returns the card once the new image shows."""
    before = page.card(sensor_id)["number"]
    page.click(sensor_id, "finger-on")
    page.until(f"a new image on {sensor_id}", lambda: page.card(sensor_id)["number"] > before)
    page.until(f"finger on at {sensor_id}", lambda: page.card(sensor_id)["finger"] == "on")
    page.click(sensor_id, "finger-off")
    page.until(f"finger off at {sensor_id}", lambda: page.card(sensor_id)["finger"] == "off")
    return page.card(sensor_id)


def check_access(tool):
    """What the server refuses, with the state left as it was."""
    origin = f"http://{tool.host}"
    cases = [
        ("GET page without the token", lambda: request(tool, "GET", "/", token=False), 403),
        ("GET state with a wrong token",
         lambda: request(tool, "GET", "/api/state?token=" + "0" * 64, token=False), 403),
        ("GET state with a foreign Host",
         lambda: request(tool, "GET", "/api/state", host="evil.example:" + tool.host.rsplit(":", 1)[1]), 403),
        ("POST stop from a foreign origin",
         lambda: post(tool, "/api/stop", {"sensor": "Supr000002"}, origin="http://evil.example"), 403),
        ("POST stop without an Origin",
         lambda: request(tool, "POST", "/api/stop", json.dumps({"sensor": "Supr000002"}).encode()), 403),
        ("GET on the stop action", lambda: request(tool, "GET", "/api/stop?sensor=Supr000002"), 403),
        ("POST stop with the token only in a foreign page's cookie",
         lambda: post(tool, "/api/stop", {"sensor": "Supr000002"}, token=False,
                      headers={"Cookie": "token=" + tool.token}), 403),
        ("GET state, everything right", lambda: request(tool, "GET", "/api/state"), 200),
        ("GET state with the token in X-KT-Token",
         lambda: request(tool, "GET", "/api/state", token=False, headers={"X-KT-Token": tool.token}), 200),
        # Only 127.0.0.1 is bound, so only it is taken: a browser may send
        # "localhost" to [::1], where another user could listen.
        ("GET state at localhost", lambda: request(
            tool, "GET", "/api/state", host="localhost:" + tool.host.rsplit(":", 1)[1]), 403),
        ("GET the icon without the token", lambda: request(tool, "GET", "/favicon.ico", token=False), 204),
    ]
    for name, send, expected in cases:
        status, body = send()
        assert status == expected, f"{name}: got {status} {body[:200]!r}, wanted {expected}"
    assert sensor_state(tool, "Supr000002")["capturing"], "a refused stop stopped the capture"
    del origin
    # No other process may listen on the same port beside it (SO_REUSEPORT).
    address, port = tool.host.rsplit(":", 1)
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        try:
            probe.bind((address, int(port)))
        except OSError:
            pass
        else:
            raise AssertionError("another socket could bind the live view's port")


def check_uploads(tool, page, sim, socket_path, work):
    """Broken and oversized images are refused with a message; nothing is fed."""
    broken = os.path.join(work, "broken.png")
    with open(broken, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + b"not really a PNG" * 8)
    page.upload("Supr000002", broken)
    page.until("the refusal of broken.png on the card",
               lambda: "refused" in page.card("Supr000002")["message"])
    wide = os.path.join(work, "wide.png")
    write_png(wide, 8193, 1, lambda x, y: 0)
    page.upload("Supr000002", wide)
    page.until("the refusal of wide.png on the card",
               lambda: "wide.png refused" in page.card("Supr000002")["message"]
               and "8192" in page.card("Supr000002")["message"])
    # Refused from its head, before the body is sent (as Expect: 100-continue).
    status = head_only(tool, "POST", "/api/sim/feed?scanner=SIM-B-000002",
                       {"Origin": f"http://{tool.host}", "Content-Length": str(16 * 1024 * 1024 + 1),
                        "Expect": "100-continue"})
    assert status == 413, f"an oversized upload got {status}"
    listing = kt_sim(sim, socket_path, "list")
    assert "SIM-B-000002:300x400@500:finger=off:image=synthetic" in listing, listing
    card = capture_once(page, "Supr000002")
    assert (card["width"], card["height"]) == (300, 400), card


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kt-capture", required=True)
    parser.add_argument("--kt-sim", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    args.kt_capture = os.path.abspath(args.kt_capture)
    args.kt_sim = os.path.abspath(args.kt_sim)
    browser, driver = find_browser()

    os.makedirs(args.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="live-", dir=args.work)
    socket_path = os.path.join(work, "ktsim.sock")
    tool = Tool(args.kt_capture, work, socket_path)
    page = None
    try:
        page = Page(browser, driver, tool.url, os.path.join(work, "profile"))

        # Two simulated scanners: two cards.
        page.until("two cards", lambda: sorted(page.cards()) == ["Supr000001", "Supr000002"])

        # Place a finger: the card's latest image changes and has the captured size.
        first = capture_once(page, "Supr000001")
        assert (first["width"], first["height"]) == (300, 400), first
        assert first["images"] >= 1, first
        # A good print of the simulator: a high quality figure and no flag, on
        # the image and in its caption.
        assert first["quality"] >= 70 and first["qualityFlags"] == "", first
        assert f"quality {first['quality']}" in first["caption"], first
        second = capture_once(page, "Supr000001")
        assert second["number"] > first["number"], (first, second)
        page.until("the strip of written images", lambda: page.card("Supr000001")["strip"] == 2)

        # Stop and start from the page: the session stops capturing, then starts again.
        page.click("Supr000001", "stop")
        page.until("Supr000001 stopped", lambda: page.card("Supr000001")["capturing"] == "false")
        assert not sensor_state(tool, "Supr000001")["capturing"]
        page.click("Supr000001", "start")
        page.until("Supr000001 capturing", lambda: page.card("Supr000001")["capturing"] == "true")

        check_access(tool)
        check_uploads(tool, page, args.kt_sim, socket_path, work)
        if args.screenshot:
            page.driver.save_screenshot(args.screenshot)

        # Drop a PNG: the next capture shows it.
        fed = os.path.join(work, "fed.png")
        write_png(fed, 256, 320, lambda x, y: (x + 2 * y) % 256)
        page.upload("Supr000002", fed)
        page.until("the upload's confirmation",
                   lambda: "fed.png is the next capture" in page.card("Supr000002")["message"])
        card = capture_once(page, "Supr000002")
        assert (card["width"], card["height"]) == (256, 320), card
        for x, y in ((0, 0), (17, 5), (255, 319)):
            assert page.pixel("Supr000002", x, y) == (x + 2 * y) % 256, (x, y)

        # Past --count the live view goes on; the files stop.
        third = capture_once(page, "Supr000001")
        assert third["number"] > second["number"] and third["strip"] == 2, third

        # The attach form: a bad size is named as the form names it; an empty
        # ID attaches a new scanner.
        attach(page, "", "0x400")
        page.until("the bad size's refusal", lambda: "size" in form_message(page))
        assert '"width"' not in form_message(page), form_message(page)
        attach(page, "", "300x400")
        page.until("the new scanner's card", lambda: len(page.cards()) == 3, UNPLUG_WAIT)
        added = [c for c in page.cards() if c not in ("Supr000001", "Supr000002")][0]
        assert page.js("return document.querySelector(`[data-sensor='${arguments[0]}']`)"
                       ".dataset.scanner", added) == "SIM-P-000003"

        # Detach it from its card: its finger buttons go at once, the card once
        # the plug-in looks; a scanner detached with kt-sim loses its card too.
        page.click(added, "detach")
        page.until("the detached card's finger buttons off", lambda: page.js(
            "const c = document.querySelector(`[data-sensor='${arguments[0]}']`);"
            "return c.querySelector('[data-action=finger-on]').disabled"
            " && c.querySelector('[data-action=finger-off]').disabled;", added))
        kt_sim(args.kt_sim, socket_path, "detach", "SIM-B-000002")
        page.until("the detached scanners' cards to go", lambda: page.cards() == ["Supr000001"],
                   UNPLUG_WAIT)

        # The end of kt-capture shows on the page.
        status = tool.stop(signal.SIGTERM)
        assert status == 143, f"kt-capture ended with {status}:\n{tool.text()}"
        page.until("the page to say kt-capture has ended",
                   lambda: page.js("const e = document.getElementById('ended');"
                                   "return !e.hidden && e.textContent.includes('kt-capture has ended');"))
        written = sorted(os.listdir(os.path.join(work, "captures")))
        assert written == ["Supr000001-001.png", "Supr000001-002.png", "Supr000002-001.png",
                           "Supr000002-002.png", "contact-sheet.png", "live-view.url"], written
        # What the page did shows in the terminal as the page's.
        for line in ("page     start    Supr000001", "page     place    finger on SIM-A-000001",
                     "page     attach   SIM-P-000003", "page     detach   SIM-P-000003"):
            assert any(line in out for out in tool.lines), f"no '{line}' in the log"
    except AssertionError as failure:
        print(f"FAILED: {failure}")
        print("kt-capture's output:\n" + tool.text())
        return 1
    finally:
        if page is not None:
            page.close()
        tool.stop(signal.SIGKILL)
    shutil.rmtree(work, ignore_errors=True)
    print("ok: cards, finger, images, uploads, access checks, unplug and the end, in Chromium")
    return 0


if __name__ == "__main__":
    sys.exit(main())
