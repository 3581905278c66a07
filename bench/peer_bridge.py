#!/usr/bin/env python3
"""The bridge a point-of-sale integrator writes when there is no vornbal
serve: Python's http.server and pyserial, a thread per request, a lock per
scale. The yardstick of the server's benchmark (bench/bench_serve.cpp).

    peer_bridge.py --scale ID=PORT[,poll][,continuous] [--scale ...] [--interval MS]

Prints "listening on http://127.0.0.1:PORT/" once it listens (port chosen
by the system). GET /scales lists the last readings; GET /scales/ID/weight
asks a Toledo-type scale (ENQ, a 200 ms pause, the reply) under its lock.
Each scale is looked at every interval: a polled one is asked, a
continuous one has what it sent read.
"""
import argparse
import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import serial

ENQ = b"\x05"


def weight(frame: bytes):
    """The number between STX and ETX (Toledo), or SOH and STX (Lider)."""
    text = frame.strip(b"\x01\x02\x03\r\n ").rstrip(b"EI")
    try:
        return float(text.replace(b" ", b"0").replace(b",", b"."))
    except ValueError:
        return None


class Scale:
    def __init__(self, sid: str, port: str, poll: bool, continuous: bool):
        self.sid = sid
        self.lock = threading.Lock()
        self.line = serial.Serial(port, 9600, timeout=2)
        self.poll = poll
        self.continuous = continuous
        self.last = None

    def ask(self):
        with self.lock:
            self.line.reset_input_buffer()
            self.line.write(ENQ)
            time.sleep(0.2)
            reply = self.line.read(max(1, self.line.in_waiting))
            if reply:
                reply += self.line.read(self.line.in_waiting)
        self.last = weight(reply.split(b"\x02")[-1] if b"\x02" in reply else reply)
        return self.last

    def watch(self, interval_s: float):
        while True:
            time.sleep(interval_s)
            with self.lock:
                if self.poll:
                    self.line.reset_input_buffer()
                    self.line.write(ENQ)
                    time.sleep(0.05)
                waiting = self.line.in_waiting
                data = self.line.read(waiting) if waiting else b""
            if data:
                frames = [f for f in data.split(b"\x03" if self.poll else b"\x01") if f.strip()]
                if frames:
                    self.last = weight(frames[-1])


SCALES = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status: int, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        parts = self.path.strip("/").split("/")
        if parts == ["scales"]:
            return self.answer(200, [{"id": s.sid, "weight": s.last} for s in SCALES.values()])
        if len(parts) == 3 and parts[0] == "scales" and parts[2] == "weight" and parts[1] in SCALES:
            return self.answer(200, {"weight": SCALES[parts[1]].ask()})
        return self.answer(404, {"error": "not found"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", action="append", default=[])
    parser.add_argument("--interval", type=int, default=200)
    args = parser.parse_args()
    for option in args.scale:
        sid, rest = option.split("=", 1)
        port, *flags = rest.split(",")
        SCALES[sid] = Scale(sid, port, "poll" in flags, "continuous" in flags)
    for s in SCALES.values():
        if s.poll or s.continuous:
            threading.Thread(target=s.watch, args=(args.interval / 1000.0,), daemon=True).start()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("listening on http://127.0.0.1:%d/" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
