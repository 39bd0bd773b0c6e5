// The signed-in page against a stand-in bridge that also answers api_call by method and path,
// can hold an answer until the test releases it, and lets the test send events.
import { launch, newContext, settled, shareBrowser, startServer, test, watchClock } from "./harness.mjs";

export { launch, settled, shareBrowser, startServer, test };

export const USER = { id: 7, fullname: "Demo", email: "demo@kestova.test" };
export const REPORT = { recovery: [], health_check_due: false, pending_journals: 0 };

export const baseScript = (over = {}) => ({
  is_installed: { ok: true },
  startup_report: { ok: REPORT },
  auth_restore: { ok: USER },
  installed_patches: { ok: [] },
  custom_games_list: { ok: [] },
  autostart_status: { ok: true },
  "plugin:app|version": { ok: "0.9.8" },
  "plugin:window|is_maximized": { ok: false },
  "plugin:notification|is_permission_granted": { ok: true },
  ...over,
});

// Entries: {ok}, {err}, {bytes: [..]} (raw bytes, as the shell hands them), {delayMs}, {hold: name} (answered by release(name, entry)); a list
// answers its items in turn and repeats the last. api entries are keyed "GET /api/launcher/x";
// a key without a query also answers the path with any query.
function standIn({ script, api }) {
  window.__calls = [];
  window.__pending = 0;
  window.__script = script;
  window.__api = api;
  window.__holds = {};
  const take = (entry) => (Array.isArray(entry) ? (entry.length > 1 ? entry.shift() : entry[0]) : entry);
  const pick = (msg) => {
    if (msg.cmd === "api_call") {
      const key = `${String(msg.args.method).toUpperCase()} ${msg.args.path}`;
      const entry = window.__api[key] ?? window.__api[key.split("?")[0]];
      return take(entry) ?? { ok: null };
    }
    return take(window.__script[msg.cmd]) ?? { ok: null };
  };
  window.__release = (name, entry) => {
    const waiting = window.__holds[name];
    if (!waiting || waiting.length === 0) return false;
    waiting.shift()(entry);
    return true;
  };
  window.webkit = {
    messageHandlers: {
      kestova: {
        postMessage(msg) {
          window.__calls.push({ ...JSON.parse(JSON.stringify(msg)), at: Date.now() });
          let e = pick(msg);
          return new Promise((resolve, reject) => {
            const finish = (entry) => {
              if ("reject" in entry) reject(entry.reject);
              else if ("bytes" in entry) resolve(new Uint8Array(entry.bytes));
              else resolve(JSON.stringify("err" in entry ? { err: entry.err } : { ok: entry.ok }));
            };
            if (e.hold) (window.__holds[e.hold] ??= []).push(finish);
            else if (e.delayMs) {
              window.__pending++;
              setTimeout(() => (window.__pending--, finish(e)), e.delayMs);
            } else finish(e);
          });
        },
      },
    },
  };
}

// `hero`: whether the hero start screen covers the main app after sign-in, as in the window;
// tests of the views under it start without it.
export async function openApp(browser, url, { script = {}, api = {}, storage = {}, clock = false, viewport, hero = false } = {}) {
  const context = await newContext(browser, { viewport: viewport ?? { width: 1100, height: 700 } });
  await context.addInitScript(standIn, { script: baseScript(script), api });
  if (!hero) await context.addInitScript(() => (window.__noHero = true));
  await context.addInitScript((s) => {
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, storage);
  const page = await context.newPage();
  watchClock(page);
  // "paused": the page's time moves only when the test runs the clock. The installed clock runs
  // until the pause, which a loaded machine reaches seconds later: it pauses a minute on.
  if (clock) await page.clock.install({ time: 1_000_000 });
  if (clock === "paused") await page.clock.pauseAt(1_060_000);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  page.on("console", (m) => {
    // the test server's policy refuses the site's images, which the window itself loads
    if (m.type() === "error" && !/Loading the image .* violates/.test(m.text())) errors.push(new Error(m.text()));
    if (process.env.UI_TEST_CONSOLE) console.log("console:", m.text());
  });
  await page.goto(url);
  page.errors = errors;
  return page;
}

export const calls = (page) => page.evaluate(() => window.__calls);
export const apiCalls = async (page) =>
  (await calls(page)).filter((c) => c.cmd === "api_call").map((c) => `${c.args.method} ${c.args.path}`);
export const callsOf = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
export const release = (page, name, entry) => page.evaluate(([n, e]) => window.__release(n, e), [name, entry]);
export const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__kestovaEvent(n, p), [name, payload]);
export const setScript = (page, cmd, entry) => page.evaluate(([c, e]) => (window.__script[c] = e), [cmd, entry]);
export const setApi = (page, key, entry) => page.evaluate(([k, e]) => (window.__api[k] = e), [key, entry]);
export const held = (page, name) => page.evaluate((n) => (window.__holds[n] ?? []).length, name);

export function progress(stage, fields = {}) {
  return { stage, message: "", current: 0, total: 0, bytesDone: 0, bytesTotal: 0, bytesPerSecond: 0, ...fields };
}

// With a paused clock the page's effects and animation frames wait for the clock too.
export async function waitPaused(page, selector) {
  for (let i = 0; i < 100 && (await page.locator(selector).count()) === 0; i++) await page.clock.runFor(50);
  await page.waitForSelector(selector, { state: "attached" });
}

export async function openView(page, label) {
  // the hero start screen covers the main app after sign-in until it is left
  if (await page.locator(".hero-home").count()) await page.click(".hero-home");
  await page.click(`.menu-item[aria-label="${label}"]`);
  await page.waitForSelector(`.view-anim.is-entering`);
}
