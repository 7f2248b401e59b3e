#!/usr/bin/python3
"""Runs the live view's benchmarks and writes their section of
docs/benchmarks.md (between the two marker lines below; kt-bench keeps the
section when it rewrites the rest of the page).

    run_live_bench.py --kt-live-bench PATH --kt-live-files-bench PATH
                      --kt-live-peer-bench PATH --kt-capture PATH --kt-sim PATH --doc FILE
"""

import argparse
import datetime
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_latency  # noqa: E402

BEGIN = "<!-- live view: written by bench/live/run_live_bench.py; kt-bench keeps it -->"
END = "<!-- end of the live view -->"
COMMAND = "cmake --build <build dir> --target run-live-bench"


def verdict(ok):
    return "yes" if ok else "**no**"


def files_rows(files):
    rows = []
    for mode, label in (("flood", "zero-delay flood"),):
        f = files[mode]
        rows.append(
            f"| kt-capture's files per second, {label}, {files['viewers']} viewers | "
            f"{f['liveFilesPerSecond']} files/s ({f['liveCpuUsPerFile']} µs CPU each) | "
            f"{f['plainFilesPerSecond']} files/s ({f['plainCpuUsPerFile']} µs CPU each) | "
            f"{f['ratio']:.3f} (rounds {f['ratioMin']:.2f} to {f['ratioMax']:.2f}) | >= 0.95 | "
            f"{verdict(f['ratio'] >= 0.95)} |")
    return "\n".join(rows)


def section(throughput, files, latency, peer, load_before, load_after):
    t, l, p = throughput, latency, peer
    ratio_ok = t["ratio"] >= 0.95
    latency_ok = l["maxMs"] <= 100
    once_ok = t["encoded"] == t["imagesAnnounced"] and t["noticesQueued"] == t["encoded"] * t["viewers"]
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return f"""{BEGIN}
## Live view (`kt-capture --serve`)

Written by `bench/live/run_live_bench.py`; to measure again: `{COMMAND}`.
Date: {date}; load average before: {load_before}, after: {load_after}.

| Measure | Live view | Without | Ratio | Goal | Met |
| --- | --- | --- | --- | --- | --- |
| capture throughput, 300x400, {t["viewers"]} viewers | {t["liveImagesPerSecond"]:.0f} img/s | {t["plainImagesPerSecond"]:.0f} img/s | {t["ratio"]:.3f} (rounds {t["ratioMin"]:.2f} to {t["ratioMax"]:.2f}) | >= 0.95 | {verdict(ratio_ok)} |
{files_rows(files)}
| image callback to image shown in the page, in Chromium, {l["viewers"]} viewers | median {l["medianMs"]} ms, p95 {l["p95Ms"]} ms, max {l["maxMs"]} ms ({l["images"]} images) | - | - | <= 100 ms | {verdict(latency_ok)} |
| a loopback connection accepted and closed, its peer's owner checked | {p["checkedUsPerConnection"]} µs | {p["plainUsPerConnection"]} µs | the check {p["checkCostUs"]} µs (alone: median {p["checkMedianUs"]} µs, slowest {p["checkMaxUs"]} µs) | <= 1 ms a connection | {verdict(p["checkCostUs"] <= 1000 and p["allOwn"])} |
| encodings per image shown, {t["viewers"]} viewers | {t["encoded"]} encoded, {t["imagesAnnounced"]} announced, {t["noticesQueued"]} notices ({t["encoded"]} x {t["viewers"]}), {t["imagesFetched"]} fetches | - | 1 encoding per image | once each | {verdict(once_ok)} |

- Throughput (`kt-live-bench`): the shipped plug-in captures from one simulated scanner in
  zero-delay mode (`auto=0/0`, no finger delay) through kt-capture's own callbacks and event
  queue (count 3, as by default), and the main thread takes the queue's events as kt-capture's
  does. In alternate rounds the image callback also feeds the live view (its hub, encoder and
  HTTP server on loopback), while {t["viewers"]} viewers in the same process each read the event
  stream and fetch every image it announces, the newest first, as the page does. {t["rounds"]}
  rounds of {t["secondsPerRound"]} s each way, the order alternating; the ratio is the median of
  the rounds' own ratios. Of {t["offered"]} images offered to the view, {t["skipped"]} came while
  their sensor's slot was full and cost only a count: the encoder takes a sensor's image at most
  every 40 ms, so a flood costs the capture thread one copy per 40 ms.
- Files (`kt-live-files-bench`): kt-capture itself, `--serve 0 --count {files["filesPerRun"] // 2}`, two
  simulated scanners whose fingers start (`kt-sim auto 0/0`) once the viewers watch;
  the rate is {files["filesPerRun"]} files over the time from that start to the last file (the
  image writer's fsyncs included). The rounds without viewers run the same, served but unwatched;
  {files["rounds"]} rounds each way, the order alternating, the ratio the median of the rounds'
  own. The {files["viewers"]} viewers (C++, in the benchmark's process) each read the event
  stream and fetch every image announced ({files["flood"]["imagesFetchedPerRun"]} fetches a
  run). CPU per file is kt-capture's own (its /proc stat, all threads) over the same span: what
  the viewers cost it, whatever else the machine runs. No paced run is made: with fingers 2 ms
  on and 2 ms off both ways write the files as fast as the fingers come, so its ratio is 1
  whatever the viewers cost and could not fail.
- Latency (`live_latency.py`): kt-capture itself with one simulated scanner, fingers placed
  through the JSON API, {l["viewers"] - 1} other viewers reading the stream and fetching every
  image ({l["otherViewersFetched"]} fetches); the page (headless Chromium) takes, for each image, the time from the
  image callback (carried in the event stream) to the first animation frame after the image
  has loaded and decoded. The last image was announced {l["lastAnnouncedAfterMs"]} ms after its
  callback (encoding included); the rest is the event stream, the fetch, the decoding and the
  wait for the next frame.
- Peer check (`kt-live-peer-bench`): a client connects to a listener on 127.0.0.1, the server
  accepts and closes, as a plain server does; in alternate rounds it also asks the kernel who
  owns the client's socket (sock_diag netlink), as the live view does before it reads a byte.
  {p["rounds"]} rounds of {p["connectionsPerRound"]} connections each way; the cost is the median
  of the rounds' differences per connection.
- Each image is encoded once, whatever the number of viewers: one encoding per image
  announced, and one notice text shared by every viewer's queue.
{END}"""


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def write(doc, text):
    old = open(doc).read() if os.path.exists(doc) else "# Benchmarks\n"
    if BEGIN in old and END in old:
        head, rest = old.split(BEGIN, 1)
        tail = rest.split(END, 1)[1]
        new = head + text + tail
    else:
        new = old.rstrip("\n") + "\n\n" + text + "\n"
    with open(doc, "w") as f:
        f.write(new)


