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
  lanes_clients.py paging PORT RUNS BODY COOKIE
      one combined debt service run, then RUNS more in flight while its next
      page is asked for 5 times; prints each time and the worst.
  lanes_clients.py paged PORT RUNS BODY COOKIE PAGES DELAY
      one combined debt service run whose next page is asked for PAGES
      times, then RUNS more runs started and, DELAY seconds later, its next
      page asked for 5 times; prints each time and "worst N ms" (the runs
      are left in flight).
  lanes_clients.py first PORT RUNS BODY COOKIE KEY
      RUNS report runs as a new host's first requests, then its first main
      page, statistics page and bond list (POST); prints each time.
  lanes_clients.py beside PORT BODY COOKIE
      report runs in flight while the main page (GET) and the bond list
      (POST) are asked for 5 times each; prints the worst of each.
  lanes_clients.py mix PORT CLIENTS SECONDS COOKIE KEY
      CLIENTS closed-loop clients (kept-alive connections) for SECONDS over
      the page mix: main page, bond list POST, statistics, production,
      schedule, a document; prints answers by status.
  lanes_clients.py bids PORT SECONDS
      50 bid savers (B01..B05, 10 clients each) saving for SECONDS; prints
      saves by outcome.
"""
import asyncio
import http.client
import os
import re
import socket
import sys
import threading
import time
import urllib.parse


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


def request(port, method, target, body=None, cookies=None, timeout=300):
    """(status, text, set cookies, seconds) of one request on a connection of its own."""
    start = time.time()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = {"Cookie": "; ".join(f"{k}={v}" for k, v in (cookies or {}).items())}
    if body is not None:
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    try:
        conn.request(method, target, body=body, headers=headers)
        resp = conn.getresponse()
        text = resp.read().decode("utf-8", "replace")
        got = {}
        for name, value in resp.getheaders():
            if name.lower() == "set-cookie":
                k, _, v = value.split(";", 1)[0].partition("=")
                got[k.strip()] = v
        return resp.status, text, got, time.time() - start
    except OSError:
        return 0, "", {}, time.time() - start
    finally:
        conn.close()


def cookie_dict(cookie):
    return dict(p.strip().split("=", 1) for p in cookie.split(";") if "=" in p)


def in_background(n, fn):
    out = [None] * n
    threads = [threading.Thread(target=lambda i=i: out.__setitem__(i, fn(i))) for i in range(n)]
    for t in threads:
        t.start()
    return threads, out


def statuses(results):
    counts = {}
    for r in results:
        counts[r[0]] = counts.get(r[0], 0) + 1
    return " ".join(f"{k}x{v}" for k, v in sorted(counts.items()))


def report_runs(port, n, body, cookie):
    return in_background(n, lambda i: request(port, "POST", "/CombDsv.asp", body, cookie_dict(cookie)))


def paging(port, runs, body, cookie):
    status, text, got, took = request(port, "POST", "/CombDsv.asp", body, cookie_dict(cookie))
    fields = dict(re.findall(r'NAME="(FYEAR|FMIFY|ORG|PRINTOT|INTTOT)" VALUE="([^"]*)"', text, re.I))
    if status != 200 or "FYEAR" not in fields:
        print(f"the run to page through failed: {status}")
        return
    cookies = {**cookie_dict(cookie), **got}
    fields["SUBMITBTN"] = "Next"
    target = "/CombDsv.asp?" + urllib.parse.urlencode(fields)
    threads, out = report_runs(port, runs, body, cookie)
    time.sleep(1)
    times = []
    for _ in range(5):
        s, t, _, secs = request(port, "GET", target, None, cookies)
        times.append((s, secs, "TOTALS" in t or "FYEAR" in t))
        time.sleep(0.3)
    for t in threads:
        t.join()
    print(f"run alone {took:.1f} s; next page (status ms): " +
          " ".join(f"{s} {secs * 1000:.0f}" for s, secs, _ in times) +
          f"; worst {max(secs for _, secs, _ in times) * 1000:.0f} ms; pages whole: {sum(ok for *_, ok in times)}/5"
          f"; the {runs} runs: {statuses(out)}, slowest {max(r[3] for r in out):.1f} s")


def paged(port, runs, body, cookie, pages, delay):
    status, text, got, took = request(port, "POST", "/CombDsv.asp", body, cookie_dict(cookie))
    fields = dict(re.findall(r'NAME="(FYEAR|FMIFY|ORG|PRINTOT|INTTOT)" VALUE="([^"]*)"', text, re.I))
    if status != 200 or "FYEAR" not in fields:
        print(f"the run to page through failed: {status}")
        return
    cookies = {**cookie_dict(cookie), **got}
    fields["SUBMITBTN"] = "Next"
    target = "/CombDsv.asp?" + urllib.parse.urlencode(fields)
    before = [request(port, "GET", target, None, cookies) for _ in range(pages)]
    if any(b[0] != 200 for b in before):
        print(f"paging before the runs failed: {[b[0] for b in before]}")
        return
    # The runs are not waited for: the host is stopped after the pages.
    out = [None] * runs
    threads = [threading.Thread(target=lambda i=i: out.__setitem__(
        i, request(port, "POST", "/CombDsv.asp", body, cookie_dict(cookie))), daemon=True) for i in range(runs)]
    for t in threads:
        t.start()
    time.sleep(delay)
    times = []
    for _ in range(5):
        s, t, _, secs = request(port, "GET", target, None, cookies)
        times.append((s, secs, "TOTALS" in t))
        time.sleep(0.3)
    done = [r for r in out if r is not None]
    print(f"run alone {took:.1f} s; next page before the runs (ms): " +
          " ".join(f"{b[3] * 1000:.0f}" for b in before) + "; beside them (status ms): " +
          " ".join(f"{s} {secs * 1000:.0f}" for s, secs, _ in times) +
          f"; pages whole {sum(ok for *_, ok in times)}/5; runs ended by then: {len(done)} of {runs}" +
          (f" ({statuses(done)})" if done else "") +
          f"; worst {max(secs for _, secs, _ in times) * 1000:.0f} ms", flush=True)
    os._exit(0)


def first(port, runs, body, cookie, key):
    threads, out = report_runs(port, runs, body, cookie)
    time.sleep(0.3)
    c = cookie_dict(cookie)
    asks = [("main page", "GET", "/OrvelWebSQL.asp", None), ("statistics", "GET", f"/BondStats.asp?{key}", None),
            ("bond list", "POST", "/BondList.asp", "PAGE=0")]
    line = []
    for name, method, target, form in asks:
        s, _, _, secs = request(port, method, target, form, c)
        line.append(f"{name} {s} in {secs * 1000:.0f} ms")
    for t in threads:
        t.join()
    print("; ".join(line) + f"; the {runs} runs: {statuses(out)}, slowest {max(r[3] for r in out):.1f} s")


def beside(port, body, cookie):
    c = cookie_dict(cookie)
    for _ in range(3):  # known as cheap pages
        request(port, "GET", "/OrvelWebSQL.asp", None, c)
        request(port, "POST", "/BondList.asp", "PAGE=0", c)
    # Four runs one after another (one long run at once with one thread):
    # one is in flight all along.
    threads, out = report_runs(port, 4, body, cookie)
    time.sleep(0.5)
    worst = {"main page GET": (0, 0.0), "bond list POST": (0, 0.0)}
    for _ in range(5):
        for name, method, form, target in (("main page GET", "GET", None, "/OrvelWebSQL.asp"),
                                           ("bond list POST", "POST", "PAGE=0", "/BondList.asp")):
            s, _, _, secs = request(port, method, target, form, c)
            if secs >= worst[name][1] or s != 200:
                worst[name] = (s, max(secs, worst[name][1]))
        time.sleep(0.1)
    in_flight = any(t.is_alive() for t in threads)
    for t in threads:
        t.join()
    print("; ".join(f"{n}: worst {secs * 1000:.0f} ms (status {s})" for n, (s, secs) in worst.items()) +
          f"; runs {'were' if in_flight else 'were NOT'} still in flight at the end; the 4 runs: {statuses(out)}, "
          f"slowest {max(r[3] for r in out):.1f} s")


async def exchange(reader, writer, method, target, form, cookie):
    """(status, close) of one request on an open connection."""
    body = form or ""
    head = f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {cookie}\r\n"
    if method == "POST":
        head += f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(body)}\r\n"
    writer.write((head + "\r\n" + body).encode())
    status_line = await asyncio.wait_for(reader.readline(), 60)
    if not status_line:
        raise ConnectionResetError("closed before the answer")
    status = int(status_line.split()[1])
    length, close = 0, False
    while True:
        line = await reader.readline()
        if line in (b"\r\n", b""):
            break
        k, _, v = line.decode("latin-1").partition(":")
        if k.lower() == "content-length":
            length = int(v)
        elif k.lower() == "connection" and v.strip().lower() == "close":
            close = True
    await reader.readexactly(length)
    return status, close


async def mix_client(port, targets, deadline, counts, offset):
    reader = writer = None
    i = offset
    while time.time() < deadline:
        method, target, form, cookie = targets[i % len(targets)]
        i += 1
        # A kept-alive connection that the host closed while this client
        # was slow to send (its idle deadline) is opened again and the
        # request sent once more, as browsers do.
        for attempt in (0, 1):
            reused = writer is not None
            try:
                if writer is None:
                    reader, writer = await asyncio.open_connection("127.0.0.1", port)
                status, close = await exchange(reader, writer, method, target, form, cookie)
                counts[status] = counts.get(status, 0) + 1
                if not 200 <= status < 300:
                    where = (status, target.split("?")[0])
                    counts[where] = counts.get(where, 0) + 1
                if close:
                    writer.close()
                    writer = None
                break
            except (OSError, ValueError, IndexError, asyncio.TimeoutError, asyncio.IncompleteReadError) as e:
                if writer is not None:
                    writer.close()
                writer = None
                if attempt == 0 and reused and not isinstance(e, asyncio.TimeoutError):
                    continue
                name = f"error {type(e).__name__}"
                counts[name] = counts.get(name, 0) + 1
                break
    if writer is not None:
        writer.close()


def mix(port, clients, seconds, cookie, key, document):
    targets = [("GET", "/OrvelWebSQL.asp", None, cookie), ("POST", "/BondList.asp", "PAGE=0", cookie),
               ("GET", f"/BondStats.asp?{key}", None, cookie), ("GET", f"/Production.asp?{key}", None, cookie),
               ("GET", f"/DebtSvcSched.asp?{key}&DSVDate=C", None, cookie), ("GET", document, None, cookie)]
    counts = {}

    async def run():
        deadline = time.time() + seconds
        await asyncio.gather(*(mix_client(port, targets, deadline, counts, i) for i in range(clients)))

    start = time.time()
    asyncio.run(run())
    where = {k: counts.pop(k) for k in [k for k in counts if isinstance(k, tuple)]}
    total = sum(counts.values())
    other = sum(v for k, v in counts.items() if not (isinstance(k, int) and 200 <= k < 300))
    print(f"{total} answers in {time.time() - start:.1f} s ({total / seconds:.0f}/s); by status: " +
          " ".join(f"{k}x{v}" for k, v in sorted(counts.items(), key=str)) + f"; other than 2xx: {other}" +
          "".join(f"; {s} from {t}: {v}" for (s, t), v in sorted(where.items())))


def bids(port, seconds):
    results = {"saved": 0}
    lock = threading.Lock()
    deadline = time.time() + seconds

    def count(what):
        with lock:
            results[what] = results.get(what, 0) + 1

    def saver(i):
        bidder = f"B{i % 5 + 1:02d}"
        cookies = {"DBAlias": "CalderixMainDb"}
        form = urllib.parse.urlencode([("SUBMITBTN", "Submit"), ("UID", bidder), ("PWD", f"DEMO{i % 5 + 1:02d}")])
        s, text, got, _ = request(port, "POST", "/TicBids2.asp", form, cookies, timeout=60)
        cookies.update(got)
        m = re.search(r'NAME="NUMROWS" VALUE="(\d+)"', text)
        if s != 200 or not m:
            count(f"login {s}")
            return
        n = int(m.group(1))
        k = 0
        while time.time() < deadline:
            base = 3.0 + i * 0.01 + k * 0.0001
            k += 1
            fields = [(f"COUPONRATE{j + 1}", f"{base + j * 0.00001:.5f}") for j in range(n)]
            fields += [("TOTPREMDISC", "0.00"), ("CREDENH", "0.00"), ("NUMROWS", str(n)), ("SUBMITBTN", "OK")]
            s, text, _, _ = request(port, "POST", "/TicBids4.asp", urllib.parse.urlencode(fields), cookies, timeout=60)
            saved = s == 200 and "True Interest Cost (TIC):" in text
            count("saved" if saved else f"HTTP {s}")
            if not saved and os.environ.get("LANES_FAILED_SAVE"):
                with open(os.environ["LANES_FAILED_SAVE"], "w") as f:
                    f.write(text)

    threads = [threading.Thread(target=saver, args=(i,)) for i in range(int(os.environ.get("SAVERS", "50")))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    saved = results.pop("saved")
    print(f"{saved} saves answered 200 with their results; others: " +
          (" ".join(f"{k}x{v}" for k, v in sorted(results.items())) or "none"))


if __name__ == "__main__":
    kind = sys.argv[1]
    if kind == "posts":
        posts(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6])
    elif kind == "closing":
        closing(int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5]))
    elif kind == "unread":
        unread(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], float(sys.argv[5]))
    elif kind == "paging":
        paging(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5])
    elif kind == "paged":
        paged(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], int(sys.argv[6]), float(sys.argv[7]))
    elif kind == "first":
        first(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6])
    elif kind == "beside":
        beside(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    elif kind == "mix":
        mix(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5], sys.argv[6], sys.argv[7])
    elif kind == "bids":
        bids(int(sys.argv[2]), float(sys.argv[3]))
    else:
        sys.exit(__doc__)
