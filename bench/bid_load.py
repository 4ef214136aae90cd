#!/usr/bin/env python3
"""Load test of the bid pages and the report runs, on loopback only.

Runs the real host (orvel-host) over a demo database and checks what the
bids store and the report tables promise under load:

  bids       100 bidders x 10 sequential bids, plus 20 bidders each firing
             5 simultaneous saves of different bids. Afterwards every bidder
             has exactly one row per maturity, all from one submission, and
             each plain bidder holds its last acknowledged submission.
  kill       bidders saving while one host is killed with SIGKILL; after a
             restart no acknowledged bid is lost or half-written (a bidder
             holds its last acknowledged bid, or the one in flight).
  reports    four full-range combined indebtedness runs in flight while 100
             bid saves are timed: none may fail, p99 under 1 s.
  anonymous  1,000 anonymous first calls of the combined debt service report
             with a low age limit: the report tables hold no more runs than
             were started inside the limit, and no visitor's paging shows
             another visitor's lines.
  cut        four full-range combined indebtedness runs cut short by
             SIGKILL of their host while they are being written; after a
             restart each answers "This report is no longer available.",
             and the first start after the grace (two minutes) has them
             removed.
  expiry     250,000 lines of 100 expired runs in the report tables; one
             report start hides them and the host's removal thread deletes
             them after its answer, while bid saves are timed: at least 100
             saves during the removal, none may fail, p99 under 1 s, and no
             expired run is left.

Usage (from the repository, after a build):
  python3 bench/bid_load.py --build build/dev --engine sqlite
  python3 bench/bid_load.py --build build/dev --engine postgresql \
      --conninfo "host=127.0.0.1 port=55443 user=orvel dbname=postgres" [--hosts 2]

Everything is bounded: each HTTP call times out after 60 s, each phase has a
fixed count of requests, and the script stops its hosts on exit. Python 3
standard library only (sqlite3 for SQLite; the psql client for PostgreSQL).
"""

import argparse
import http.client
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

TIMEOUT = 60
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# ---- HTTP ---------------------------------------------------------------

class Browser:
    """A browser of one visitor: its cookies kept and sent back."""

    def __init__(self, port, alias="CalderixMainDb"):
        self.port = port
        self.cookies = {"DBAlias": alias}

    def _request(self, method, target, body=None, port=None):
        conn = http.client.HTTPConnection("127.0.0.1", port or self.port, timeout=TIMEOUT)
        headers = {"Cookie": "; ".join(f"{k}={v}" for k, v in self.cookies.items())}
        if body is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        try:
            conn.request(method, target, body=body, headers=headers)
            resp = conn.getresponse()
            text = resp.read().decode("utf-8", "replace")
            for name, value in resp.getheaders():
                if name.lower() == "set-cookie":
                    pair = value.split(";", 1)[0]
                    k, _, v = pair.partition("=")
                    self.cookies[k.strip()] = v
            return resp.status, text
        finally:
            conn.close()

    def get(self, target, port=None):
        return self._request("GET", target, port=port)

    def post(self, target, fields, port=None):
        return self._request("POST", target, urllib.parse.urlencode(fields), port=port)


def bid_form(coupons):
    fields = [(f"COUPONRATE{i + 1}", c) for i, c in enumerate(coupons)]
    fields += [("TOTPREMDISC", "0.00"), ("CREDENH", "0.00"), ("NUMROWS", str(len(coupons))), ("SUBMITBTN", "OK")]
    return fields


def coupons_of(bidder_no, submission, n):
    """Coupons in percent, distinct for each (bidder, submission)."""
    base = 3.0 + (bidder_no % 50) * 0.01 + submission * 0.0001
    return [f"{base + i * 0.00001:.5f}" for i in range(n)]


def acknowledged(status, body):
    return status == 200 and "True Interest Cost (TIC):" in body


# ---- The site: data folder, database, hosts -------------------------------