def has_selenium(python):
    done = subprocess.run([python, "-c", "import selenium"], capture_output=True, timeout=60)
    return done.returncode == 0


def python_with_selenium():
    """The latency measure drives Chromium through selenium: Debian's
    interpreter (/usr/bin/python3, for which python3-selenium is made), then
    every python3 on the PATH; None when none has it."""
    candidates = ["/usr/bin/python3"]
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        found = shutil.which("python3", path=folder) if folder else None
        if found:
            candidates.append(found)
    seen = set()
    for python in candidates:
        real = os.path.realpath(python)
        if real in seen or not os.access(python, os.X_OK):
            continue
        seen.add(real)
        if has_selenium(python):
            return python
    return None


def main():
    # Before anything runs: the latency measure needs selenium. This
    # interpreter (CMake's pick) may not be the one that has it: run again
    # under the one that does, or say which to use.
    try:
        import selenium  # noqa: F401
    except ImportError:
        other = python_with_selenium()
        if other is None:
            print(f"run_live_bench.py: {sys.executable} has no selenium, nor does any other "
                  "python3 here; scripts/install-deps browser installs python3-selenium for "
                  "/usr/bin/python3 (then: /usr/bin/python3 " + " ".join(sys.argv) + ")",
                  file=sys.stderr)
            return 1
        print(f"run_live_bench.py: {sys.executable} has no selenium; running under {other}",
              file=sys.stderr)
        os.execv(other, [other, os.path.abspath(__file__), *sys.argv[1:]])
    parser = argparse.ArgumentParser()
    parser.add_argument("--kt-live-bench", required=True)
    parser.add_argument("--kt-live-files-bench", required=True)
    parser.add_argument("--kt-live-peer-bench", required=True)
    parser.add_argument("--kt-capture", required=True)
    parser.add_argument("--kt-sim", required=True)
    parser.add_argument("--doc", required=True)
    args = parser.parse_args()
    before = load_average()
    done = subprocess.run([args.kt_live_bench], capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        print(done.stderr, file=sys.stderr)
        return 1
    throughput = json.loads(done.stdout)
    done = subprocess.run([args.kt_live_files_bench, "--kt-capture", args.kt_capture,
                           "--kt-sim", args.kt_sim, "--rounds", "7", "--count", "999"],
                          capture_output=True, text=True, timeout=1800)
    if done.returncode != 0:
        print(done.stderr, file=sys.stderr)
        return 1
    files = json.loads(done.stdout)
    done = subprocess.run([args.kt_live_peer_bench], capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        print(done.stderr, file=sys.stderr)
        return 1
    peer = json.loads(done.stdout)
    latency = live_latency.measure(os.path.abspath(args.kt_capture), 60, 16)
    text = section(throughput, files, latency, peer, before, load_average())
    write(args.doc, text)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
