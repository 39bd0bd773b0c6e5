// Serves the built page on 127.0.0.1 and opens it in Debian's chromium with a scripted
// stand-in for the shell's bridge that records every call.
import { AsyncLocalStorage } from "node:async_hooks";
import { createServer } from "node:http";
import { after, afterEach, before, test as nodeTest } from "node:test";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../..", import.meta.url));
const require = createRequire(join(root, "ui/package.json"));
const { chromium } = require("playwright-core");

export const dist = process.env.KESTOVA_UI_DIST || join(root, "ui/dist");

const TYPES = {
  ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png",
  ".svg": "image/svg+xml", ".woff": "font/woff", ".woff2": "font/woff2",
};
const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' data: blob:; font-src 'self' data:; object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";

export async function startServer() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname));
    const file = join(dist, path === "/" ? "index.html" : path);
    if (!file.startsWith(dist)) return res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] || "application/octet-stream", "content-security-policy": CSP });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// The stand-in: answers each command from `script` ({ok}, {err}, {reject}, {bytes: [..]} for a
// raw byte answer, {text} for a reply text as it stands, optional delayMs),
// null for commands the script does not name; records {cmd, args} in window.__calls.
function standIn(script) {
  window.__calls = [];
  window.__pending = 0;
  window.__script = script;
  const answer = (cmd) => {
    const entry = window.__script[cmd];
    const list = Array.isArray(entry) ? entry : null;
    const e = list ? (list.length > 1 ? list.shift() : list[0]) : entry;
    return e ?? { ok: null };
  };
  window.webkit = {
    messageHandlers: {
      kestova: {
        postMessage(msg) {
          window.__calls.push(JSON.parse(JSON.stringify(msg)));
          const e = answer(msg.cmd);
          return new Promise((resolve, reject) => {
            const done = () => {
              if ("reject" in e) reject(e.reject);
              else if ("bytes" in e) resolve(new Uint8Array(e.bytes));
              else if ("text" in e) resolve(e.text);
              else resolve(JSON.stringify("err" in e ? { err: e.err } : { ok: e.ok }));
            };
            if (e.delayMs) {
              window.__pending++;
              setTimeout(() => (window.__pending--, done()), e.delayMs);
            } else done();
          });
        },
      },
    },
  };
}

// The contexts each test opened, closed at its end, so a suite's one browser never carries the
// pages and timers of the tests before. A test made with `test` below owns its contexts, so tests
// of one browser may run side by side; a context opened outside one is closed after each test.
const owner = new AsyncLocalStorage();
const unowned = new Set();

// A passing wait never reaches it; a loaded machine is many times slower than an idle one.
const WAIT_LIMIT_MS = 60_000;

export async function newContext(browser, options) {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(WAIT_LIMIT_MS);
  const opened = owner.getStore() ?? unowned;
  opened.add(context);
  context.on("close", () => opened.delete(context));
  return context;
}

export async function closeContexts(opened = unowned) {
  await Promise.all([...opened].map((c) => c.close()));
}

// How many cases of a file run side by side in its one browser: their waits overlap, and a
// 2-core machine still has a core for each page that works. A file lets its cases run so by
// giving its describes `{ concurrency: true }`; the cases made with `test` take turns in a pool
// of this many, across the describes.
export const SIDE_BY_SIDE = 4;
let free = SIDE_BY_SIDE;
const queued = [];
const turn = () => (free > 0 ? (free--, Promise.resolve()) : new Promise((go) => queued.push(go)));
const done = () => (queued.length ? queued.shift()() : free++);

// A file too big for a minute on two cores runs as parts, each its own CTest test:
// KESTOVA_UI_PART="k/n" keeps the k-th of every n cases, in the order the file makes them.
const [part, parts] = (process.env.KESTOVA_UI_PART || "1/1").split("/").map(Number);
let made = 0;

// node:test's test whose browser contexts are its own: test(name, [options], fn).
export function test(name, ...rest) {
  if (made++ % parts !== part - 1) return;
  const fn = rest.pop();
  return nodeTest(name, rest[0] ?? {}, (t) =>
    owner.run(new Set(), async () => {
      await turn();
      try {
        return await fn(t);
      } finally {
        await closeContexts(owner.getStore());
        done();
      }
    }),
  );
}

// One page server and one browser for a whole test file; `ready` receives them once started.
export function shareBrowser(ready) {
  let browser, server;
  before(async () => {
    let url;
    ({ server, url } = await startServer());
    browser = await launch();
    ready(browser, url);
  });
  afterEach(() => closeContexts());
  after(async () => {
    await browser?.close();
    server?.close();
  });
}

// Follows the page's clock: a paused clock moves only when the test runs it.
export function watchClock(page) {
  const { pauseAt, resume, install } = page.clock;
  page.clock.pauseAt = (...a) => ((page.clockPaused = true), pauseAt.apply(page.clock, a));
  page.clock.resume = (...a) => ((page.clockPaused = false), resume.apply(page.clock, a));
  page.clock.install = (...a) => ((page.clockPaused = false), install.apply(page.clock, a));
}

// Waits until the page has gone quiet: no stand-in answer still on its way and no new bridge
// call for `frames` frames in a row (the page's effects run after a frame). Counted in the
// page's own frames, so a loaded machine waits as long as it needs; a paused clock is run.
// A running clock is watched from inside the page, one round trip in all.
export async function settled(page, frames = 8) {
  const LIMIT = 3000;
  if (!page.clockPaused) {
    return page.evaluate(
      async ([frames, limit]) => {
        let quiet = 0;
        let seen = -1;
        for (let i = 0; quiet < frames; i++) {
          if (i > limit) throw new Error("the page never went quiet");
          quiet = window.__calls.length === seen && window.__pending === 0 ? quiet + 1 : 0;
          seen = window.__calls.length;
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
        }
      },
      [frames, LIMIT],
    );
  }
  let quiet = 0;
  let seen = -1;
  for (let i = 0; quiet < frames; i++) {
    if (i > LIMIT) throw new Error("the page never went quiet");
    const now = await page.evaluate(() => ({ calls: window.__calls.length, pending: window.__pending }));
    quiet = now.calls === seen && now.pending === 0 ? quiet + 1 : 0;
    seen = now.calls;
    await page.clock.runFor(16);
  }
}

// `globals` are set on window before the page's scripts run, and `init` is run there then;
// `context` adds browser-context options.
export async function openPage(browser, url, script, { storage = {}, globals = {}, init, context: extra = {} } = {}) {
  const context = await newContext(browser, { viewport: { width: 1100, height: 700 }, ...extra });
  await context.addInitScript(standIn, script);
  await context.addInitScript((g) => Object.assign(window, g), globals);
  if (init) await context.addInitScript(init);
  await context.addInitScript((s) => {
    if (!sessionStorage.getItem("__seeded")) {
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
      sessionStorage.setItem("__seeded", "1");
    }
  }, storage);
  const page = await context.newPage();
  watchClock(page);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  page.on("console", (m) => process.env.UI_TEST_CONSOLE && console.log("console:", m.text()));
  // the paths this page asked for, its own record whatever pages run beside it
  page.requested = [];
  page.on("request", (r) => page.requested.push(new URL(r.url()).pathname));
  await page.goto(url);
  page.errors = errors;
  return page;
}

export const calls = (page) => page.evaluate(() => window.__calls);
export const names = async (page) => (await calls(page)).map((c) => c.cmd);
