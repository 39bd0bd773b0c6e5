#!/usr/bin/env python3
"""The window's class and icon against the menu entry, run inside Xvfb:

    window_class.py LAUNCHER HEADLESS

Starts the launcher under a file name that is not its class and reads WM_CLASS and
_NET_WM_ICON of its window; then the headless driver installs itself, and the menu entry's
StartupWMClass must be that class and its Icon a file of the hicolor theme.
"""
import os, re, shutil, subprocess, sys, tempfile, time

CLOSED_PORT = "https://127.0.0.1:9"  # nothing leaves the machine


def window_id(name="Kestova"):
    r = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True)
    found = re.search(r"Window id: (0x[0-9a-f]+)", r.stdout)
    return found.group(1) if found and "IsViewable" in r.stdout else None


def entry_keys(path):
    keys = {}
    for line in open(path, encoding="utf-8"):
        if "=" in line and not line.startswith("#"):
            key, value = line.rstrip("\n").split("=", 1)
            keys.setdefault(key.strip(), value.strip())
    return keys


def main():
    launcher, headless = sys.argv[1:3]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, HOME=f"{tmp}/home", LOCALAPPDATA=f"{tmp}/appdata",
                   XDG_RUNTIME_DIR=f"{tmp}/run", NO_AT_BRIDGE="1", GDK_BACKEND="x11")
        for d in ("home", "appdata", "run", "bin"):
            os.makedirs(f"{tmp}/{d}", mode=0o700)
        # GTK names the class after the program's file unless the launcher says otherwise.
        started_as = f"{tmp}/bin/kestova-window-test"
        shutil.copy2(launcher, started_as)
        launcher_log = open(f"{tmp}/launcher.log", "w")
        app = subprocess.Popen([started_as, "--base-url", CLOSED_PORT], env=env,
                               stdout=subprocess.DEVNULL, stderr=launcher_log)
        try:
            deadline = time.monotonic() + 90
            wid = None
            while wid is None and time.monotonic() < deadline and app.poll() is None:
                wid = window_id()
                if wid is None:
                    time.sleep(0.05)
            if wid is None:
                print(f"the window did not open (launcher exit status {app.poll()}):")
                print(open(f"{tmp}/launcher.log", encoding="utf-8", errors="replace").read())
                return 1
            # As numbers: xprop draws icons as text art, which is empty past some size. A window
            # just mapped may not carry both yet.
            while True:
                props = subprocess.run(["xprop", "-id", wid, "-f", "_NET_WM_ICON", "32c",
                                        "WM_CLASS", "_NET_WM_ICON"],
                                       capture_output=True, text=True).stdout
                if "WM_CLASS(STRING)" in props and "_NET_WM_ICON(CARDINAL)" in props:
                    break
                if time.monotonic() > deadline or app.poll() is not None:
                    break
                time.sleep(0.05)
        finally:
            app.terminate()
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()

        launcher_log.close()
        classes = re.search(r'WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"', props)
        if not classes:
            print("no WM_CLASS on the window:\n" + props)
            return 1
        instance, window_class = classes.groups()
        icon = re.search(r"_NET_WM_ICON\(CARDINAL\) = (\d+), (\d+),", props)
        if not icon or icon.groups() != ("256", "256"):
            failures.append("the window has no 256 px icon")

        driver = subprocess.run([headless, "--base-url", CLOSED_PORT], env=env, text=True,
                                input='{"id": 1, "cmd": "install_app"}\n', capture_output=True)
        if '"ok":null' not in driver.stdout:
            print("install_app failed:\n" + driver.stdout + driver.stderr)
            return 1
        data = f"{tmp}/home/.local/share"
        keys = entry_keys(f"{data}/applications/Kestova Launcher.desktop")
        if keys.get("StartupWMClass") != window_class or instance != window_class:
            failures.append(f"window class {instance!r}, {window_class!r}; "
                            f"entry StartupWMClass {keys.get('StartupWMClass')!r}")
        icon_file = f"{data}/icons/hicolor/256x256/apps/{keys.get('Icon')}.png"
        if not os.path.isfile(icon_file):
            failures.append(f"entry Icon {keys.get('Icon')!r}: no {icon_file}")
        print(f"WM_CLASS {instance!r}, {window_class!r}; icon "
              f"{icon.group(1) + 'x' + icon.group(2) if icon else 'none'}; entry {keys}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
