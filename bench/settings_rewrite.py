#!/usr/bin/env python3
"""The settings file rewritten in place by the operator while pages are served.

Runs the real host (orvel-host) over a demo data folder whose Tavrin.ini
holds a day stamp (LASTTRANDATE) of another day, so that every page wants to
write today's. While six clients load the main page and log a bidder in
(TicBids2.asp, which signs its cookie with the login secret), the script
rewrites Tavrin.ini in place as an editor or `cp` does: it truncates the
file, pauses, and writes the text in two pieces with a pause between them.
After each rewrite it waits for the host to stamp the file, then checks
that the file holds what was written (the stamp line aside) and that the
login secret is the one the site had.

Usage (from the repository, after a build):
  python3 bench/settings_rewrite.py --build build/dev [--rewrites 20] [--clients 6] [--pause-ms 30]

With --secure-mode the file the operator writes has CUSTOMVSN=ZQV (Secure
Mode) from before the clients start. A main page counts as answered only
when it shows the organisation name and the bond list form the whole file
calls for (Secure Mode or not); a bid login only when it reaches its bid
form (in Secure Mode: the page's refusal, as the whole file calls for).

Prints one line per rewrite and a summary; exits 1 unless every rewrite
ended as written with the secret unchanged and every page was answered.
Python 3 standard library only.
"""

import argparse
import http.client
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STALE = "20000101"


