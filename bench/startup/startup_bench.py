#!/usr/bin/env python3
"""Cold start and memory of the launcher against a minimal Qt WebEngine program.

Both run under a private Xvfb + openbox, each time with a fresh HOME and XDG
folders (a new web profile), alternating, several rounds. Start-up time runs
from spawning the process to its first word from the page: the launcher's
first command from its main page ("[Shell] first command from main"; while the
front end sends none at start, the main page's load, "[Shell] page of main
loaded", stands in and the report says so), the peer's first console message.
Memory is taken after the pages settle, over the whole process tree (the web
engine's helper processes included): resident set (RSS) and proportional set
(PSS, shared pages split between the processes that map them).

With VYR_TRACE_STARTUP the launcher prints its start-up steps on the wall
clock ("[Startup] <microseconds> <step>"), and once the main window shows,
the main page's own marks on the page's clock ("[Startup] page {json}", its
time origin on the wall clock too). Both are placed against the spawn time and
printed as one table of steps, medians over the rounds.

The main page also reports the times of its splash reports and of the
close on its own clock: each wait runs from the answer of one report to the
call of the next, so neither the trip through the native side nor the
machine's scheduling of the launcher counts, only the page's timers while
"main" is still hidden (which the engine would throttle to about a second
unless the shell tells it not to). The slowest wait against its delay,
median over the rounds, is a row of its own: the tight bound the real-app
test leaves to this benchmark (it asserts only what holds on a loaded
machine).

When BENCH_SUMMARY names a file, the time, PSS and waits rows are appended to
it in the common summary format of scripts/bench.sh; a row whose side did
not run reads "did not run" with the reason.
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = int(os.environ.get("ROUNDS", "5"))
# Signed out, the splash reports 10, 30, 40, 60, 70, 80, 95, 100 % and then
# closes: the waits before the 2nd..8th report and the close, in ms (none
# between 30 % and 70 %; the 500 ms after 40 % is for a restored sign-in).
SPLASH_WAITS = [0, 0, 0, 300, 200, 300, 200]
WAITS_TARGET = 1.2
SETTLE_S = 3.0
LIMIT_S = 60.0
PROFILE_WAIT_S = 10.0
TARGET = 1.15


def children_of(pid):
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            kids.setdefault(int(fields[1]), []).append(int(d))
        except OSError:
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def memory_kib(pid):
    rss = pss = 0
    procs = children_of(pid)
    for p in procs:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss, len(procs)


def start_display(work):
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    num = b""
    while not num.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        num += chunk
    os.close(r)
    display = ":" + num.decode().strip()
    wm = subprocess.Popen(["openbox", "--sm-disable"], env={**os.environ, "DISPLAY": display, "HOME": work},
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        r = subprocess.run(["xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"],
                           capture_output=True, text=True)
        if "window id" in r.stdout:
            break
        time.sleep(0.1)
    return display, [wm, xvfb]


def take_step(line, wall0, steps):
    """One "[Startup]" line: a native step, or the page's marks as JSON."""
    if not line.startswith("[Startup] "):
        return
    rest = line[len("[Startup] "):].strip()
    if rest.startswith("page "):
        try:
            page = json.loads(rest[5:])
        except ValueError:
            return
        steps["page"] = True
        steps["splash calls"] = page.get("splash") or []
        for name, t in page.get("steps", []):
            steps.setdefault("page: " + name, (page["origin"] + t) / 1000.0 - wall0)
        return
    stamp, _, name = rest.partition(" ")
    if stamp.isdigit():
        steps.setdefault(name, int(stamp) / 1e6 - wall0)