class Site:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.data = tempfile.mkdtemp(prefix="bidload-")
        self.hosts = {}
        self.tool = lambda name: os.path.join(self.build, "tools", name)

    def run_tool(self, *argv):
        out = subprocess.run(list(argv), check=True, capture_output=True, text=True, timeout=600)
        return out.stdout

    def make(self):
        db = self.tool("orvel-db")
        if self.args.engine == "sqlite":
            self.run_tool(db, "create-demo", "--data", self.data, "--issues", str(self.args.issues))
        else:
            self.pg_dbname = "bidload_%d" % os.getpid()
            self.psql("postgres", f"DROP DATABASE IF EXISTS {self.pg_dbname}", f"CREATE DATABASE {self.pg_dbname}")
            conninfo = self.pg_conninfo(self.pg_dbname)
            self.run_tool(db, "create", "--data", self.data, "--alias", "CalderixMainDb", "--engine", "postgresql",
                          "--conninfo", conninfo)
            out = self.run_tool(db, "demo", "--data", self.data, "--alias", "CalderixMainDb", "--issues",
                                str(self.args.issues))
            m = re.search(r"sale issue (\S+)-(\d+)-(\S+)", out)
            with open(os.path.join(self.data, "Tavrin.ini"), "w") as f:
                f.write("[USERNAME]\nUSERNAME=Load Test\n[FIRSTMOINFY]\nFIRSTMOINFY=7\n[CUSTOMVSN]\nCUSTOMVSN=\n"
                        "[INTERNETADDONOPS]\nBONDSALESTATUS=ACTIVE\nOPENLOOK=Y\n"
                        f"BONDSALEISSUER={m.group(1)}\nBONDSALEDATEDYR={m.group(2)}\nBONDSALESUFFIX={m.group(3)}\n")
        library = os.path.join(self.build, "pages", "OrvelWebSQL_ASP.so")
        self.run_tool(self.tool("orvel-regsvr"), "--data", self.data, library)
        # The load's bidders: L00..L99 save in turn, D00..D19 fire at once.
        users = [(f"L{i:02d}", f"PW{i:02d}", f"Load Bidder {i}") for i in range(100)]
        users += [(f"D{i:02d}", f"DD{i:02d}", f"Double Bidder {i}") for i in range(20)]
        self.sql_many("INSERT INTO \"UserData\" (\"AUserStrId\", \"AShortStr1\", \"AUserName\") VALUES (?, ?, ?)",
                      users)

    def set_age_limit(self, hours):
        path = os.path.join(self.data, "Tavrin.ini")
        text = open(path).read()
        text = re.sub(r"\[REPORTRUNS\][^\[]*", "", text)
        if hours is not None:
            text += f"\n[REPORTRUNS]\nMAXAGEHOURS={hours}\n"
        with open(path, "w") as f:
            f.write(text)

    # -- database access for checks
    def pg_conninfo(self, dbname):
        parts = [p for p in self.args.conninfo.split() if not p.startswith("dbname=")]
        return " ".join(parts + [f"dbname={dbname}"])

    def psql(self, dbname, *statements):
        argv = ["psql", self.pg_conninfo(dbname), "-v", "ON_ERROR_STOP=1", "-At", "-F", "\t"]
        for s in statements:
            argv += ["-c", s]
        out = subprocess.run(argv, check=True, capture_output=True, text=True, timeout=600)
        return [line.split("\t") for line in out.stdout.splitlines() if line]

    def sql(self, statement):
        if self.args.engine == "sqlite":
            con = sqlite3.connect(os.path.join(self.data, "CalderixMainDb.sqlite"), timeout=60)
            try:
                return [list(map(str, r)) for r in con.execute(statement).fetchall()]
            finally:
                con.close()
        return self.psql(self.pg_dbname, statement)

    def sql_many(self, statement, rows):
        if self.args.engine == "sqlite":
            con = sqlite3.connect(os.path.join(self.data, "CalderixMainDb.sqlite"), timeout=60)
            with con:
                con.executemany(statement, rows)
            con.close()
            return
        values = ", ".join("(" + ", ".join("'" + v.replace("'", "''") + "'" for v in r) + ")" for r in rows)
        self.psql(self.pg_dbname, statement.split(" VALUES ")[0] + " VALUES " + values)

    # -- hosts
    def start_host(self, name):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        env = dict(os.environ, ORVELWEB_HOME=self.data)
        proc = subprocess.Popen([os.path.join(self.build, "platform", "asp", "orvel-host"), "--port", str(port),
                                 "--bind", "127.0.0.1", "--site", os.path.join(ROOT, "site"), "--data", self.data,
                                 "--threads", str(self.args.threads)],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    break
            except OSError:
                time.sleep(0.1)
        self.hosts[name] = (proc, port)
        return port

    def kill_host(self, name):
        proc, _ = self.hosts.pop(name)
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=30)

    def stop(self):
        for proc, _ in self.hosts.values():
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        self.hosts.clear()
        if self.args.engine == "postgresql":
            try:
                self.psql("postgres", f"DROP DATABASE IF EXISTS {self.pg_dbname}")
            except Exception:
                pass
        if not self.args.keep:
            shutil.rmtree(self.data, ignore_errors=True)

    def ports(self):
        return [port for _, port in self.hosts.values()]


