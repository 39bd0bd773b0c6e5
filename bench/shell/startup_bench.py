#!/usr/bin/env python3
"""Start-up benchmark of the window shell, run under Xvfb.

Times process start to the splash's first paint of the launcher beside a minimal GTK/WebKitGTK
program that shows one static page, both signalled two animation frames after their content is
in the document. Each round alternates the two programs --samples times and takes the medians'
ratio; the rounds' minimum and median ratio are printed beside the bar. Then where the time goes
on either side: the median moment of each stage both print ("[dev] stage MS begin|end|at NAME",
the launcher's start-up trace of development builds), and the launcher's resident memory over
all its processes once the sign-in screen shows.

    xvfb-run -a python3 bench/shell/startup_bench.py build/dev [--runs 3] [--samples 5] [--wm openbox]

The launcher runs as an installed copy under a temporary HOME and data root, as a user's would.
"""
import argparse, os, queue, shutil, signal, statistics, subprocess, sys, tempfile, threading, time


def rss_kib(pid):
    """Resident memory of pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except OSError:
                pass
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        todo += children.get(p, [])
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def time_to_line(argv, marker, env, timeout, keep=False, stages=None):
    """Seconds from start until a stdout line holds marker, None after timeout. Into stages go
    the stage lines before it: (name, milliseconds from start, milliseconds inside a span)."""
    start = time.monotonic()
    begun = {}
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l) for l in proc.stdout] + [lines.put(None)], daemon=True).start()
    elapsed = None
    try:
        while True:
            left = timeout - (time.monotonic() - start)
            try:
                line = lines.get(timeout=max(left, 0.01))
            except queue.Empty:
                break
            if line is None:
                break
            if stages is not None and line.startswith("[dev] stage "):
                ms, edge, name = line[len("[dev] stage "):].rstrip("\n").split(" ", 2)
                at = float(ms) - start * 1000
                if edge == "begin":
                    begun[name] = at
                elif edge == "end" and name in begun:
                    began = begun.pop(name)
                    stages.append((name, began, at - began))
                else:
                    stages.append((name, at, None))
            if line.startswith(marker):
                elapsed = time.monotonic() - start
                break
        if keep and elapsed is not None:
            time.sleep(1.0)  # let the web processes settle
            return elapsed, rss_kib(proc.pid)
        return elapsed, None
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def temporary_user(tmp):
    """Environment of a user of its own: HOME, data root and runtime folder under tmp."""
    env = dict(os.environ, HOME=f"{tmp}/home", LOCALAPPDATA=f"{tmp}/appdata", XDG_RUNTIME_DIR=f"{tmp}/run",
               XDG_CONFIG_HOME=f"{tmp}/home/.config", XDG_CACHE_HOME=f"{tmp}/home/.cache",
               XDG_DATA_HOME=f"{tmp}/home/.local/share", NO_AT_BRIDGE="1", GDK_BACKEND="x11")
    for key in ("HOME", "LOCALAPPDATA", "XDG_RUNTIME_DIR"):
        os.makedirs(env[key], mode=0o700)
    return env


def installed_copy(launcher, env):
    """The launcher copied into its install folder; run elsewhere it shows the installer screen."""
    folder = os.path.join(env["LOCALAPPDATA"], "KestovaLauncher")
    os.makedirs(folder)
    copy = os.path.join(folder, "KestovaLauncher")
    shutil.copy2(launcher, copy)
    return copy


def start_helpers(procs, fake, env, tmp, wm="openbox"):
    """The window manager (unless 'none') and the fake server, added to procs; the server's URL,
    None when it did not start."""
    if wm != "none" and shutil.which(wm):
        procs.append(subprocess.Popen([wm], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for _ in range(200):  # until it has taken the screen
            if "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                             capture_output=True, text=True, env=env).stdout:
                break
            time.sleep(0.05)
    procs.append(subprocess.Popen([fake, "--demo", "--state", f"{tmp}/state", "--ready-file", f"{tmp}/ready"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    for _ in range(200):
        if os.path.exists(f"{tmp}/ready") and os.path.getsize(f"{tmp}/ready"):
            return open(f"{tmp}/ready").readline().strip()
        time.sleep(0.05)
    return None


def breakdown(samples):
    """One line per stage seen in at least half the samples, in the order of its median moment.
    A stage seen more than once in a start counts with its first moment."""
    moments, inside = {}, {}
    for stages in samples:
        seen = set()
        for name, at, span in stages:
            if name not in seen:
                seen.add(name)
                moments.setdefault(name, []).append(at)
                if span is not None:
                    inside.setdefault(name, []).append(span)
    rows = sorted((statistics.median(ats), name) for name, ats in moments.items() if 2 * len(ats) >= len(samples))
    lines, last = [], 0.0
    for at, name in rows:
        span = f"  ({statistics.median(inside[name]):.1f} ms inside)" if name in inside else ""
        lines.append(f"{at:7.0f} ms  +{at - last:5.0f}  {name}{span}")
        last = at
    return lines


# The moments both programs print; the launcher's "page seen" names its selector.
SHARED = ("main", "web process starting", "window mapped", "load started", "load committed",
          "page seen", "load finished", "page frame", "painted")


def side_by_side(ours, theirs):
    """The shared moments' medians over all starts of each side, one row each, with the step from
    the row above and the launcher's lead or lag."""
    def medians(samples):
        ats = {}
        for stages in samples:
            firsts = {}
            for name, at, _ in stages:
                firsts.setdefault("page seen" if name.startswith("page seen") else name, at)
            for name in SHARED:
                if name in firsts:
                    ats.setdefault(name, []).append(firsts[name])
        return {name: statistics.median(v) for name, v in ats.items() if 2 * len(v) >= len(samples)}

    a, b = medians(ours), medians(theirs)
    lines = [f"{'':22s}{'launcher':>16s}{'bare WebKitGTK':>18s}{'launcher - bare':>17s}"]
    last_a = last_b = 0.0
    rows = [name for name in SHARED if name in a or name in b]
    rows.sort(key=lambda name: a.get(name, b.get(name)))  # in the launcher's order
    for name in rows:
        cell = lambda m, last: f"{m[name]:6.0f} (+{m[name] - last:4.0f})" if name in m else f"{'-':>13s}"
        diff = f"{a[name] - b[name]:+8.0f}" if name in a and name in b else f"{'':8s}"
        lines.append(f"{name:22s}{cell(a, last_a):>16s}{cell(b, last_b):>18s}{diff:>17s}")
        last_a, last_b = a.get(name, last_a), b.get(name, last_b)
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--samples", type=int, default=5)
    ap.add_argument("--timeout", type=float, default=60, help="seconds a start may take to paint")
    ap.add_argument("--wm", default="openbox", help="window manager started first; 'none' for none")
    a = ap.parse_args()
    launcher = os.path.join(a.build, "src/app/kestova")
    minimal = os.path.join(a.build, "bench/shell/minimal_webkit")
    fake = os.path.join(a.build, "tests/fake-server/kestova-fake-server")
    with tempfile.TemporaryDirectory() as tmp:
        env = temporary_user(tmp)
        launcher = installed_copy(launcher, env)
        helpers = []
        try:
            url = start_helpers(helpers, fake, env, tmp, a.wm)
            if url is None:
                print("the fake server did not start")
                return 1
            base = [launcher, "--base-url", url, "--ca-file", f"{tmp}/state/ca.pem"]
            rounds, our_stages, their_stages = [], [], []
            for _ in range(a.runs):
                ours, theirs = [], []
                for _ in range(a.samples):
                    our_stages.append([])
                    t, _ = time_to_line(base + ["--dev-paint-probe", ".splash-redesigned"], "[dev] painted", env, a.timeout,
                                        stages=our_stages[-1])
                    ours.append(t)
                    their_stages.append([])
                    t, _ = time_to_line([minimal], "painted", env, a.timeout, stages=their_stages[-1])
                    theirs.append(t)
                rounds.append((ours, theirs))
            _, rss = time_to_line(base + ["--dev-paint-probe", ".lg-form"], "[dev] painted", env, a.timeout, keep=True)
        finally:
            for p in reversed(helpers):
                p.terminate()
                p.wait()
    ratios = []
    for i, (ours, theirs) in enumerate(rounds, 1):
        if None in ours or None in theirs:
            print("a run did not paint", ours, theirs)
            return 1
        mo, mm = statistics.median(ours), statistics.median(theirs)
        ratios.append(mo / mm)
        ms = lambda ts: ", ".join(f"{t * 1000:.0f}" for t in ts)
        print(f"round {i}: launcher splash median {mo * 1000:.0f} ms ({ms(ours)}); "
              f"bare WebKitGTK median {mm * 1000:.0f} ms ({ms(theirs)}); ratio {mo / mm:.2f}")
    print(f"first paint ratio over {len(ratios)} rounds: min {min(ratios):.2f}, median {statistics.median(ratios):.2f} (bar: at most 1.10)")
    print(f"the moments both print, median ms from process start over {len(our_stages)} starts each "
          "(step from the row above):")
    for line in side_by_side(our_stages, their_stages):
        print("  " + line)
    for title, samples in (("launcher", our_stages), ("bare WebKitGTK", their_stages)):
        print(f"where the time goes, {title} (median ms from process start over {len(samples)} starts; "
              "step from the line above; time inside a span):")
        for line in breakdown(samples):
            print("  " + line)
    print(f"launcher resident memory at sign-in, all processes: {rss / 1024:.0f} MiB" if rss else "memory: not measured")
    return 0


if __name__ == "__main__":
    sys.exit(main())