def measure(cmd, markers, display, trace=False):
    home = tempfile.mkdtemp(prefix="vyr-bench-")
    env = {"PATH": os.environ["PATH"], "DISPLAY": display, "LANG": "C.UTF-8", "HOME": home,
           "XDG_DATA_HOME": f"{home}/data", "XDG_CONFIG_HOME": f"{home}/config",
           "XDG_CACHE_HOME": f"{home}/cache", "XDG_RUNTIME_DIR": f"{home}/run",
           "QTWEBENGINE_DISABLE_SANDBOX": "1", "VYR_TRACE_STARTUP": "1"}
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    wall0 = time.time()
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, cwd=home, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    found = {}
    steps = {}
    try:
        deadline = t0 + LIMIT_S
        import selectors
        sel = selectors.DefaultSelector()
        sel.register(proc.stdout, selectors.EVENT_READ)

        def read_line():
            line = proc.stdout.readline()
            if line:
                take_step(line, wall0, steps)
            return line

        while time.monotonic() < deadline and markers[0] not in found:
            if not sel.select(timeout=0.2):
                # The stand-in mark counts only when the real one has not come soon after.
                if len(markers) > 1 and markers[1] in found and time.monotonic() - t0 > found[markers[1]] + 5:
                    break
                continue
            line = read_line()
            if not line:
                break
            for m in markers:
                if m in line and m not in found:
                    found[m] = time.monotonic() - t0
        # The page's marks come once its window shows (the launcher only).
        if trace:
            until = time.monotonic() + PROFILE_WAIT_S
            while time.monotonic() < until and "page" not in steps:
                if sel.select(timeout=0.2) and not read_line():
                    break
        time.sleep(SETTLE_S)
        mem = memory_kib(proc.pid)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    steps.pop("page", None)
    splash = steps.pop("splash calls", None)
    for m in markers:
        if m in found:
            return found[m], m, mem, steps, splash
    return None, None, mem, steps, splash


def splash_waits(calls):
    """The waits of one launcher's splash sequence on its page's clock, ms, or None."""
    if not calls or [c[0] for c in calls] != ["update_splash_progress"] * 8 + ["close_splashscreen"]:
        return None
    if any(not isinstance(c[1], (int, float)) for c in calls) or \
            any(not isinstance(c[2], (int, float)) for c in calls[:8]):
        return None
    return [calls[i + 1][1] - calls[i][2] for i in range(8) if i >= 1]


