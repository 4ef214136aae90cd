#!/usr/bin/env python3
"""Clients for bench/lanes.sh, each bounded in time and count, loopback only.

  lanes_clients.py posts PORT N PATH BODY COOKIE
      N POSTs at once; prints the count of each status and the slowest time.
  lanes_clients.py unread PORT N PATH SECONDS
      N clients that ask for PATH and read nothing for SECONDS, then close.
  lanes_clients.py closing PORT PATH COOKIE KB
      One GET of PATH with "Connection: close" and KB kilobytes of further
      requests pipelined behind it, read slowly through a small receive
      buffer; prints the bytes of the answer that arrived against its length
      and how the connection ended.
"""
import socket
import sys
import threading
import time


def post(port, path, body, cookie, out, i):
    start = time.time()
    status = "error"
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=300)
        s.sendall((f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {cookie}\r\n"
                   f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(body)}\r\n"
                   f"Connection: close\r\n\r\n{body}").encode())
        head = s.recv(64)
        if head.startswith(b"HTTP/1.1 "):
            status = head[9:12].decode()
        while s.recv(65536):
            pass
        s.close()
    except OSError:
        pass
    out[i] = (status, time.time() - start)


def posts(port, n, path, body, cookie):
    out = [None] * n
    threads = [threading.Thread(target=post, args=(port, path, body, cookie, out, i)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    counts = {}
    for status, _ in out:
        counts[status] = counts.get(status, 0) + 1
    print("statuses:", " ".join(f"{k}x{v}" for k, v in sorted(counts.items())),
          f"slowest {max(t for _, t in out):.1f} s")


def unread(port, n, path, seconds):
    socks = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        socks.append(s)
    time.sleep(seconds)
    for s in socks:
        s.close()


def closing(port, path, cookie, kb):
    behind = b""
    while len(behind) < kb * 1024:
        behind += f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {cookie}\r\n\r\n".encode()
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(20)
    s.connect(("127.0.0.1", port))
    first = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {cookie}\r\nConnection: close\r\n\r\n".encode()

    def send():
        try:
            s.sendall(first)
            s.sendall(behind)
        except OSError:
            pass
    sender = threading.Thread(target=send)
    sender.start()
    got = b""
    end = "closed"
    try:
        while True:
            time.sleep(0.002)
            chunk = s.recv(2048)
            if not chunk:
                break
            got += chunk
    except ConnectionResetError:
        end = "reset"
    except socket.timeout:
        end = "timed out"
    s.close()
    sender.join()
    head, _, body = got.partition(b"\r\n\r\n")
    length = None
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    whole = length is not None and len(body) >= length
    print(f"{len(body)} of {length} body bytes arrived ({'whole' if whole else 'CUT'}); connection {end}")


if __name__ == "__main__":
    kind = sys.argv[1]
    if kind == "posts":
        posts(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6])
    elif kind == "closing":
        closing(int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5]))
    elif kind == "unread":
        unread(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], float(sys.argv[5]))
    else:
        sys.exit(__doc__)
