#!/usr/bin/env python3
"""Slow readers of a page past 4 MB, for bench/slow_readers.sh; loopback only,
every client bounded in time.

  slow_readers.py --host-bin BIN --site DIR --data DIR --port PORT CASE...

Each CASE starts a host of its own (--threads 8, --grace-seconds 3):
  readers:N:RATE   N clients ask for the page and read it at RATE bytes/s;
                   3 s later another visitor asks for the same page, a new
                   report run, a bid save and the main page (status, time),
                   and after HOLD seconds in all the host's peak and present
                   RSS and what the readers got.
  stop:N:RATE      N such readers, then SIGTERM 3 s later: the host's exit
                   status and how long it took.
The page: the smallest year page of a Combined Indebtedness run over 1990 to
2060 of at least --min-bytes (6,000,000), found by the first case and kept for the others (its
run stays in the database).
"""
import argparse, http.client, os, re, signal, socket, subprocess, sys, threading, time, urllib.parse

p = argparse.ArgumentParser()
p.add_argument("--host-bin", required=True); p.add_argument("--site", required=True)
p.add_argument("--data", required=True); p.add_argument("--port", type=int, required=True)
p.add_argument("--hold", type=float, default=45); p.add_argument("--min-bytes", type=int, default=6_000_000); p.add_argument("--err", default="/dev/null")
p.add_argument("cases", nargs="+")
a = p.parse_args()
TIMEOUT = 300


def start():
    h = subprocess.Popen([a.host_bin, "--port", str(a.port), "--site", a.site, "--data", a.data, "--threads", "8",
                          "--access-log", "/dev/null", "--grace-seconds", "3"],
                         stdout=subprocess.DEVNULL, stderr=open(a.err, "a"))
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", a.port), 1).close()
            return h
        except OSError:
            time.sleep(0.05)
    h.kill()
    raise SystemExit("the host did not start")


class Browser:
    def __init__(s, cookies=None):
        s.cookies = dict(cookies or {"DBAlias": "CalderixMainDb"})

    def req(s, method, target, body=None):
        c = http.client.HTTPConnection("127.0.0.1", a.port, timeout=TIMEOUT)
        hd = {"Cookie": "; ".join(f"{k}={v}" for k, v in s.cookies.items())}
        if body is not None:
            hd["Content-Type"] = "application/x-www-form-urlencoded"
        try:
            c.request(method, target, body=body, headers=hd)
            r = c.getresponse()
            t = r.read().decode("utf-8", "replace")
            for n, v in r.getheaders():
                if n.lower() == "set-cookie":
                    k, _, val = v.split(";", 1)[0].partition("=")
                    s.cookies[k.strip()] = val
            return r.status, t
        except Exception as e:
            return f"error {type(e).__name__}", ""
        finally:
            c.close()


def indebtedness(org, y0="1990", y1="2060"):
    return urllib.parse.urlencode([("FiscYr", "7"), ("BDateD", "1"), ("BDateM", "1"), ("BDateY", y0), ("EDateD", "31"),
                                   ("EDateM", "12"), ("EDateY", y1), ("OrgName", org), ("DSVDate", "C")])


def rss_mb(pid, key):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith(key + ":"):
                return int(line.split()[1]) // 1024
    except OSError:
        return -1


def find_big_page():
    owner = Browser()
    st, page = owner.req("POST", "/CombIndebt.asp", indebtedness("Slow"))
    if st != 200:
        raise SystemExit(f"the report run answered {st}")
    form = re.search(r'<FORM METHOD="GET" ACTION="\./([^"]*)">', page)
    fields = dict(re.findall(r'<INPUT TYPE="hidden" NAME="(\w+)" VALUE="([^"]*)">', page))
    best = (0, None)
    for year in range(1990, 2061):
        f = dict(fields)
        f["FYEAR"] = str(year - 1)
        url = f"/{form.group(1)}?" + urllib.parse.urlencode(list(f.items()) + [("SUBMITBTN", "Next")])
        st, t = owner.req("GET", url)
        if len(t) >= a.min_bytes and (best[1] is None or len(t) < best[0]):
            best = (len(t), url)
    if best[1] is None:
        raise SystemExit(f"no year page of {a.min_bytes} bytes or more")
    print(f"the page: a year page of {best[0]} bytes", flush=True)
    return best[1], owner.cookies


