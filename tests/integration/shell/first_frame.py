#!/usr/bin/env python3
"""The window's first look under a window manager, run inside Xvfb:

    first_frame.py LAUNCHER FAKE_SERVER ARTEFACT_DIR

Starts openbox, the fake server and the launcher; watches the window from the moment it is
first viewable until the sign-in screen has painted. Passes when the window is shown before
the page has loaded, its first captured frame is already dark, it never changes its size after
it was first shown, and it ends centred in the work area. Saves first-frame.png and signed-out.png.
"""
import os, re, shutil, subprocess, sys, tempfile, time

SCREEN = (1280, 900)
SIZE = (1100, 700)  # what the page asks for once it has chosen the splash


def window_state(name="Kestova"):
    """(id, viewable, x, y, width, height) of the launcher's window, or None."""
    r = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    out = r.stdout
    wid = re.search(r"Window id: (0x[0-9a-f]+)", out)
    if not wid:
        return None
    num = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
    viewable = "IsViewable" in out
    return wid.group(1), viewable, num("Absolute upper-left X"), num("Absolute upper-left Y"), num("Width"), num("Height")


def mean_gray(png):
    r = subprocess.run(["convert", png, "-colorspace", "gray", "-format", "%[fx:mean]", "info:"],
                       capture_output=True, text=True, check=True)
    return float(r.stdout)


def main():
    launcher, fake, artefacts = sys.argv[1:4]
    os.makedirs(artefacts, exist_ok=True)
    procs = []
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, HOME=f"{tmp}/home", LOCALAPPDATA=f"{tmp}/appdata",
                   XDG_RUNTIME_DIR=f"{tmp}/run", NO_AT_BRIDGE="1", GDK_BACKEND="x11")
        for d in ("home", "appdata", "run"):
            os.makedirs(f"{tmp}/{d}", mode=0o700)
        try:
            procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            for _ in range(100):  # until the window manager has taken the screen
                r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
                if "window id" in r.stdout:
                    break
                time.sleep(0.05)
            else:
                print("openbox did not start")
                return 1
            procs.append(subprocess.Popen([fake, "--demo", "--state", f"{tmp}/state", "--ready-file", f"{tmp}/ready"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            for _ in range(200):
                if os.path.exists(f"{tmp}/ready") and os.path.getsize(f"{tmp}/ready"):
                    break
                time.sleep(0.05)
            url = open(f"{tmp}/ready").readline().strip()
            out = open(f"{tmp}/out.log", "w")
            # The launcher shows its installer screen unless it runs from its install folder.
            installed = f"{tmp}/appdata/KestovaLauncher/KestovaLauncher"
            os.makedirs(os.path.dirname(installed), mode=0o700)
            shutil.copy2(launcher, installed)
            app = subprocess.Popen([installed, "--base-url", url, "--ca-file", f"{tmp}/state/ca.pem",
                                    "--dev-paint-probe", ".lg-form"], env=env, stdout=out, stderr=subprocess.STDOUT)
            procs.append(app)

            first, sizes, painted_at = None, [], None
            deadline = time.monotonic() + 90
            while time.monotonic() < deadline and app.poll() is None:
                state = window_state()
                if state and state[1]:
                    if first is None:
                        first = state
                        subprocess.run(["import", "-window", state[0], f"{artefacts}/first-frame.png"], check=True)
                    sizes.append(state[4:6])
                if painted_at is None and "[dev] painted: .lg-form" in open(f"{tmp}/out.log").read():
                    painted_at = time.monotonic()
                if painted_at is not None and time.monotonic() - painted_at > 1.0:
                    break
                time.sleep(0.02)
            log = open(f"{tmp}/out.log").read()
            if first is None or painted_at is None:
                print("the window did not show the sign-in screen\n" + log)
                return 1
            last = window_state()
            subprocess.run(["import", "-window", "root", f"{artefacts}/signed-out.png"], check=True)
        finally:
            for p in reversed(procs):
                p.terminate()
            for p in procs:
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()

    failures = []
    dark = mean_gray(f"{artefacts}/first-frame.png")
    if dark > 0.15:
        failures.append(f"first frame is not dark (mean grey {dark:.2f})")
    if set(sizes) != {SIZE}:
        failures.append(f"window sizes seen after it was shown: {sorted(set(sizes))}, want only {SIZE}")
    # on the screen while the page loads, not once the page has sized it
    shown, loaded = log.find("[shell] window shown at"), log.find("[shell] page loaded:")
    if shown < 0 or loaded < 0 or shown > loaded:
        failures.append("the window was not shown before the page had loaded")
    want = ((SCREEN[0] - SIZE[0]) // 2, (SCREEN[1] - SIZE[1]) // 2)
    if abs(last[2] - want[0]) > 2 or abs(last[3] - want[1]) > 2:
        failures.append(f"window at {last[2:4]}, centred is {want}")
    print(f"first frame mean grey {dark:.3f}; {len(sizes)} samples, sizes {sorted(set(sizes))}; at {last[2:4]}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
