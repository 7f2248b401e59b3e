#!/usr/bin/env python3
"""Writes the seed corpus of the recording reader's fuzzer into corpus/.

A seed is a recording folder in one file: sections that begin with a line
"@@ NAME" (see reader_fuzzer.cpp). The seeds cover a valid recording and
the refusals the reader must make.

Usage: sdk/recording/fuzz/make_seeds.py   (rewrites sdk/recording/fuzz/corpus/seed-*)
"""
import os
import struct
import zlib


def png_gray(width, height, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\0" + pixels[y * width:(y + 1) * width] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


META = (b'{"format":"ktrec-recording","version":1,"target":{"path":"/opt/sdk/UFScannerC.dll",'
        b'"soname":"UFScannerC.dll"},"start":{"utc":"2026-01-01T00:00:00.000000Z"},'
        b'"entryPoints":["UFS_Init","UFS_Uninit","UFS_GetScannerNumber","UFS_AbortCapturing",'
        b'"UFS_CaptureSingleImage","UFS_ClearCaptureImageBuffer","UFS_GetScannerHandle",'
        b'"UFS_GetScannerID","UFS_GetCaptureImageBuffer","UFS_IsFingerOn","UFS_SetParameter",'
        b'"UFS_GetCaptureImageBufferInfo"]}\n')

CALLS = [
    '{"seq":1,"t":10,"d":1,"thread":1,"call":"UFS_Init","ret":0}',
    '{"seq":2,"t":20,"d":1,"thread":2,"call":"UFS_GetScannerNumber","ret":0,"count":2}',
    '{"seq":3,"t":21,"d":0,"thread":2,"call":"UFS_GetScannerHandle","index":0,"ret":0,"outHandle":1}',
    '{"seq":4,"t":22,"d":0,"thread":2,"call":"UFS_GetScannerID","handle":1,"ret":0,"id":"SIM-A-\\u00e9"}',
    '{"seq":5,"t":23,"d":0,"thread":2,"call":"UFS_GetScannerHandle","index":1,"ret":0,"outHandle":2}',
    '{"seq":6,"t":24,"d":0,"thread":2,"call":"UFS_GetScannerID","handle":2,"ret":0,'
    '"id":"0123456789012345678901234567890123456789","idTerminated":false}',
    '{"seq":7,"t":30,"d":0,"thread":3,"call":"UFS_SetParameter","handle":1,"param":201,"value":0,"ret":0}',
    '{"seq":8,"t":31,"d":500,"thread":3,"call":"UFS_CaptureSingleImage","handle":1,"ret":0}',
    '{"seq":9,"t":532,"d":1,"thread":3,"call":"UFS_GetCaptureImageBufferInfo","handle":1,"ret":0,'
    '"width":8,"height":6,"resolution":500}',
    '{"seq":10,"t":534,"d":1,"thread":3,"call":"UFS_GetCaptureImageBuffer","handle":1,"ret":0,'
    '"image":"img-000010.png","imageWidth":8,"imageHeight":6}',
    '{"seq":11,"t":536,"d":1000,"thread":3,"call":"UFS_IsFingerOn","handle":1,"ret":0,"fingerOn":1}',
    '{"seq":12,"t":1537,"d":1000,"thread":3,"call":"UFS_IsFingerOn","handle":1,"ret":0,"fingerOn":0}',
    '{"seq":13,"t":2538,"d":1,"thread":3,"call":"UFS_ClearCaptureImageBuffer","handle":1,"ret":0}',
    '{"seq":14,"t":2540,"d":3,"thread":3,"call":"UFS_CaptureSingleImage","handle":1,'
    '"exception":{"type":"std::runtime_error","what":"injected"}}',
    '{"seq":15,"t":2600,"d":9,"thread":1,"call":"UFS_AbortCapturing","handle":1,"ret":0}',
    '{"seq":16,"t":2544,"d":70,"thread":3,"call":"UFS_CaptureSingleImage","handle":1,"ret":-103}',
    '{"seq":17,"t":2700,"d":1,"thread":1,"call":"UFS_Uninit","ret":0}',
]
IMAGE = png_gray(8, 6, bytes((x * 31 + y * 7) % 256 for y in range(6) for x in range(8)))


RAW = bytes((x * 31 + y * 7) % 256 for y in range(6) for x in range(8))
META2 = META.replace(b'"version":1', b'"version":2')
CALLS2 = [c.replace("img-000010.png", "img-000010.gray") for c in CALLS]


def recording(meta=META, calls=None, images=None, end=None):
    calls = CALLS if calls is None else calls
    images = {"img-000010.png": IMAGE} if images is None else images
    out = b"@@ meta.json\n" + meta + b"@@ calls.jsonl\n" + "".join(c + "\n" for c in calls).encode()
    if end is not None:
        out += b"@@ end.json\n" + end
    for i, (name, data) in enumerate(images.items()):
        # A section holds the newline before the next "@@": a raw image, whose
        # size is its byte count, comes last and without one.
        last = i == len(images) - 1
        out += b"@@ " + name.encode() + b"\n" + data + (b"" if last and name.endswith(".gray") else b"\n")
    return out


def recording2(calls=None, images=None, end=b'{"calls":17}\n'):
    return recording(META2, CALLS2 if calls is None else calls,
                     {"img-000010.gray": RAW} if images is None else images, end)


SEEDS = {
    "valid": recording(),
    "empty-calls": recording(calls=[], images={}),
    "unknown-version": recording(meta=META.replace(b'"version":1', b'"version":7')),
    "truncated": recording()[: recording().index(b'"seq":5') + 20],
    "missing-image": recording(images={}),
    "path-in-name": recording(calls=CALLS[:9] + [CALLS[9].replace("img-000010.png", "../x.png")]),
    "huge-size": recording(calls=CALLS[:9] + [CALLS[9].replace('"imageWidth":8', '"imageWidth":99999')]),
    "wrong-size": recording(calls=CALLS[:9] + [CALLS[9].replace('"imageWidth":8', '"imageWidth":4')]),
    "deep": recording(calls=['{"seq":1,"a":' + "[" * 64 + "]" * 64 + "}"], images={}),
    "not-json": recording(calls=["{seq:1}"], images={}),
    "valid-v2": recording2(),
    "v2-no-end": recording2(end=None),
    "v2-cut-short": recording2(end=None)[: recording2(end=None).index(b'"seq":12') + 30],
    "v2-short-image": recording2(images={"img-000010.gray": RAW[:47]}),
    "v2-image-not-as-reported": recording2(
        calls=CALLS2[:8] + [CALLS2[8].replace('"width":8', '"width":80')] + CALLS2[9:]),
}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