def bid_save():
    b = Browser()
    st, body = b.req("POST", "/TicBids2.asp",
                     urllib.parse.urlencode([("SUBMITBTN", "Submit"), ("UID", "B01"), ("PWD", "DEMO01")]))
    m = re.search(r'NAME="NUMROWS" VALUE="(\d+)"', body)
    if st != 200 or not m:
        return f"login {st}", body
    n = int(m.group(1))
    f = [(f"COUPONRATE{i + 1}", f"{3.0 + i * 0.00001:.5f}") for i in range(n)]
    f += [("TOTPREMDISC", "0.00"), ("CREDENH", "0.00"), ("NUMROWS", str(n)), ("SUBMITBTN", "OK")]
    st, body = b.req("POST", "/TicBids4.asp", urllib.parse.urlencode(f))
    return (st if "True Interest Cost (TIC):" in body else f"{st} not acknowledged"), body


def run_case(case, big):
    kind, n, rate = case.split(":")
    n, rate = int(n), int(rate)
    host = start()
    try:
        if big is None:
            big = find_big_page()
        url, cookies = big
        cookie = "; ".join(f"{k}={v}" for k, v in cookies.items())
        request = f"GET {url} HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {cookie}\r\nConnection: close\r\n\r\n".encode()
        got, statuses = [], []
        done = threading.Event()

        def reader():
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(1)
            n_read, first, t0 = 0, b"", time.time()
            try:
                s.connect(("127.0.0.1", a.port))
                s.sendall(request)
                while not done.is_set():
                    allowed = int((time.time() - t0) * rate) - n_read
                    if allowed <= 0:
                        time.sleep(0.05)
                        continue
                    try:
                        d = s.recv(min(allowed, 4096))
                    except socket.timeout:
                        continue
                    if not d:
                        break
                    if len(first) < 12:
                        first += d[:12 - len(first)]
                    n_read += len(d)
            except OSError:
                pass
            got.append(n_read)
            statuses.append(first[9:12].decode(errors="replace") or "none")
            s.close()

        readers = [threading.Thread(target=reader) for _ in range(n)]
        base = rss_mb(host.pid, "VmRSS")
        most = {"threads": 0, "descriptors": 0}

        def sample():  # the host's threads and open descriptors, at most
            while not done.is_set():
                try:
                    most["threads"] = max(most["threads"], len(os.listdir(f"/proc/{host.pid}/task")))
                    most["descriptors"] = max(most["descriptors"], len(os.listdir(f"/proc/{host.pid}/fd")))
                except OSError:
                    pass
                time.sleep(0.2)

        sampler = threading.Thread(target=sample)
        sampler.start()
        for r in readers:
            r.start()
        time.sleep(3)
        print(f"{case}:", flush=True)
        if kind == "stop":
            t0 = time.time()
            host.send_signal(signal.SIGTERM)
            try:
                code = host.wait(timeout=60)
            except subprocess.TimeoutExpired:
                code = "none: still running after 60 s"
            print(f"  SIGTERM: exit {code} in {time.time() - t0:.1f} s", flush=True)
        else:
            results = {}

            def timed(name, fn):
                t0 = time.time()
                st, t = fn()
                results[name] = (st, time.time() - t0, len(t))

            jobs = [("same page", lambda: Browser(cookies).req("GET", url)),
                    ("report run", lambda: Browser().req("POST", "/CombIndebt.asp", indebtedness("Other", "2008", "2012"))),
                    ("bid save", bid_save),
                    ("main page", lambda: Browser().req("GET", "/OrvelWebSQL.asp"))]
            ts = [threading.Thread(target=timed, args=j) for j in jobs]
            for t in ts:
                t.start()
            for t in ts:
                t.join()
            for name, _ in jobs:
                st, secs, size = results[name]
                print(f"  {name:10s} {st} in {secs:6.2f} s ({size} bytes)", flush=True)
            left = a.hold - 3 - max(r[1] for r in results.values())
            if left > 0:
                time.sleep(left)
            print(f"  RSS before the readers {base} MB; peak RSS {rss_mb(host.pid, 'VmHWM')} MB, RSS now {rss_mb(host.pid, 'VmRSS')} MB"
                  f" (anonymous {rss_mb(host.pid, 'RssAnon')} MB, files {rss_mb(host.pid, 'RssFile')} MB)", flush=True)
        done.set()
        for r in readers:
            r.join()
        sampler.join()
        if kind != "stop":
            time.sleep(2)
            print(f"  RSS once the readers left {rss_mb(host.pid, 'VmRSS')} MB (anonymous {rss_mb(host.pid, 'RssAnon')} MB)", flush=True)
        print(f"  the host had at most {most['threads']} threads and {most['descriptors']} open descriptors", flush=True)
        print(f"  readers got {min(got)}..{max(got)} bytes each; statuses "
              + ", ".join(f"{x} x{statuses.count(x)}" for x in sorted(set(statuses))), flush=True)
        return big
    finally:
        if host.poll() is None:
            host.send_signal(signal.SIGKILL)
            host.wait()


big = None
for c in a.cases:
    big = run_case(c, big)
