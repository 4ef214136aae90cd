#!/usr/bin/env python3
"""Holds many unhelpful clients open against a host on loopback, for a
bounded time, while a load generator measures the host's real clients.

  hold_clients.py PORT SECONDS [--idle N] [--slow N] [--bodies N]

--idle N: N keep-alive clients that send one small request, read the
answer and then stay silent; when the host closes one (its keep-alive
deadline), it connects again, so N stay open all the time.
--slow N: N clients that send a request head one byte a second and never
finish it; when the host closes one (its request deadline), it starts over.
--bodies N: N clients that POST a 1 MB body and send all of it but its last
byte, then wait; when the host closes one (its request deadline, or a 503
beyond its budget of bodies), it starts over.

The idle clients connect from 127.0.0.2 to 127.0.0.9 and the slow ones from
127.0.0.10 (all loopback), so that the host's cap per client address
applies to them as it would to as many visitors, and 127.0.0.1 stays for
the load generator; the body clients from 127.0.0.11 to 127.0.0.18. Prints the counts of connections made, answers read
and closes seen by the host, once a second, and a summary at the end.
"""
import argparse
import selectors
import socket
import sys
import time

REQUEST = b"GET /idle-probe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
BODY_BYTES = 1 << 20
BODY_REQUEST = (b"POST /OrvelWebSQL.asp HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % BODY_BYTES
                + b"a=" + b"x" * (BODY_BYTES - 3))  # all but the last byte
SLOW_HEAD = b"GET /OrvelWebSQL.asp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"s" * 4000


class Client:
    def __init__(self, kind, source):
        self.kind = kind
        self.source = source
        self.sock = None
        self.sent = 0
        self.next_byte = 0.0
        self.answered = False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("seconds", type=float)
    ap.add_argument("--idle", type=int, default=1000)
    ap.add_argument("--slow", type=int, default=20)
    ap.add_argument("--bodies", type=int, default=0)
    args = ap.parse_args()
    if args.idle + args.slow + args.bodies > 5000 or args.seconds > 600:
        sys.exit("hold_clients.py: at most 5000 clients and 600 seconds")

    sel = selectors.DefaultSelector()
    stats = {"connects": 0, "answers": 0, "closed_by_host": 0, "refused": 0}
    clients = [Client("idle", "127.0.0.%d" % (2 + i % 8)) for i in range(args.idle)]
    clients += [Client("slow", "127.0.0.10") for _ in range(args.slow)]
    clients += [Client("body", "127.0.0.%d" % (11 + i % 8)) for i in range(args.bodies)]

    def connect(c):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((c.source, 0))
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", args.port))
        except BlockingIOError:
            pass
        c.sock, c.sent, c.answered = s, 0, False
        c.next_byte = time.monotonic()
        stats["connects"] += 1
        sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, c)

    def drop(c, by_host):
        try:
            sel.unregister(c.sock)
        except (KeyError, ValueError):
            pass
        c.sock.close()
        c.sock = None
        if by_host:
            stats["closed_by_host"] += 1

    end = time.monotonic() + args.seconds
    next_report = time.monotonic() + 1
    # Connect gradually (a few hundred per tick), as visitors arrive.
    pending = list(clients)
    while time.monotonic() < end:
        for c in pending[:200]:
            connect(c)
        pending = pending[200:]
        now = time.monotonic()
        for key, events in sel.select(timeout=0.05):
            c = key.data
            if c.sock is None:
                continue
            if events & selectors.EVENT_READ:
                try:
                    data = c.sock.recv(65536)
                except (ConnectionResetError, OSError):
                    data = b""
                if not data:
                    drop(c, True)
                    pending.append(c)
                    continue
                if data.startswith(b"HTTP/1.1 503"):
                    stats["refused"] += 1
                if c.kind != "slow" and not c.answered:
                    c.answered = True
                    stats["answers"] += 1
            if events & selectors.EVENT_WRITE:
                if c.kind == "idle":
                    if c.sent < len(REQUEST):
                        try:
                            c.sent += c.sock.send(REQUEST[c.sent:])
                        except OSError:
                            continue
                    if c.sent >= len(REQUEST):
                        sel.modify(c.sock, selectors.EVENT_READ, c)
                elif c.kind == "body":
                    try:
                        c.sent += c.sock.send(BODY_REQUEST[c.sent:c.sent + 262144])
                    except OSError:
                        continue
                    if c.sent >= len(BODY_REQUEST):
                        sel.modify(c.sock, selectors.EVENT_READ, c)
                else:
                    sel.modify(c.sock, selectors.EVENT_READ, c)
        # The slow clients: one byte a second each.
        for c in clients:
            if c.kind != "slow" or c.sock is None or now < c.next_byte:
                continue
            try:
                c.sock.send(SLOW_HEAD[c.sent % len(SLOW_HEAD):][:1])
                c.sent += 1
            except OSError:
                pass
            c.next_byte = now + 1.0
        if now >= next_report:
            open_now = sum(1 for c in clients if c.sock is not None)
            print("held: open %d, connects %d, answers %d, closed by host %d, refused %d"
                  % (open_now, stats["connects"], stats["answers"], stats["closed_by_host"], stats["refused"]),
                  flush=True)
            next_report = now + 1
    for c in clients:
        if c.sock is not None:
            drop(c, False)
    print("held total: connects %d, answers %d, closed by host %d, refused %d"
          % (stats["connects"], stats["answers"], stats["closed_by_host"], stats["refused"]), flush=True)


if __name__ == "__main__":
    main()
