#!/usr/bin/env python3
"""Screenshots of the splash of the real window, to hold a start-up change's look beside the old:

    xvfb-run -a -s "-screen 0 1280x900x24" python3 bench/shell/splash_shots.py BUILD_DIR PAGE_DIR OUT_DIR

Under openbox, against the fake server, the launcher of BUILD_DIR runs as an installed copy and
shows the built page in PAGE_DIR (ui/build.mjs's output, of this or of an older commit), served
from 127.0.0.1 with one script added: a copy of the splash is kept on top once it is drawn, as the
page leaves the splash for the sign-in within a frame or two. Saved in OUT_DIR: first.png, the
window when it is first viewable; painted.png, when the splash's first frame is signalled;
settled.png, once the splash's web fonts and images have loaded.
"""
import functools, http.server, os, re, shutil, subprocess, sys, tempfile, threading, time

from startup_bench import installed_copy, start_helpers, temporary_user

HOLD = """new MutationObserver(function (_, o) {
  var s = document.querySelector(".splash-redesigned");
  if (!s) return;
  o.disconnect();
  var c = s.cloneNode(true);
  document.body.appendChild(c);
  var bg = new Image();
  bg.src = "/space-bg.png";
  var waits = [document.fonts.ready, bg.decode()].concat([].map.call(c.querySelectorAll("img"), function (i) { return i.decode(); }));
  Promise.all(waits.map(function (p) { return p.catch(function () {}); })).then(function () {
    requestAnimationFrame(function () { requestAnimationFrame(function () { document.title = "at:settled"; }); });
  });
}).observe(document, { childList: true, subtree: true });
"""


def serve_page(page_dir, tmp):
    """PAGE_DIR copied with the hold script; the URL it is served at."""
    root = f"{tmp}/page"
    shutil.copytree(page_dir, root)
    with open(f"{root}/hold.js", "w") as f:
        f.write(HOLD)
    index = open(f"{root}/index.html").read().replace("<head>", '<head><script src="/hold.js"></script>', 1)
    open(f"{root}/index.html", "w").write(index)
    quiet = type("Quiet", (http.server.SimpleHTTPRequestHandler,), {"log_message": lambda *a: None})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(quiet, directory=root))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f"http://127.0.0.1:{server.server_address[1]}/"


def viewable_window(name="Kestova"):
    r = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True)
    found = re.search(r"Window id: (0x[0-9a-f]+)", r.stdout)
    return found.group(1) if found and "IsViewable" in r.stdout else None


def shot(window, path):
    subprocess.run(["import", "-window", window, path], check=True)


def main():
    build, page_dir, out_dir = sys.argv[1:4]
    os.makedirs(out_dir, exist_ok=True)
    launcher = os.path.join(build, "src/app/kestova")
    fake = os.path.join(build, "tests/fake-server/kestova-fake-server")
    procs = []
    with tempfile.TemporaryDirectory() as tmp:
        env = temporary_user(tmp)
        installed = installed_copy(launcher, env)
        try:
            url = start_helpers(procs, fake, env, tmp)
            if url is None:
                print("the fake server did not start")
                return 1
            page = serve_page(page_dir, tmp)
            log = f"{tmp}/out.log"
            app = subprocess.Popen([installed, "--base-url", url, "--ca-file", f"{tmp}/state/ca.pem",
                                    "--dev-paint-probe", ".splash-redesigned", "--dev-server", page],
                                   env=env, stdout=open(log, "w"), stderr=subprocess.STDOUT)
            procs.append(app)
            taken, deadline = set(), time.monotonic() + 90
            while time.monotonic() < deadline and app.poll() is None and "settled" not in taken:
                window = viewable_window()
                text = open(log).read()
                if window and "first" not in taken:
                    shot(window, f"{out_dir}/first.png")
                    taken.add("first")
                if window and "painted" not in taken and "[dev] painted:" in text:
                    shot(window, f"{out_dir}/painted.png")
                    taken.add("painted")
                if window and "[dev] title: at:settled" in text:
                    shot(window, f"{out_dir}/settled.png")
                    taken.add("settled")
                time.sleep(0.02)
            text = open(log).read()
        finally:
            for p in reversed(procs):
                p.terminate()
            for p in procs:
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
    missing = {"first", "painted", "settled"} - taken
    if missing:
        print("not seen:", ", ".join(sorted(missing)))
        print("\n".join(l for l in text.splitlines() if l.startswith(("[dev]", "[shell]", "[web]"))))
        return 1
    print("saved first.png, painted.png and settled.png in", out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