def summary_line(work, peer, ratio, target, reason=None):
    """One row of scripts/bench.sh's summary; without a ratio, "did not run" and why."""
    if not os.environ.get("BENCH_SUMMARY"):
        return
    if ratio is None or ratio != ratio:
        line = f"{work}\t{peer}\tdid not run\t{target}\t{(reason or 'no reason given').replace(chr(9), ' ')}\n"
    else:
        line = f"{work}\t{peer}\t{ratio:.2f}\t{target}\n"
    with open(os.environ["BENCH_SUMMARY"], "a") as f:
        f.write(line)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    launcher = os.path.join(build, "src", "vyr-launcher")
    peer = os.path.join(build, "bench", "startup", "minimal_webengine")
    work = tempfile.mkdtemp(prefix="vyr-bench-x-")
    display, servers = start_display(work)
    results = {"launcher": [], "peer": []}
    try:
        for _ in range(ROUNDS):
            results["peer"].append(measure([peer], ["[Peer] first message from the page"], display))
            results["launcher"].append(measure([launcher], ["[Shell] first command from main",
                                                            "[Shell] page of main loaded"], display, trace=True))
    finally:
        for s in servers:
            s.terminate()
            s.wait()
        shutil.rmtree(work, ignore_errors=True)

    def summary(rows):
        times = [t for t, _, _, _, _ in rows if t is not None]
        marks = sorted({m for _, m, _, _, _ in rows if m})
        return (statistics.median(times) if times else float("nan"),
                statistics.median(r[2][0] for r in rows) / 1024, statistics.median(r[2][1] for r in rows) / 1024,
                statistics.median(r[2][2] for r in rows), marks)

    lt, lrss, lpss, lprocs, lmarks = summary(results["launcher"])
    pt, prss, ppss, pprocs, _ = summary(results["peer"])
    print(f"start-up bench, {ROUNDS} rounds, medians")
    print(f"{'':22}{'launcher':>12}{'minimal':>12}{'ratio':>8}")
    print(f"{'cold start (s)':22}{lt:12.3f}{pt:12.3f}{lt / pt:8.2f}")
    print(f"{'RSS, all procs (MiB)':22}{lrss:12.1f}{prss:12.1f}{lrss / prss:8.2f}")
    print(f"{'PSS, all procs (MiB)':22}{lpss:12.1f}{ppss:12.1f}{lpss / ppss:8.2f}")
    print(f"{'processes':22}{lprocs:12.0f}{pprocs:12.0f}")
    print("launcher start-up mark: " + ", ".join(lmarks) + f"  (target: within {TARGET}x of the minimal program)")
    print_steps([r[3] for r in results["launcher"]])
    waits = [w for w in (splash_waits(r[4]) for r in results["launcher"]) if w is not None]
    worst = print_waits(waits, len(results["launcher"]))

    peer_name = "minimal Qt WebEngine program"
    launcher_ran = any(r[0] is not None for r in results["launcher"])
    peer_ran = any(r[0] is not None for r in results["peer"])
    why = None if launcher_ran and peer_ran else \
        ("the launcher never reached its start-up mark" if not launcher_ran else "the minimal program never spoke")
    summary_line("start-up to the first command", peer_name, None if why else lt / pt, f"<= {TARGET}", why)
    summary_line("start-up PSS, all processes", peer_name, None if why or not ppss else lpss / ppss, f"<= {TARGET}",
                 why or "the minimal program had no memory")
    summary_line("start-up waits of the hidden main page, slowest against its delay", "the page's own delays",
                 worst, f"<= {WAITS_TARGET}", "the main page reported no whole splash sequence")


def print_waits(rounds, launched):
    """The splash waits against their delays; the median over the rounds of each round's slowest ratio."""
    print()
    if not rounds:
        print(f"splash waits: none of {launched} launchers reported a whole sequence")
        return None
    print(f"splash waits of the hidden main page, page clock, ms ({len(rounds)} of {launched} rounds)")
    print(f"{'delay':>8}{'median':>10}{'max':>10}")
    for i, want in enumerate(SPLASH_WAITS):
        took = [r[i] for r in rounds]
        print(f"{want:8d}{statistics.median(took):10.1f}{max(took):10.1f}")
    worst = [max(r[i] / w for i, w in enumerate(SPLASH_WAITS) if w) for r in rounds]
    zero = [max(r[i] for i, w in enumerate(SPLASH_WAITS) if not w) for r in rounds]
    print(f"slowest wait against its delay, median of the rounds: {statistics.median(worst):.2f} "
          f"(target <= {WAITS_TARGET}); the steps without a delay took at most {statistics.median(zero):.1f} ms")
    return statistics.median(worst)


def print_steps(rounds):
    """The launcher's start-up steps in time order, medians over the rounds."""
    names = {}
    for steps in rounds:
        for name in steps:
            names.setdefault(name, []).append(steps[name])
    if not names:
        print("no start-up steps were reported (VYR_TRACE_STARTUP)")
        return
    rows = sorted(((statistics.median(ts), name, len(ts)) for name, ts in names.items()))
    print()
    print(f"start-up steps of the launcher, ms from spawn, medians of {len(rounds)} rounds")
    print(f"{'step':58}{'at':>9}{'step took':>11}")
    print(f"{'process spawned':58}{0:9.0f}{'':>11}")
    prev = 0.0
    for t, name, n in rows:
        seen = "" if n == len(rounds) else f"  (in {n} of {len(rounds)} rounds)"
        print(f"{name[:58]:58}{t * 1000:9.0f}{(t - prev) * 1000:11.0f}{seen}")
        prev = t


if __name__ == "__main__":
    main()