# ---- Checks ---------------------------------------------------------------

def stored_bids(site):
    """{bidder: {series: coupon percent}} and the row count of each bidder."""
    rows = site.sql("SELECT \"ABidderID\", \"ISeriesNum\", \"NCpnRt\" FROM \"Bids\"")
    bids, counts = {}, {}
    for bidder, series, coupon in rows:
        bidder = bidder.strip()
        counts[bidder] = counts.get(bidder, 0) + 1
        bids.setdefault(bidder, {})[int(series)] = float(coupon) * 100
    return bids, counts


def matches(stored, coupons):
    return len(stored) == len(coupons) and all(abs(stored.get(i + 1, -1) - float(c)) < 1e-7
                                               for i, c in enumerate(coupons))


def check_bidders(site, n, expected):
    """expected: {bidder: [candidate coupon lists]} (any one may be stored).

    Answers the list of problems."""
    bids, counts = stored_bids(site)
    problems = []
    for bidder, candidates in expected.items():
        if counts.get(bidder, 0) != n:
            problems.append(f"{bidder}: {counts.get(bidder, 0)} rows for {n} maturities")
            continue
        if not any(matches(bids[bidder], c) for c in candidates):
            problems.append(f"{bidder}: the stored bid is none of the {len(candidates)} expected submissions whole")
    return problems


# ---- Phases ---------------------------------------------------------------

def login(port, bidder, password):
    b = Browser(port)
    status, body = b.post("/TicBids2.asp", [("SUBMITBTN", "Submit"), ("UID", bidder), ("PWD", password)])
    m = re.search(r'NAME="NUMROWS" VALUE="(\d+)"', body)
    if status != 200 or not m:
        raise RuntimeError(f"login of {bidder} failed: {status}")
    return b, int(m.group(1))


