#!/usr/bin/env python3
"""How fast qorpcx view shows a fax archive, and its memory by page count.

    /usr/bin/python3 bench/view_bench.py [--build build/release] [--dir DIR] [--runs 5] [--sizes 15,150,1500]

Fixtures as bench/edit_bench.py makes them (A4 fax pages, 1728 x 2200, 1
bit, about 55 KB a page coded): docN.dcx for each N of --sizes, in DIR.

For the 150-page document (or the middle size), the median of --runs,
each on a fresh server:
  first page   in headless Chromium, from the page's load event to the
               large page drawn (its image's load event), and to the first
               thumbnail drawn
  thumbnails   every thumbnail fetched over HTTP, six at a time as a browser
               does, nothing cached
For each N: the server's resident memory (VmRSS) and its peak (VmHWM)
after every thumbnail and ten large pages were drawn.

Targets: the first page on screen within 100 ms of the load, every
thumbnail of 150 pages within 1.5 s, memory flat in the page count.
"""

import argparse
import concurrent.futures
import http.client
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "view"))
import edit_bench  # noqa: E402
import view_support  # noqa: E402


def fetch_all(server, count, box=160, parallel=6):
    def one(n):
        c = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
        c.request("GET", "/api/doc/0/page/%d/image?box=%d" % (n, box), headers={"X-Qorpcx-Token": server.token})
        r = c.getresponse()
        r.read()
        c.close()
        if r.status != 200:
            raise RuntimeError("page %d: %d" % (n, r.status))

    start = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
        list(pool.map(one, range(1, count + 1)))
    return time.perf_counter() - start


def memory(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                fields[key] = int(value.split()[0]) / 1024.0
    return fields["VmRSS"], fields["VmHWM"]


def first_page(qorpcx, doc):
    """Milliseconds from the load event to the large page and to the first
    thumbnail drawn, in headless Chromium."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="qorpcx-view-bench.")
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=1400,1000"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    browser = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    try:
        with view_support.Server(qorpcx, [doc]) as server:
            browser.get(server.url)
            end = time.time() + 30
            script = ("var n = performance.getEntriesByType('navigation')[0];"
                      "var l = performance.getEntriesByName('qorpcx-first-page');"
                      "var t = performance.getEntriesByName('qorpcx-first-thumbnail');"
                      "return l.length && t.length && n.loadEventEnd > 0 ? "
                      "[l[0].startTime - n.loadEventEnd, t[0].startTime - n.loadEventEnd] : null")
            while time.time() < end:
                got = browser.execute_script(script)
                if got:
                    return got
                time.sleep(0.02)
            raise RuntimeError("the page was never drawn")
    finally:
        browser.quit()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "qorpcx-view-bench"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="15,150,1500")
    args = ap.parse_args()
    qorpcx = os.path.join(args.build, "bin", "qorpcx")
    sizes = [int(s) for s in args.sizes.split(",")]
    os.makedirs(args.dir, exist_ok=True)
    edit_bench.make_fixtures(args.dir, qorpcx, sizes)
    doc = lambda n: os.path.join(args.dir, "doc%d.dcx" % n)  # noqa: E731
    middle = 150 if 150 in sizes else sizes[len(sizes) // 2]

    large, thumb, every = [], [], []
    for _ in range(args.runs):
        a, b = first_page(qorpcx, doc(middle))
        large.append(a)
        thumb.append(b)
        with view_support.Server(qorpcx, [doc(middle)]) as server:
            every.append(fetch_all(server, middle))
    print("%d pages: first page %.0f ms after the load (target 100), first thumbnail %.0f ms; "
          "all %d thumbnails %.3f s (target 1.5)" % (middle, statistics.median(large), statistics.median(thumb),
                                                     middle, statistics.median(every)))
    print("| pages | MB | all thumbnails | VmRSS | VmHWM |")
    print("|---|---|---|---|---|")
    for n in sizes:
        with view_support.Server(qorpcx, [doc(n)]) as server:
            seconds = fetch_all(server, n)
            for p in range(1, min(n, 10) + 1):
                c = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
                c.request("GET", "/api/doc/0/page/%d/image?box=1024" % p, headers={"X-Qorpcx-Token": server.token})
                c.getresponse().read()
                c.close()
            rss, hwm = memory(server.proc.pid)
        print("| %d | %.1f | %.3f s | %.1f MB | %.1f MB |" % (n, os.path.getsize(doc(n)) / 1e6, seconds, rss, hwm))


if __name__ == "__main__":
    main()
