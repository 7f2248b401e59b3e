#!/usr/bin/python3
"""Well-behaved viewers of kt-capture's live view, for the benchmarks: each
reads the event stream on one connection and, for every image it
announces, fetches the sensor's latest image on another (kept alive), the
newest first, as the page does. Used by files_rate.py and live_latency.py.
"""

import http.client
import socket
import threading


class Viewer(threading.Thread):
    def __init__(self, host, port, token, stop):
        super().__init__(daemon=True)
        self.host, self.port, self.token, self.stop = host, port, token, stop
        self.notices = 0
        self.fetched = 0
        self.connected = threading.Event()

    def run(self):
        stream = socket.create_connection((self.host, self.port), timeout=1.0)
        stream.sendall((f"GET /api/events?token={self.token} HTTP/1.1\r\n"
                        f"Host: {self.host}:{self.port}\r\n\r\n").encode())
        images = http.client.HTTPConnection(self.host, self.port, timeout=10)
        pending = b""
        while not self.stop.is_set():
            try:
                more = stream.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not more:
                break
            self.connected.set()
            pending += more
            newest = {}
            while b"\n\n" in pending:
                message, pending = pending.split(b"\n\n", 1)
                at = message.find(b"event: image\n")
                if at < 0:
                    continue
                self.notices += 1
                sensor = message.split(b'"sensor":"', 1)[1].split(b'"', 1)[0].decode()
                newest[sensor] = True
            for sensor in newest:
                try:
                    images.request("GET", f"/api/image?sensor={sensor}&token={self.token}",
                                   headers={"Host": f"{self.host}:{self.port}"})
                    answer = images.getresponse()
                    answer.read()
                    if answer.status == 200:
                        self.fetched += 1
                except (OSError, http.client.HTTPException):
                    images.close()
                    images = http.client.HTTPConnection(self.host, self.port, timeout=10)
        stream.close()
        images.close()


def start(count, host, port, token):
    """`count` viewers, connected; returns (viewers, stop event)."""
    stop = threading.Event()
    viewers = [Viewer(host, port, token, stop) for _ in range(count)]
    for viewer in viewers:
        viewer.start()
    return viewers, stop


def finish(viewers, stop):
    stop.set()
    for viewer in viewers:
        viewer.join(10)
    return sum(v.notices for v in viewers), sum(v.fetched for v in viewers)
