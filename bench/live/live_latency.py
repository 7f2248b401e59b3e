#!/usr/bin/python3
"""From the image callback to the image on the page, measured in the browser.

kt-capture --serve runs with one simulated scanner, fingers by hand; headless
Chromium shows the page, one of 16 viewers (the other 15 read the event
stream and fetch every image, as viewers.py's do). For each image the finger is placed through the
JSON API, and the page notes, once the new image has loaded, decoded and been
drawn (the next animation frame), Date.now() minus the callback's time that
the event stream carries (both the system clock of this machine).

    live_latency.py --kt-capture PATH [--images N] [--viewers N]   prints one JSON object
"""

import argparse
import json
import os
import random
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tools", "live", "tests"))
import browser_test as live  # noqa: E402  (the browser test's tool and page drivers)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import viewers as viewing  # noqa: E402

SCENARIO = "scanners=1;ids=SIM-A-000001;size=300x400;dpi=500;auto=off"


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def measure(kt_capture, images, viewer_count=16):
    browser, driver = live.find_browser()
    work = tempfile.mkdtemp(prefix="live-latency-")
    tool = live.Tool(kt_capture, work, None, scenario=SCENARIO, count=1)
    page = None
    address, port = tool.host.rsplit(":", 1)
    others, stop = viewing.start(viewer_count - 1, address, int(port), tool.token)
    try:
        page = live.Page(browser, driver, tool.url, os.path.join(work, "profile"))
        page.until("the card", lambda: page.cards() == ["Supr000001"])
        for _ in range(images):
            shown = page.js("return window.ktLive.shown")
            status, body = live.post(tool, "/api/sim/finger", {"scanner": "SIM-A-000001", "on": True})
            assert status == 200, body
            page.until("the image on the page", lambda: page.js("return window.ktLive.shown") > shown)
            status, body = live.post(tool, "/api/sim/finger", {"scanner": "SIM-A-000001", "on": False})
            assert status == 200, body
            page.until("the finger lifted", lambda: page.card("Supr000001")["finger"] == "off")
            time.sleep(random.uniform(0.005, 0.05))  # no rhythm the two sides could fall into
        latencies = page.js("return window.ktLive.latencies.slice()")
        server = live.state(tool)["sensors"][0]["latest"]
    finally:
        if page is not None:
            page.close()
        notices, fetched = viewing.finish(others, stop)
        tool.stop(signal.SIGTERM)
        shutil.rmtree(work, ignore_errors=True)
    return {
        "images": len(latencies),
        "medianMs": round(percentile(latencies, 0.5), 1),
        "p95Ms": round(percentile(latencies, 0.95), 1),
        "maxMs": round(max(latencies), 1),
        "lastAnnouncedAfterMs": round(server["announcedAt"] - server["capturedAt"], 2),
        "viewers": viewer_count,
        "otherViewersFetched": fetched,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kt-capture", required=True)
    parser.add_argument("--images", type=int, default=60)
    parser.add_argument("--viewers", type=int, default=16)
    args = parser.parse_args()
    print(json.dumps(measure(os.path.abspath(args.kt_capture), args.images, args.viewers)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
