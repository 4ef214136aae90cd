#!/usr/bin/env python3
"""Whether clients that hold request bodies can get other visitors' POSTs
refused, and what they cost the host's memory: holds many clients open
against a host on loopback, each declaring a 1 MB body, while a visitor
from another address POSTs small forms.

  body_clients.py PORT PID MODE N [--seconds S] [--probes P] [--path PATH]
                  [--form FORM] [--cookie COOKIE] [--from-addresses K]

MODE heads: N clients send a head with "Content-Length: 1048576" and no
body; bodies: N clients send the head and all of the body but its last
byte. Either way they then wait; when the host closes one (its request
deadline, or a 503), it starts over, so N are held all the time. They
connect from K addresses, 127.0.0.10 on (4 by default, so that the host's
default cap of 256 connections per address does not turn them away).

Once every client has sent its part (or been answered), P small POSTs of
FORM to PATH (the bond list by default), one at a time on a connection
each from 127.0.0.2, spread over S seconds. Prints the statuses of the
POSTs, and the host's resident memory (of process PID) before the clients
came, at the end, and its peak (VmHWM).
"""
import argparse
import collections
import selectors
import socket
import sys
import time

BODY_BYTES = 1 << 20


def rss(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) // 1024  # MB
    return -1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("pid", type=int)
    ap.add_argument("mode", choices=["heads", "bodies"])
    ap.add_argument("n", type=int)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--probes", type=int, default=50)
    ap.add_argument("--path", default="/BondList.asp")
    ap.add_argument("--form", default="PAGE=0&SORT=ISSUER")
    ap.add_argument("--cookie", default="DBAlias=CalderixMainDb")
    ap.add_argument("--from-addresses", type=int, default=4)
    args = ap.parse_args()
    if args.n > 5000 or args.seconds > 600:
        sys.exit("body_clients.py: at most 5000 clients and 600 seconds")

    head = (b"POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\n"
            b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
            % (args.path.encode(), args.cookie.encode(), BODY_BYTES))
    request = head if args.mode == "heads" else head + b"a=" + b"x" * (BODY_BYTES - 3)

    rss_before = rss(args.pid, "VmRSS")
    sel = selectors.DefaultSelector()
    stats = collections.Counter()

    class Holder:
        def __init__(self, source):
            self.source, self.sock, self.sent, self.done = source, None, 0, False

    holders = [Holder("127.0.0.%d" % (10 + i % args.from_addresses)) for i in range(args.n)]

    def connect(h):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((h.source, 0))
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", args.port))
        except BlockingIOError:
            pass
        h.sock, h.sent, h.done = s, 0, False
        stats["connects"] += 1
        sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, h)

    def drop(h):
        sel.unregister(h.sock)
        h.sock.close()
        h.sock = None

    def pump(timeout):
        for key, events in sel.select(timeout=timeout):
            h = key.data
            if h.sock is None:
                continue
            if events & selectors.EVENT_READ:
                try:
                    data = h.sock.recv(65536)
                except OSError:
                    data = b""
                if data.startswith(b"HTTP/1.1 503"):
                    stats["holders refused 503"] += 1
                if not data or data.startswith(b"HTTP/"):
                    if not data:
                        stats["holders closed"] += 1
                    drop(h)
                    connect(h)
                    continue
            if events & selectors.EVENT_WRITE:
                try:
                    h.sent += h.sock.send(request[h.sent:h.sent + 262144])
                except OSError:
                    continue
                if h.sent >= len(request):
                    h.done = True
                    sel.modify(h.sock, selectors.EVENT_READ, h)

    pending = list(holders)
    while pending:
        for h in pending[:200]:
            connect(h)
        pending = pending[200:]
        pump(0.01)
    deadline = time.monotonic() + 15  # holders turned away start over: all may never have sent
    while time.monotonic() < deadline and not all(h.done for h in holders if h.sock is not None):
        pump(0.01)
    sent_all = sum(1 for h in holders if h.done)
    time.sleep(0.5)

    statuses = collections.Counter()
    slowest = 0.0
    post = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: %d\r\nConnection: close\r\n\r\n%s"
            % (args.path, args.cookie, len(args.form), args.form)).encode()
    gap = args.seconds / max(args.probes, 1)
    for i in range(args.probes):
        start = time.monotonic()
        status = "error"
        try:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.2", 0))
            s.settimeout(30)
            s.connect(("127.0.0.1", args.port))
            s.sendall(post)
            got = b""
            while True:
                part = s.recv(65536)
                if not part:
                    break
                got += part
            s.close()
            if got.startswith(b"HTTP/1."):
                status = got[9:12].decode()
        except OSError:
            pass
        statuses[status] += 1
        slowest = max(slowest, time.monotonic() - start)
        while time.monotonic() < start + gap:
            pump(0.01)
    rss_end = rss(args.pid, "VmRSS")
    peak = rss(args.pid, "VmHWM")
    for h in holders:
        if h.sock is not None:
            drop(h)
    print("%s x%d: holders sent all %d of %d; small POSTs %s; slowest %.3f s; host RSS %d MB before, %d MB at the end "
          "(+%d), peak %d MB; %s"
          % (args.mode, args.n, sent_all, args.n, dict(statuses), slowest, rss_before, rss_end, rss_end - rss_before,
             peak, dict(stats)), flush=True)


if __name__ == "__main__":
    main()