def request(port, method, target, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {"Cookie": "DBAlias=CalderixMainDb"}
    if body is not None:
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    try:
        conn.request(method, target, body=body, headers=headers)
        resp = conn.getresponse()
        return resp.status, resp.read().decode("utf-8", "replace")
    finally:
        conn.close()


def bid_login(port, secure_mode=False):
    """A bid login answered as the settings say: its bid form, or in Secure
    Mode the page's refusal."""
    body = urllib.parse.urlencode([("SUBMITBTN", "Submit"), ("UID", "B01"), ("PWD", "DEMO01")])
    status, text = request(port, "POST", "/TicBids2.asp", body)
    expected = "Page Unavailable in Secure Mode" if secure_mode else 'NAME="NUMROWS"'
    return status == 200 and expected in text, status, text


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def without_stamp(text):
    return re.sub(r"(?im)^LASTTRANDATE=.*$", "LASTTRANDATE=", text)


def secret_of(text):
    m = re.search(r"(?im)^\[LOGINTOKEN\]\r?\nSECRET=(.*?)\r?$", text)
    return m.group(1) if m else None


def stamp_of(text):
    m = re.search(r"(?im)^LASTTRANDATE=(.*?)\r?$", text)
    return m.group(1) if m else None


def rewrite_in_place(path, text, pause):
    """As `cp` or an editor that writes in place: truncate, then two pieces."""
    data = text.encode("latin-1")
    half = len(data) // 2
    fd = os.open(path, os.O_WRONLY | os.O_TRUNC)
    try:
        time.sleep(pause)
        os.write(fd, data[:half])
        time.sleep(pause)
        os.write(fd, data[half:])
    finally:
        os.close(fd)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/dev")
    ap.add_argument("--rewrites", type=int, default=20)
    ap.add_argument("--clients", type=int, default=6)
    ap.add_argument("--pause-ms", type=float, default=30)
    ap.add_argument("--settle", type=float, default=6.0, help="seconds to wait for the stamp after a rewrite")
    ap.add_argument("--host-log", help="file for the host's stderr")
    ap.add_argument("--secure-mode", action="store_true", help="the operator's file puts the site in Secure Mode")
    ap.add_argument("--verbose", action="store_true", help="show the first failed login's answer")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    data = tempfile.mkdtemp(prefix="settings-rewrite-")
    host = None
    try:
        subprocess.run([os.path.join(build, "tools", "orvel-db"), "create-demo", "--data", data, "--issues", "20"],
                       check=True, capture_output=True, timeout=600)
        subprocess.run([os.path.join(build, "tools", "orvel-regsvr"), "--data", data,
                        os.path.join(build, "pages", "OrvelWebSQL_ASP.so")], check=True, capture_output=True,
                       timeout=60)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        host = subprocess.Popen([os.path.join(build, "platform", "asp", "orvel-host"), "--port", str(port),
                                 "--bind", "127.0.0.1", "--site", os.path.join(ROOT, "site"), "--data", data,
                                 "--threads", "4"],
                                env=dict(os.environ, ORVELWEB_HOME=data), stdout=subprocess.DEVNULL,
                                stderr=open(args.host_log, "w") if args.host_log else subprocess.DEVNULL)
        deadline = time.time() + 30
        while True:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)

        ini = os.path.join(data, "Tavrin.ini")
        # The site as its operator has it: a login secret drawn by a first
        # login, the file left alone since.
        time.sleep(2.5)
        ok, status, _ = bid_login(port)
        if not ok:
            sys.exit(f"the first bid login failed: {status}")
        time.sleep(2.5)
        site_text = read(ini)
        secret = secret_of(site_text)
        if not secret:
            sys.exit("the first login stored no secret")
        base = re.sub(r"(?im)^LASTTRANDATE=.*?(\r?)$", lambda m: "LASTTRANDATE=" + STALE + m.group(1), site_text)
        if args.secure_mode:
            base = re.sub(r"(?im)^CUSTOMVSN=.*?(\r?)$", lambda m: "CUSTOMVSN=ZQV" + m.group(1), base)
            with open(ini + ".new", "wb") as f:
                f.write(base.encode("latin-1"))
            os.replace(ini + ".new", ini)
            time.sleep(2.5)  # left alone: the pages take it
        org = re.search(r"(?im)^USERNAME=(.*?)\r?$", base).group(1)
        form = 'action="secure.asp"' if args.secure_mode else 'action="BondList.asp"'

        stop = threading.Event()
        counts = {"main ok": 0, "main other": 0, "login ok": 0, "login other": 0}
        lock = threading.Lock()
        failures = []

        def client(i):
            while not stop.is_set():
                try:
                    if i % 2 == 0:
                        status, body = request(port, "GET", "/OrvelWebSQL.asp")
                        ok = status == 200 and org in body and form in body
                        key = "main ok" if ok else "main other"
                        if not ok and not failures:
                            failures.append(f"main page {status}: {body[:2000]}")
                    else:
                        ok, status, body = bid_login(port, args.secure_mode)
                        key = "login ok" if ok else "login other"
                        if not ok and not failures:
                            failures.append(f"{status}: {body[:2000]}")
                except OSError:
                    key = "main other" if i % 2 == 0 else "login other"
                with lock:
                    counts[key] += 1

        clients = [threading.Thread(target=client, args=(i,)) for i in range(args.clients)]
        for t in clients:
            t.start()

        kept = 0
        for n in range(1, args.rewrites + 1):
            text = base + f"; rewrite {n}\r\n"
            rewrite_in_place(ini, text, args.pause_ms / 1000.0)
            until = time.time() + args.settle
            now = read(ini)
            while stamp_of(now) == STALE and time.time() < until:
                time.sleep(0.1)
                now = read(ini)
            as_written = without_stamp(now) == without_stamp(text)
            same_secret = secret_of(now) == secret
            stamped = stamp_of(now) not in (None, STALE)
            kept += as_written and same_secret
            print(f"rewrite {n:2d}: {'as written' if as_written else 'CHANGED'}, "
                  f"secret {'unchanged' if same_secret else 'CHANGED'}, "
                  f"stamp {'written' if stamped else 'not written'} ({len(now)} bytes)", flush=True)
            if not as_written:
                print("  file now: " + repr(now[:300]))
        stop.set()
        for t in clients:
            t.join()
        print(f"{kept} of {args.rewrites} rewrites ended as written with the login secret unchanged")
        print("pages during the rewrites: " + ", ".join(f"{k} {v}" for k, v in counts.items()))
        if failures and args.verbose:
            print("first failed page: " + failures[0])
        answered = counts["main other"] == 0 and counts["login other"] == 0
        return 0 if kept == args.rewrites and answered else 1
    finally:
        if host is not None:
            host.terminate()
            try:
                host.wait(timeout=10)
            except subprocess.TimeoutExpired:
                host.kill()
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