def phase_bids(site, n_plain=100, bids_each=10, n_double=20, fire=5):
    ports = site.ports()
    last_acked, failures, latencies = {}, [], []
    lock = threading.Lock()
    n_holder = {}

    def plain(i):
        bidder = f"L{i:02d}"
        port = ports[i % len(ports)]
        b, n = login(port, bidder, f"PW{i:02d}")
        n_holder["n"] = n
        for k in range(bids_each):
            coupons = coupons_of(i, k, n)
            t0 = time.time()
            status, body = b.post("/TicBids4.asp", bid_form(coupons), port=ports[(i + k) % len(ports)])
            with lock:
                latencies.append(time.time() - t0)
                if acknowledged(status, body):
                    last_acked[bidder] = coupons
                else:
                    failures.append(f"{bidder} save {k}: HTTP {status}")

    def double(i):
        bidder = f"D{i:02d}"
        b, n = login(ports[0], bidder, f"DD{i:02d}")
        barrier = threading.Barrier(fire)
        sent = []

        def one(k):
            coupons = coupons_of(100 + i, k, n)
            sent.append(coupons)
            barrier.wait(timeout=TIMEOUT)
            mine = Browser(ports[k % len(ports)])
            mine.cookies = dict(b.cookies)
            status, body = mine.post("/TicBids4.asp", bid_form(coupons))
            if not acknowledged(status, body):
                with lock:
                    failures.append(f"{bidder} simultaneous save {k}: HTTP {status}")

        threads = [threading.Thread(target=one, args=(k,)) for k in range(fire)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        with lock:
            double_sent[bidder] = sent

    double_sent = {}
    t0 = time.time()
    threads = [threading.Thread(target=plain, args=(i,)) for i in range(n_plain)]
    threads += [threading.Thread(target=double, args=(i,)) for i in range(n_double)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.time() - t0
    n = n_holder["n"]
    expected = {b: [c] for b, c in last_acked.items()}
    expected.update(double_sent)
    problems = failures + check_bidders(site, n, expected)
    missing = n_plain - len(last_acked)
    latencies.sort()
    print(f"  bids: {n_plain} bidders x {bids_each} + {n_double} x {fire} simultaneous, {n} maturities, "
          f"{elapsed:.1f} s; sequential saves p50 {statistics.median(latencies) * 1000:.0f} ms, "
          f"p99 {latencies[int(len(latencies) * 0.99) - 1] * 1000:.0f} ms; failures {len(failures)}; "
          f"problems {len(problems) - len(failures)}; bidders without an acknowledged save {missing}")
    for p in problems[:10]:
        print("   ", p)
    return not problems and missing == 0


def phase_kill(site, n_bidders=30, seconds=4.0):
    """Bidders save in a loop on host 'a' while it is killed with SIGKILL."""
    port = site.hosts["a"][1]
    state = {}
    stop = threading.Event()

    def bidder_loop(i):
        bidder = f"L{i:02d}"
        try:
            b, n = login(port, bidder, f"PW{i:02d}")
        except Exception:
            return
        k = 1000
        state[bidder] = {"acked": None, "inflight": None, "n": n}
        while not stop.is_set():
            coupons = coupons_of(i, k, n)
            state[bidder]["inflight"] = coupons
            try:
                status, body = b.post("/TicBids4.asp", bid_form(coupons))
            except Exception:
                return  # the host died under this request
            if acknowledged(status, body):
                state[bidder]["acked"] = coupons
                state[bidder]["inflight"] = None
            k += 1

    threads = [threading.Thread(target=bidder_loop, args=(i,)) for i in range(n_bidders)]
    for t in threads:
        t.start()
    time.sleep(seconds)
    site.kill_host("a")
    stop.set()
    for t in threads:
        t.join()
    site.start_host("a")
    n = next(iter(state.values()))["n"]
    expected = {}
    for bidder, s in state.items():
        if s["acked"] is None:
            continue
        expected[bidder] = [s["acked"]] + ([s["inflight"]] if s["inflight"] else [])
    problems = check_bidders(site, n, expected)
    print(f"  kill -9: {len(expected)} bidders with an acknowledged save when the host was killed after "
          f"{seconds:.0f} s; lost or half-written: {len(problems)}")
    for p in problems[:10]:
        print("   ", p)
    return not problems and len(expected) > 0


def indebt_body(org):
    return urllib.parse.urlencode([("FiscYr", "7"), ("BDateD", "1"), ("BDateM", "1"), ("BDateY", "1990"),
                                   ("EDateD", "31"), ("EDateM", "12"), ("EDateY", "2060"), ("OrgName", org),
                                   ("DSVDate", "C")])


def phase_reports(site, runs=4, min_saves=100):
    """Bid saves all the while `runs` full-range indebtedness runs compute
    and write (each run is one request; saves go on until every run has
    answered, and at least `min_saves` were made)."""
    ports = site.ports()
    report_status, report_times = [], []
    started = threading.Barrier(runs + 1)

    def report(j):
        b = Browser(ports[j % len(ports)])
        started.wait(timeout=TIMEOUT)
        t0 = time.time()
        status, body = b._request("POST", "/CombIndebt.asp", indebt_body(f"Run {j}"))
        report_times.append(time.time() - t0)
        report_status.append(status)

    threads = [threading.Thread(target=report, args=(j,)) for j in range(runs)]
    for t in threads:
        t.start()
    started.wait(timeout=TIMEOUT)
    latencies, failures = [], []
    lock = threading.Lock()
    deadline = time.time() + 600

    def saver(i):
        bidder = f"L{i:02d}"
        b, n = login(ports[i % len(ports)], bidder, f"PW{i:02d}")
        k = 5000
        while time.time() < deadline and (any(t.is_alive() for t in threads) or len(latencies) < min_saves):
            coupons = coupons_of(i, k, n)
            k += 1
            t0 = time.time()
            status, body = b.post("/TicBids4.asp", bid_form(coupons))
            with lock:
                latencies.append(time.time() - t0)
                if not acknowledged(status, body):
                    failures.append(f"{bidder}: HTTP {status}")
            time.sleep(0.25)

    savers = [threading.Thread(target=saver, args=(i,)) for i in range(10)]
    for t in savers:
        t.start()
    for t in savers:
        t.join()
    for t in threads:
        t.join()
    latencies.sort()
    p99 = latencies[max(0, int(len(latencies) * 0.99) - 1)]
    lines = site.sql("SELECT COUNT(*) FROM \"Rptdtl\" WHERE \"ARptNum\" = '07'")[0][0]
    print(f"  reports: {runs} full-range indebtedness runs at once ({statistics.median(report_times):.1f} s median "
          f"per run, {lines} lines stored, HTTP {sorted(set(report_status))}); {len(latencies)} bid saves meanwhile: "
          f"failures {len(failures)}, p50 {statistics.median(latencies) * 1000:.0f} ms, "
          f"p99 {p99 * 1000:.0f} ms, max {latencies[-1] * 1000:.0f} ms")
    return not failures and p99 < 1.0 and set(report_status) == {200} and len(latencies) >= min_saves


def phase_anonymous(site, calls=1000, workers=16, age_hours=0.001):
    ports = site.ports()
    site.set_age_limit(age_hours)
    issuers = [r[0] for r in site.sql("SELECT DISTINCT \"AIssuerCd\" FROM \"bondmstr\"")]
    key_re = re.compile(r"([A-Z0-9]+)-\d{4}-")
    starts, problems, statuses = [], [], []
    lock = threading.Lock()
    counter = iter(range(calls))

    def worker(w):
        while True:
            with lock:
                k = next(counter, None)
            if k is None:
                return
            issuer = random.choice(issuers)
            b = Browser(ports[k % len(ports)])
            b.cookies["SlxnCriteria"] = urllib.parse.quote(f"SlxnPairs=0={issuer}", safe="")
            body = urllib.parse.urlencode([("FiscYr", "7"), ("BDateD", "1"), ("BDateM", "1"), ("BDateY", "2008"),
                                           ("EDateD", "31"), ("EDateM", "12"), ("EDateY", "2012"),
                                           ("OrgName", f"Visitor {k}"), ("DSVDate", "C")])
            t0 = time.time()
            status, page = b._request("POST", "/CombDsv.asp", body)
            with lock:
                starts.append((t0, time.time()))
                statuses.append(status)
            # Page on through the visitor's own run: every line must be of the
            # issuer the visitor selected.
            for _ in range(2):
                m = re.search(r'<FORM METHOD="GET" ACTION="\./([^"]*)">', page)
                if status != 200 or not m:
                    break
                fields = re.findall(r'<INPUT TYPE="hidden" NAME="(\w+)" VALUE="([^"]*)">', page)
                query = urllib.parse.urlencode(fields + [("SUBMITBTN", "Next")])
                status, page = b.get(f"/{m.group(1)}?{query}")
                if "This report is no longer available." in page:
                    break
                foreign = {x for x in key_re.findall(page) if x in issuers and x != issuer}
                if foreign:
                    with lock:
                        problems.append(f"visitor {k} ({issuer}) saw lines of {sorted(foreign)}")
                    break

    t0 = time.time()
    threads = [threading.Thread(target=worker, args=(w,)) for w in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    end = time.time()
    limit = age_hours * 3600
    heads = int(site.sql("SELECT COUNT(*) FROM \"Rpthead\"")[0][0])
    lines = int(site.sql("SELECT COUNT(*) FROM \"Rptdtl\"")[0][0])
    # A run's age counts from its write, which ends before its first answer;
    # the last start removed the runs written more than the limit before it.
    last_start = max(begun for begun, _ in starts)
    inside = sum(1 for _, answered in starts if answered >= last_start - limit - 0.5)
    site.set_age_limit(None)
    ok = heads <= inside and not problems and set(statuses) == {200}
    print(f"  anonymous: {calls} first calls in {end - t0:.1f} s ({workers} at once), age limit {limit:.1f} s; "
          f"head rows left {heads}, lines left {lines}, runs started inside the limit {inside}; "
          f"HTTP {sorted(set(statuses))}; foreign lines seen {len(problems)}")
    for p in problems[:10]:
        print("   ", p)
    return ok


def phase_cut(site, runs=4, grace=120):
    """Full-range indebtedness runs killed with their host while written."""
    complete = "\"Nv2MiscReal8\""
    before = {r[0] for r in site.sql("SELECT \"AUser\" FROM \"Rpthead\" WHERE \"ARptNum\" = '07'")}
    ports = site.ports()

    def report(j):
        try:
            Browser(ports[0])._request("POST", "/CombIndebt.asp", indebt_body(f"Cut {j}"))
        except Exception:
            pass  # the host dies under the request

    threads = [threading.Thread(target=report, args=(j,)) for j in range(runs)]
    for t in threads:
        t.start()
    # Kill once lines are in (SQLite writes a run in several transactions),
    # or, where a run is one transaction (PostgreSQL), while the runs are
    # claimed and being written.
    lines_sql = ("SELECT COUNT(*) FROM \"Rptdtl\" d JOIN \"Rpthead\" h ON h.\"AUser\" = d.\"AUser\" AND "
                 f"h.\"ARptNum\" = d.\"ARptNum\" WHERE h.\"ARptNum\" = '07' AND h.{complete} = 0")
    claims_sql = f"SELECT COUNT(*) FROM \"Rpthead\" WHERE \"ARptNum\" = '07' AND {complete} = 0"
    deadline = time.time() + 300
    while time.time() < deadline:
        if site.args.engine == "sqlite":
            if int(site.sql(lines_sql)[0][0]) > 0:
                break
        elif int(site.sql(claims_sql)[0][0]) >= runs:
            time.sleep(1.5)
            break
        time.sleep(0.05)
    site.kill_host("a")
    for t in threads:
        t.join()
    site.start_host("a")
    partial = int(site.sql(lines_sql)[0][0])
    cut = [r[0] for r in site.sql(f"SELECT \"AUser\" FROM \"Rpthead\" WHERE \"ARptNum\" = '07' AND {complete} = 0")
           if r[0] not in before]
    gone_pages = 0
    for uid in cut:
        b = Browser(site.hosts["a"][1])
        b.cookies.update({"UID": uid, "StartFYear": "1990", "EndFYear": "2061"})
        query = urllib.parse.urlencode([("FYEAR", "1989"), ("FMIFY", "07"), ("ORG", "Cut"), ("SUBMITBTN", "Next")])
        status, page = b.get(f"/CombIndebt.asp?{query}")
        if status == 200 and "This report is no longer available." in page:
            gone_pages += 1
    # The first start after the grace removes them.
    time.sleep(grace + 2)
    b = Browser(site.hosts["a"][1])
    b.cookies["SlxnCriteria"] = urllib.parse.quote("SlxnPairs=0=NOBODY", safe="")
    b._request("POST", "/CombIndebt.asp", indebt_body("After the grace"))

    def rows_left():
        return sum(int(site.sql(f"SELECT COUNT(*) FROM \"Rptdtl\" WHERE \"ARptNum\" = '07' AND \"AUser\" = '{uid}'")[0][0]) +
                   int(site.sql(f"SELECT COUNT(*) FROM \"Rpthead\" WHERE \"ARptNum\" = '07' AND \"AUser\" = '{uid}' "
                                f"AND {complete} = 0")[0][0])
                   for uid in cut)
    # The start hides them at once; their rows go on the host's removal
    # thread after the answer.
    left = rows_left()
    for _ in range(120):
        if left == 0:
            break
        time.sleep(0.5)
        left = rows_left()
    print(f"  cut: {len(cut)} runs cut short by SIGKILL ({partial} lines written); after a restart "
          f"{gone_pages} of them answer the run-gone page; rows of them left after the grace {left}")
    return len(cut) > 0 and gone_pages == len(cut) and left == 0


def seed_expired_runs(site, runs, lines_each, written):
    """`runs` complete runs of report "07" (ids 000, 001, ...) of
    `lines_each` lines each, last written at `written` (seconds since 1970)."""
    heads = [(f"{r:03d}", "07", "10.00", written, written) for r in range(runs)]
    head_sql = ("INSERT INTO \"Rpthead\" (\"AUser\", \"ARptNum\", \"AVsn\", \"Nv2MiscReal7\", \"Nv2MiscReal8\") "
                "VALUES (?, ?, ?, ?, ?)")
    line_cols = ("\"AUser\", \"ARptNum\", \"IRptLineNum\", \"Av2MedStr2\", \"ABondStr\", \"AMedStr\", "
                 "\"ALongStr\", \"SFMo\", \"SFYr\", \"NMiscReal1\", \"NMiscReal2\", \"NMiscReal3\", \"NCpnRt\", "
                 "\"IMiscInt1\"")
    if site.args.engine == "sqlite":
        con = sqlite3.connect(os.path.join(site.data, "CalderixMainDb.sqlite"), timeout=60)
        with con:
            con.executemany(head_sql, heads)
            con.executemany(
                f"INSERT INTO \"Rptdtl\" ({line_cols}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                ((f"{r:03d}", "07", n, f"2020{n % 12 + 1:02d}01 ISSUER-2005-A {n:08d}", "ISSUER-2005-A",
                  "ISSUER-2005-A", "Expired line of a load test run", n % 12 + 1, 2020, 1000000.0, 2500.0,
                  1002500.0, 0.0, 30) for r in range(runs) for n in range(1, lines_each + 1)))
        con.close()
        return
    values = ", ".join(f"('{u}', '{k}', '{v}', {w}, {c})" for u, k, v, w, c in heads)
    site.psql(site.pg_dbname,
              head_sql.split(" VALUES ")[0] + " VALUES " + values,
              f"INSERT INTO \"Rptdtl\" ({line_cols}) SELECT lpad(r::text, 3, '0'), '07', n, "
              f"'2020' || lpad((n % 12 + 1)::text, 2, '0') || '01 ISSUER-2005-A ' || lpad(n::text, 8, '0'), "
              f"'ISSUER-2005-A', 'ISSUER-2005-A', 'Expired line of a load test run', n % 12 + 1, 2020, "
              f"1000000.0, 2500.0, 1002500.0, 0.0, 30 "
              f"FROM generate_series(0, {runs - 1}) r, generate_series(1, {lines_each}) n")


def phase_expiry(site, runs=100, lines_each=2500, savers=20, min_saves=100):
    """Bid saves timed while one report start removes `runs` expired runs of
    `lines_each` lines. `savers` bidders save from before the start until it
    has answered; the saves begun while it ran are the ones measured."""
    ports = site.ports()
    site.set_age_limit(1)
    seed_expired_runs(site, runs, lines_each, time.time() - 3 * 3600)
    marked = "SELECT COUNT(*) FROM \"Rptdtl\" WHERE \"ALongStr\" = 'Expired line of a load test run'"
    seeded = int(site.sql(marked)[0][0])
    issuer = site.sql("SELECT \"AIssuerCd\" FROM \"bondmstr\" ORDER BY \"AIssuerCd\" LIMIT 1")[0][0]
    window = {}
    samples, failures = [], []
    lock = threading.Lock()
    stop = threading.Event()
    logged_in = threading.Barrier(savers + 1)

    def saver(i):
        bidder = f"L{i:02d}"
        b, n = login(ports[i % len(ports)], bidder, f"PW{i:02d}")
        logged_in.wait(timeout=TIMEOUT)
        k = 9000
        while not stop.is_set():
            coupons = coupons_of(i, k, n)
            k += 1
            t0 = time.time()
            status, body = b.post("/TicBids4.asp", bid_form(coupons))
            t1 = time.time()
            with lock:
                samples.append((t0, t1))
                if not acknowledged(status, body):
                    failures.append(f"{bidder}: HTTP {status}")
            time.sleep(0.05)

    threads = [threading.Thread(target=saver, args=(i,)) for i in range(savers)]
    for t in threads:
        t.start()
    logged_in.wait(timeout=TIMEOUT)
    time.sleep(1.0)
    b = Browser(ports[0])
    b.cookies["SlxnCriteria"] = urllib.parse.quote(f"SlxnPairs=0={issuer}", safe="")
    body = urllib.parse.urlencode([("FiscYr", "7"), ("BDateD", "1"), ("BDateM", "1"), ("BDateY", "2008"),
                                   ("EDateD", "31"), ("EDateM", "12"), ("EDateY", "2009"),
                                   ("OrgName", "Expiry"), ("DSVDate", "C")])
    window["start"] = time.time()
    status, page = b._request("POST", "/CombDsv.asp", body)
    window["answered"] = time.time()
    # The start hides the expired runs; their lines go on the host's removal
    # thread after the answer, while the saves go on.
    removal_deadline = time.time() + 600
    while int(site.sql(marked)[0][0]) > 0 and time.time() < removal_deadline:
        time.sleep(0.25)
    window["end"] = time.time()
    stop.set()
    for t in threads:
        t.join()
    with lock:
        during = sorted(t1 - t0 for t0, t1 in samples if window["start"] <= t0 <= window["end"])
        every = sorted(t1 - t0 for t0, t1 in samples)
    left_lines = int(site.sql(marked)[0][0])
    cutoff = time.time() - 3600
    left_runs = int(site.sql(f"SELECT COUNT(*) FROM \"Rpthead\" WHERE \"Nv2MiscReal7\" < {cutoff}")[0][0])
    site.set_age_limit(None)

    def p99(xs):
        return xs[max(0, int(len(xs) * 0.99) - 1)] if xs else float("nan")

    removal = window["end"] - window["start"]
    answered = window["answered"] - window["start"]
    print(f"  expiry: {seeded} expired lines in {runs} runs; the start answered in {answered:.1f} s "
          f"(HTTP {status}), the lines were gone {removal:.1f} s after it began; expired runs left {left_runs}, their lines left {left_lines}; "
          f"{len(during)} bid saves during the removal: failures {len(failures)}, "
          f"p50 {statistics.median(during) * 1000 if during else float('nan'):.0f} ms, p99 {p99(during) * 1000:.0f} ms, "
          f"max {(during[-1] if during else float('nan')) * 1000:.0f} ms ({len(every)} saves in all, "
          f"p99 {p99(every) * 1000:.0f} ms)")
    for f in failures[:10]:
        print("   ", f)
    return (status == 200 and not failures and left_runs == 0 and left_lines == 0 and len(during) >= min_saves
            and p99(during) < 1.0)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/dev")
    ap.add_argument("--engine", choices=["sqlite", "postgresql"], default="sqlite")
    ap.add_argument("--conninfo", default=os.environ.get("ORVEL_TEST_PG", ""))
    ap.add_argument("--hosts", type=int, default=1, choices=[1, 2])
    ap.add_argument("--issues", type=int, default=300)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--phases", default="bids,kill,reports,anonymous,expiry")
    ap.add_argument("--report-runs", type=int, default=4, help="runs at once in the reports phase")
    ap.add_argument("--keep", action="store_true", help="keep the data folder")
    args = ap.parse_args()
    if args.engine == "postgresql" and not args.conninfo:
        ap.error("--conninfo (or ORVEL_TEST_PG) is needed for PostgreSQL")

    site = Site(args)
    results = {}
    try:
        site.make()
        site.start_host("a")
        if args.hosts == 2:
            site.start_host("b")
        print(f"engine {args.engine}, {args.hosts} host(s), {os.cpu_count()} cores, data {site.data}")
        phases = args.phases.split(",")
        if "bids" in phases:
            results["bids"] = phase_bids(site)
        if "kill" in phases:
            results["kill"] = phase_kill(site)
        if "reports" in phases:
            results["reports"] = phase_reports(site, runs=args.report_runs)
        if "anonymous" in phases:
            results["anonymous"] = phase_anonymous(site)
        if "cut" in phases:
            results["cut"] = phase_cut(site)
        if "expiry" in phases:
            results["expiry"] = phase_expiry(site)
    finally:
        site.stop()
    print("result: " + ", ".join(f"{k} {'ok' if v else 'FAILED'}" for k, v in results.items()))
    return 0 if all(results.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
