#!/usr/bin/env python3
"""Writes the replay fuzzer's seed corpus into replay-corpus/.

Each seed is one recording folder packed into one file in the format of the
recording reader's fuzzer (sections "@@ NAME", see
sdk/recording/fuzz/seed_format.h): the recorded sessions of tests/recordings/
and the reader's good seeds.

Usage: fuzz/make_replay_seeds.py   (rewrites fuzz/replay-corpus/)
"""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def pack(folder):
    out = b""
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        # "@@ NAME SIZE": exactly SIZE bytes, then a newline.
        out += b"@@ " + name.encode() + b" " + str(len(data)).encode() + b"\n" + data + b"\n"
    return out


META = (b'{"format":"ktrec-recording","version":2,"target":{"path":"/x/UFScannerC.dll"},'
        b'"start":{"utc":"2026-01-01T00:00:00.000000Z"}}\n')


def line(seq, t, d, call, rest=""):
    return ('{"seq":%d,"t":%d,"d":%d,"thread":2,"call":"%s","handle":1,"ret":0%s}'
            % (seq, t, d, call, rest))


def drift_seed():
    """A recording the reader accepts whose second image was read without a
    size call before it (the recorded host still had the 30x40 buffer). A
    host that asks for the size before every image is told 8x6 by the next
    recorded size call and hands an 8x6 buffer: the recorded 30x40 image
    must not be written into it."""
    calls = [
        '{"seq":1,"t":0,"d":0,"thread":1,"call":"UFS_Init","ret":0}',
        '{"seq":2,"t":1,"d":0,"thread":2,"call":"UFS_GetScannerNumber","ret":0,"count":1}',
        '{"seq":3,"t":2,"d":0,"thread":2,"call":"UFS_GetScannerHandle","index":0,"ret":0,'
        '"outHandle":1}',
        line(4, 3, 0, "UFS_GetScannerID", ',"id":"DRIFT-000001"'),
        line(5, 10, 1000, "UFS_CaptureSingleImage"),
        line(6, 1011, 0, "UFS_GetCaptureImageBufferInfo", ',"width":30,"height":40,"resolution":500'),
        line(7, 1012, 0, "UFS_GetCaptureImageBuffer",
             ',"image":"img-000007.gray","imageWidth":30,"imageHeight":40'),
        line(8, 2000, 1000, "UFS_CaptureSingleImage"),
        line(9, 3001, 0, "UFS_GetCaptureImageBuffer",
             ',"image":"img-000009.gray","imageWidth":30,"imageHeight":40'),
        line(10, 4000, 1000, "UFS_CaptureSingleImage"),
        line(11, 5001, 0, "UFS_GetCaptureImageBufferInfo", ',"width":8,"height":6,"resolution":500'),
        line(12, 5002, 0, "UFS_GetCaptureImageBuffer",
             ',"image":"img-000012.gray","imageWidth":8,"imageHeight":6'),
    ]
    text = "".join(c + "\n" for c in calls).encode()
    files = {"meta.json": META, "calls.jsonl": text, "end.json": b'{"calls":12}\n',
             "img-000007.gray": bytes(range(200)) * 6, "img-000009.gray": bytes(1200),
             "img-000012.gray": bytes(48)}
    out = b""
    for name, data in files.items():
        out += b"@@ " + name.encode() + b" " + str(len(data)).encode() + b"\n" + data + b"\n"
    return out


def main():
    corpus = os.path.join(HERE, "replay-corpus")
    shutil.rmtree(corpus, ignore_errors=True)
    os.makedirs(corpus)
    recordings = os.path.join(ROOT, "tests", "recordings")
    for case in sorted(os.listdir(recordings)):
        folder = os.path.join(recordings, case, "recording")
        if os.path.isdir(folder):
            with open(os.path.join(corpus, "recording-" + case), "wb") as f:
                f.write(pack(folder))
    with open(os.path.join(corpus, "drift-larger-image"), "wb") as f:
        f.write(drift_seed())
    reader_seeds = os.path.join(ROOT, "sdk", "recording", "fuzz", "corpus")
    for seed in ("seed-valid", "seed-valid-v2", "seed-v2-no-end", "seed-v2-cut-short"):
        shutil.copy(os.path.join(reader_seeds, seed), os.path.join(corpus, "reader-" + seed))
    # A good recording beside a file whose name no folder can hold: the
    # reader never opens it, so the fuzzer must not need to write it.
    with open(os.path.join(reader_seeds, "seed-valid-v2"), "rb") as f:
        valid = f.read()
    with open(os.path.join(corpus, "extra-name-too-long"), "wb") as f:
        f.write(b"@@ " + b"x" * 300 + b" 1\nx\n" + valid)
    # And beside a file whose name holds a NUL, which no folder can hold
    # either (the part before it would name the folder itself).
    with open(os.path.join(corpus, "extra-name-with-nul"), "wb") as f:
        f.write(b"@@ \0x 1\nx\n" + valid)


if __name__ == "__main__":
    main()
