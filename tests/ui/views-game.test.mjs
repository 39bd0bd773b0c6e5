// The game page, the hero start screen and the update notices, each mounted alone in chromium
// against the scripted bridge.
import "./views-page.mjs";
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { calls, names, openPage, settled, shareBrowser, test } from "./harness.mjs";
import { serveMount, SITE } from "./views-game/serve.mjs";
import { emit, openApp, progress } from "./views-harness.mjs";
import { assertWrongTypesDrawn } from "./wrong-types.mjs";

// 1x1 GIF
const GIF = Buffer.from("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==", "base64");

// `appUrl` serves the whole page; `url` the views mounted alone.
let browser, appUrl, served, url;
shareBrowser((b, u) => ((browser = b), (appUrl = u)));
before(async () => {
  served = await serveMount({ "anim.GIF": GIF });
  ({ url } = served);
});
after(() => served?.close());

const BASE = {
  "plugin:window|is_maximized": { ok: false },
  "plugin:notification|is_permission_granted": { ok: true },
};
const mount = (globals, script, context) =>
  openPage(browser, url, { ...BASE, ...script }, { globals: { __mount: globals }, context });
const apiCalls = async (page) => (await calls(page)).filter((c) => c.cmd === "api_call");

// independent cases: they run side by side
describe("game views", { concurrency: true }, () => {
// ---------------------------------------------------------------- game page

const GAME = { id: 5, title: "بازی نمونه, Sample Game", install: { status: "ready" }, orderNumber: "K-1001", hasPatch: true };
const stats = (over = {}, you = {}) => ({
  game: { title: GAME.title, trailerUrl: "https://media.kestova.invalid/t/trailer.webm", translationPercent: 80, fileSize: "2.1 GB", version: "1.2", ...over },
  you: { seconds: 7200, sessions: 3, rank: 2, lastPlayedAt: 1767225600, ...you },
  leaderboard: { players: 12, top: [{ rank: 1, name: "Sara", seconds: 36000 }, { rank: 2, name: "Demo", seconds: 7200, isYou: true }] },
});
const WEBM = [0x1a, 0x45, 0xdf, 0xa3, 1, 2, 3, 4];
const MP4 = [0, 0, 0, 0x18, 0x66, 0x74, 0x79, 0x70, 0x69, 0x73, 0x6f, 0x6d];

async function openGame(script, game = GAME, globals = {}) {
  const page = await mount({ view: "game", games: [game], ...globals }, script);
  await page.waitForFunction(() => window.__ui);
  await page.evaluate((g) => window.__ui.open(g), game);
  return page;
}

describe("game page", { concurrency: true }, () => {
  test("loads its script only when a game is opened", async () => {
    const page = await mount({ view: "game", games: [GAME] }, { api_call: { ok: stats() }, game_video: { bytes: WEBM } });
    await page.waitForFunction(() => window.__ui);
    await settled(page);
    const before = page.requested.length;
    assert.equal(await page.locator(".gp-screen").count(), 0);
    await page.evaluate((g) => window.__ui.open(g), GAME);
    await page.waitForSelector(".gp-stats");
    assert.ok(page.requested.slice(before).some((p) => /GameScreen-.*\.js$|\/GameScreen.*\.js$|chunk-.*\.js$/.test(p)), "a script piece was fetched on opening");
    assert.deepEqual((await apiCalls(page))[0].args, { method: "GET", path: "/api/launcher/playtime?gameId=5", body: null });
    assert.deepEqual(page.errors, []);
  });

  // the shell hands bytes over as Base64 text; a stand-in may answer a typed array
  const shellBytes = (bytes) => ({ text: "base64:" + Buffer.from(bytes).toString("base64") });
  for (const [label, answer, type] of [
    ["WebM signature", { bytes: WEBM }, "video/webm"],
    ["ftyp box", { bytes: MP4 }, "video/mp4"],
    ["WebM signature in the shell's Base64 text", shellBytes(WEBM), "video/webm"],
    ["ftyp box in the shell's Base64 text", shellBytes(MP4), "video/mp4"],
  ]) {
    test(`the trailer's bytes become a typed Blob: ${label} gives ${type}`, async () => {
      const page = await openGame({ api_call: { ok: stats() }, game_video: answer });
      await page.waitForSelector(".gp-slide video.sv-video");
      const blobs = await page.evaluate(() => window.__blobs);
      assert.equal(blobs.length, 1);
      assert.equal(blobs[0].type, type);
      assert.equal(await page.getAttribute(".gp-slide video.sv-video", "src"), blobs[0].url);
      const video = (await calls(page)).find((c) => c.cmd === "game_video");
      assert.deepEqual(video.args, { gameId: 5, kind: "trailer" });
      await page.click(".gp-back");
      await page.waitForFunction(() => window.__revoked.length === 1);
      assert.deepEqual(await page.evaluate(() => window.__revoked), [blobs[0].url]);
      assert.deepEqual(page.errors, []);
    });
  }

  test("leaving before the video arrives revokes its address at once", async () => {
    const page = await openGame({ api_call: { ok: stats() }, game_video: { bytes: WEBM, delayMs: 2500 } });
    await page.waitForSelector(".gp-slide .sv-wrap.is-message");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".gp-screen", { state: "detached" });
    await page.waitForFunction(() => window.__blobs.length === 1);
    const { blobs, revoked } = await page.evaluate(() => ({ blobs: window.__blobs, revoked: window.__revoked }));
    assert.deepEqual(revoked, [blobs[0].url]);
  });

  test("an off-site trailer offers the browser only and fetches nothing", async () => {
    const page = await openGame({ api_call: { ok: stats({ trailerUrl: "https://video.example.com/watch?v=1" }) } });
    await page.waitForSelector(".gp-slide-offsite");
    assert.match(await page.textContent(".gp-slide-offsite"), /تماشا در مرورگر/);
    assert.match(await page.textContent(".gp-video-offsite"), /تماشا در مرورگر/);
    await page.click(".gp-slide-offsite .gp-btn");
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "plugin:opener|open_url"));
    await settled(page);
    const n = await names(page);
    assert.ok(!n.includes("game_video"));
    const opened = (await calls(page)).find((c) => c.cmd === "plugin:opener|open_url");
    assert.equal(opened.args.url, "https://video.example.com/watch?v=1");
  });

  test("rank null shows the players tile and no line about the user's rank", async () => {
    const s = stats({ trailerUrl: "" }, { rank: null });
    s.leaderboard.top = [{ rank: 1, name: "Sara", seconds: 36000 }];
    const page = await openGame({ api_call: { ok: s } });
    await page.waitForSelector(".gp-stats");
    const labels = await page.locator(".gp-stat-label").allTextContents();
    assert.ok(labels.includes("بازیکنان"));
    assert.ok(!labels.includes("رتبهٔ شما"));
    assert.equal(await page.locator(".gp-your-rank").count(), 0);
    assert.equal(await page.locator(".gp-slider").count(), 0, "no media, no slider");
  });

  // the leftmost glyph of each element's text as laid out on the page
  const leftmostGlyph = (page, sel) =>
    page.$$eval(sel, (els) =>
      els.map((el) => {
        const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        const range = document.createRange();
        let best = null;
        for (let node = walk.nextNode(); node; node = walk.nextNode()) {
          for (let i = 0; i < node.length; i++) {
            if (node.data[i] === " ") continue;
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const x = range.getBoundingClientRect().left;
            if (!best || x < best[0]) best = [x, node.data[i]];
          }
        }
        return best[1];
      }),
    );
  test('left-to-right server texts keep their order: "48 MB" is not drawn "MB 48"', async () => {
    const page = await openGame({ api_call: { ok: stats({ trailerUrl: "", fileSize: "48 MB", version: "1.2 beta" }) } });
    await page.waitForSelector(".gp-fact dd");
    // the facts list, the size tile and its version line; drawn wrongly each would start "MB" or "beta"
    const sel = ".gp-fact dd, .gp-stat-value, .gp-stat-note";
    const texts = await page.$$eval(sel, (els) => els.map((e) => e.textContent));
    const glyphs = await leftmostGlyph(page, sel);
    const drawn = Object.fromEntries(texts.map((t, i) => [t, glyphs[i]]).filter(([t]) => /[A-Za-z]/.test(t)));
    assert.deepEqual(drawn, { "1.2 beta": "1", "48 MB": "4", "نسخهٔ 1.2 beta": "1" });
  });

  test("screenshots are numbered in Persian digits", async () => {
    const page = await openGame({ api_call: { ok: stats({ trailerUrl: "", screenshots: ["/uploads/a.png", "/uploads/b.png"] }) } });
    await page.waitForSelector(".gp-slide-dots");
    assert.deepEqual(await page.locator(".gp-slide-dot").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label"))), ["تصویر ۱", "تصویر ۲"]);
    assert.equal((await page.textContent(".gp-slide-kind")).trim(), "تصویر ۱");
    assert.equal(await page.textContent(".gp-slide-count"), "۱ از ۲");
  });

  test("a ranked user outside the top list is told the rank", async () => {
    const s = stats({}, { rank: 9 });
    s.leaderboard.top = [{ rank: 1, name: "Sara", seconds: 36000 }];
    const page = await openGame({ api_call: { ok: s }, game_video: { bytes: WEBM } });
    await page.waitForSelector(".gp-your-rank");
    assert.equal(await page.textContent(".gp-your-rank"), "شما در رتبهٔ ۹ هستید.");
  });

  for (const [label, config, reveal, note] of [
    ["the mod folder when there is no game folder", { steps: { main: {}, mod: { path: "/games/mod" } } }, "/games/mod", null],
    ["none registered", { steps: { main: {} } }, null, "مسیر نصب این بازی هنوز ثبت نشده است."],
  ]) {
    test(`open folder: ${label}`, async () => {
      const page = await openGame({ api_call: [{ ok: stats({ trailerUrl: "" }) }, { ok: config }] });
      await page.waitForSelector(".gp-stats");
      await page.click(".gp-menu-wrap .gp-btn.icon");
      await page.click('.gp-menu-item:text("باز کردن پوشهٔ بازی")');
      const answers = ["plugin:opener|reveal_item_in_dir", "plugin:notification|notify"];
      await page.waitForFunction((a) => window.__calls.some((c) => a.includes(c.cmd)), answers);
      await settled(page);
      const c = await calls(page);
      assert.deepEqual(c.filter((x) => x.cmd === "api_call")[1].args.path, "/api/launcher/install?gameId=5");
      const revealed = c.find((x) => x.cmd === "plugin:opener|reveal_item_in_dir");
      const told = c.find((x) => x.cmd === "plugin:notification|notify");
      if (reveal) assert.equal(revealed.args.path, reveal);
      else assert.equal(revealed, undefined);
      if (note) assert.deepEqual(told.args, { title: "بازی نمونه", body: note });
      assert.equal(await page.locator(".gp-menu").count(), 0, "the menu closed");
    });
  }

  test("opening A then B: A's late statistics never show", async () => {
    const a = { ...GAME, id: 5, title: "بازی الف" };
    const b = { ...GAME, id: 6, title: "بازی ب" };
    const page = await mount(
      { view: "game", games: [a, b] },
      { api_call: [{ ok: stats({ title: "بازی الف", trailerUrl: "" }), delayMs: 1500 }, { ok: stats({ title: "بازی ب", trailerUrl: "", fileSize: "9 GB" }) }] },
    );
    await page.waitForFunction(() => window.__ui);
    await page.evaluate((g) => window.__ui.open(g), a);
    // A's request is out (its answer waits); on a slow machine its loading line may already be gone
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "api_call"));
    await page.evaluate((g) => window.__ui.open(g), b);
    await page.waitForSelector(".gp-stats");
    await settled(page); // A's answer has come and gone
    assert.equal(await page.textContent(".gp-title"), "بازی ب");
    assert.ok((await page.locator(".gp-stat-value").allTextContents()).includes("9 GB"));
  });

  test("a retry drops the answer of the opening before it", async () => {
    const page = await openGame({ api_call: [{ err: "سرور در دسترس نیست.", delayMs: 50 }, { ok: stats({ trailerUrl: "" }) }] });
    await page.waitForSelector(".gp-message .gp-btn");
    assert.match(await page.textContent(".gp-message"), /سرور در دسترس نیست\./);
    await page.click(".gp-message .gp-btn");
    await page.waitForSelector(".gp-stats");
  });

  test('id "5&x" sends nothing and shows the invalid-id error', async () => {
    const page = await openGame({ api_call: { ok: stats() } }, { ...GAME, id: "5&x" });
    await page.waitForSelector(".gp-message");
    assert.match(await page.textContent(".gp-message"), /شناسه بازی نامعتبر است\./);
    await settled(page);
    const n = await names(page);
    assert.ok(!n.includes("api_call") && !n.includes("game_video"));
  });

  test("server texts are drawn as text and cover addresses stay inside url()", async () => {
    const evil = 'x.png"); background: red; ("';
    const page = await openGame({ api_call: { ok: stats({ description: "<b>bold</b>", trailerUrl: "", bannerImage: evil }) } });
    await page.waitForSelector(".gp-desc");
    assert.equal(await page.textContent(".gp-desc"), "<b>bold</b>");
    assert.equal(await page.locator(".gp-desc b").count(), 0);
    const style = await page.$eval(".gp-banner", (e) => ({ bg: e.style.backgroundImage, color: e.style.backgroundColor }));
    assert.ok(style.bg.startsWith('url("') && style.bg.endsWith('")'), style.bg);
    assert.equal(style.color, "");
  });
});

// ---------------------------------------------------------------- hero

const NOW = Date.parse("2026-03-10T11:30:00Z"); // 15:00 in Tehran
const DAY = 86400;
const LIB = [
  { id: 1, title: "بازی یک, One", iconImage: "" },
  { id: 2, title: "بازی دو, Two", iconImage: "" },
];

async function hero(script, globals = {}) {
  const page = await mount({ view: "hero", games: LIB, initialGameId: 1, now: NOW, ...globals }, script, { timezoneId: "Asia/Tehran" });
  await page.waitForSelector(".hero-screen");
  return page;
}

describe("hero start screen", { concurrency: true }, () => {
  test("an owned store game is listed once; a locked one opens its site page", async () => {
    const store = { games: [{ id: 2, title: "بازی دو, Two" }, { id: 3, title: "بازی سه, Three" }] };
    const page = await hero({ api_call: [{ ok: store }, { ok: stats() }] });
    await page.waitForSelector(".hero-rail-item.locked");
    const names = await page.locator(".hero-rail-name").allTextContents();
    assert.deepEqual(names, ["بازی یک", "بازی دو", "بازی سه"]);
    assert.equal(await page.locator(".hero-rail-item.locked").count(), 1);
    await page.click(".hero-rail-item.locked");
    assert.deepEqual(await page.evaluate(() => window.__opened), [`${SITE}/game/3`]);
    const first = (await apiCalls(page))[0];
    assert.equal(first.args.path, "/api/launcher/store?limit=120");
    assert.deepEqual(page.errors, []);
  });

  test("week chart in local days: today 3600 s and six days ago 1800 s give 100 % and 50 %", async () => {
    const t = NOW / 1000;
    const history = [
      { session_id: "a", game_id: 1, ended_at: t - 3600, seconds: 3600 },
      { session_id: "b", game_id: 1, ended_at: t - 6 * DAY, seconds: 1800 },
      { session_id: "c", game_id: 1, ended_at: t - 7 * DAY, seconds: 99999 },
    ];
    const page = await hero({ api_call: [{ ok: { games: [] } }, { ok: stats() }], playtime_history: { ok: history } });
    await page.waitForSelector(".hero-card-note:has-text('مجموع')");
    const heights = await page.$$eval(".hero-chart-bar", (bars) => bars.map((b) => b.style.height));
    assert.deepEqual(heights, ["50%", "2%", "2%", "2%", "2%", "2%", "100%"]);
    assert.equal(await page.locator(".hero-chart-bar.today").count(), 1);
    // Tuesday in Tehran is the last column
    assert.equal(await page.locator(".hero-chart-label").last().textContent(), "س");
    assert.match(await page.textContent(".hero-cards"), /مجموع این هفته: ۱ ساعت و ۳۰ دقیقه/);
    const h = (await calls(page)).find((c) => c.cmd === "playtime_history");
    assert.deepEqual(h.args, { gameId: 1 });
  });

  test('a ".GIF?v=1" banner video shows as an image, not before 5 s', async () => {
    const page = await hero({ api_call: [{ ok: { games: [] } }, { ok: stats({ bannerVideo: `${url}anim.GIF?v=1` }) }] });
    await page.waitForSelector("img.hero-motion");
    await settled(page);
    assert.equal(await page.locator("video.hero-motion").count(), 0);
    assert.equal(await page.locator("img.hero-motion.in").count(), 0);
    await page.evaluate(() => window.__ui.clock.advance(4900));
    await settled(page);
    assert.equal(await page.locator("img.hero-motion.in").count(), 0);
    await page.evaluate(() => window.__ui.clock.advance(100));
    await page.waitForSelector("img.hero-motion.in");
  });

  test("selecting another game drops the late statistics of the first", async () => {
    const page = await hero({
      api_call: [{ ok: { games: [] } }, { ok: stats({ fileSize: "1 GB" }), delayMs: 400 }, { ok: stats({ fileSize: "2 GB" }) }],
    });
    await page.click(".hero-rail-item:nth-child(2)");
    await page.waitForSelector(".hero-eyebrow:text('از کتابخانهٔ شما')");
    await settled(page); // the first game's answer has come and gone
    assert.ok((await page.locator(".hero-stat strong").allTextContents()).includes("2 GB"));
  });

  test("the screen's script loads on first use", async () => {
    const page = await mount({ view: "hero", games: LIB, showHero: false, now: NOW }, {});
    await page.waitForFunction(() => window.__ui);
    const before = page.requested.length;
    await page.evaluate(() => window.__ui.show());
    await page.waitForSelector(".hero-screen");
    assert.ok(page.requested.slice(before).some((p) => p.endsWith(".js")));
  });
});

// ---------------------------------------------------------------- update notices

const offer = (version, mandatory = false) => ({ ok: { available: true, version, current_version: "0.9.8", notes: "", mandatory } });
const NONE = { ok: { available: false, version: "0.9.8", current_version: "0.9.8", notes: "", mandatory: false } };
const checks = async (page) => (await names(page)).filter((n) => n === "check_for_update").length;
const advance = (page, ms) => page.evaluate((x) => window.__ui.clock.advance(x), ms);

async function notice(answers, extra = {}) {
  const page = await mount({ view: "update", now: NOW }, { check_for_update: answers, ...extra });
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "check_for_update"));
  await settled(page);
  return page;
}

describe("update notices", { concurrency: true }, () => {
  test("a mandatory offer stays when a later answer withdraws it", async () => {
    const page = await notice([offer("1.0.0", true), NONE]);
    await page.waitForSelector(".update-overlay");
    assert.match(await page.textContent(".update-versions"), /نسخه فعلی 0\.9\.8 — نسخه جدید 1\.0\.0/);
    await advance(page, 600_000);
    await settled(page);
    assert.equal(await checks(page), 2);
    assert.equal(await page.locator(".update-overlay").count(), 1);
    const c = (await calls(page)).find((x) => x.cmd === "check_for_update");
    assert.deepEqual(c.args, { silent: true });
  });

  test("activity for 9 minutes sends nothing; the first tick after 10 minutes checks once", async () => {
    const page = await notice([NONE]);
    assert.equal(await checks(page), 1);
    for (let i = 0; i < 18; i++) {
      await advance(page, 30_000);
      await page.mouse.click(5, 5);
      await page.keyboard.press("Shift");
    }
    await settled(page);
    assert.equal(await checks(page), 1, "nothing within 9 minutes");
    await advance(page, 59_000);
    await settled(page);
    assert.equal(await checks(page), 1, "still nothing before the tenth minute");
    await advance(page, 1_000);
    await settled(page);
    assert.equal(await checks(page), 2);
    await advance(page, 30_000);
    await page.mouse.click(5, 5);
    await settled(page);
    assert.equal(await checks(page), 2);
  });

  test("after a failed check a new sign-in checks at once", async () => {
    const page = await notice([{ err: "بررسی بروزرسانی ناموفق بود: offline" }, offer("1.0.0")]);
    assert.equal(await checks(page), 1);
    await page.evaluate(() => window.__ui.setEnabled(false));
    await page.evaluate(() => window.__ui.setEnabled(true));
    await page.waitForSelector(".update-banner");
    assert.equal(await checks(page), 2);
  });

  test("dismissing 1.0.0 hides it; 1.0.1 shows the banner again", async () => {
    const page = await notice([offer("1.0.0"), offer("1.0.1")]);
    await page.waitForSelector(".update-banner");
    assert.match(await page.textContent(".update-banner"), /نسخه 1\.0\.0 لانچر منتشر شده است\./);
    await page.click(".update-banner-close");
    assert.equal(await page.locator(".update-banner").count(), 0);
    await advance(page, 600_000);
    await page.waitForSelector(".update-banner");
    assert.match(await page.textContent(".update-banner"), /1\.0\.1/);
  });

  for (const [label, progress, banner, overlay] of [
    ["total 0 shows the bytes without a percentage", { downloaded: 5242880, total: 0 }, "در حال دریافت… 5.0 مگابایت", "در حال دریافت بسته بروزرسانی… (5.0 مگابایت)"],
    ["5 of 10 shows 50 %", { downloaded: 5, total: 10 }, "۵۰٪", "5 بایت از 10 بایت"],
    ["12 of 10 shows 100 %, and that the launcher starts again", { downloaded: 12, total: 10 }, "۱۰۰٪", "بسته دریافت شد؛ لانچر دوباره اجرا می‌شود…"],
  ]) {
    test(`update-progress: ${label}`, async () => {
      for (const mandatory of [false, true]) {
        const page = await notice([offer("1.0.0", mandatory)], { install_update: { err: "x", delayMs: 60_000 } });
        const button = mandatory ? ".update-card .btn-primary" : ".update-banner .btn-primary";
        await page.click(button);
        await page.evaluate((p) => window.__kestovaEvent("update-progress", p), progress);
        if (mandatory) {
          assert.equal((await page.textContent(".update-progress-text")).trim(), overlay);
          assert.equal(await page.textContent(button).then((t) => t.trim()), "در حال بروزرسانی…");
          const width = await page.$eval(".update-progress-fill", (e) => e.style.width);
          assert.equal(width, progress.total ? `${Math.min(100, Math.round((progress.downloaded / progress.total) * 100))}%` : "30%");
        } else {
          assert.equal((await page.textContent(button)).trim(), banner);
          assert.ok(await page.isDisabled(".update-banner-close"));
          const whole = progress.total > 0 && progress.downloaded >= progress.total;
          assert.equal(await page.textContent(".update-banner-text"), whole ? "بسته دریافت شد؛ لانچر دوباره اجرا می‌شود…" : "نسخه 1.0.0 لانچر منتشر شده است.");
        }
        await page.context().close();
      }
    });
  }

  test("a package refused after it came in whole takes the restart notice back; a retry starts from nothing received", async () => {
    const page = await openApp(browser, appUrl, { script: { check_for_update: offer("1.0.0"), install_update: { hold: "install" } } });
    await page.click(".update-banner .btn-primary");
    await page.evaluate(() => window.__kestovaEvent("update-progress", { downloaded: 10, total: 10 }));
    await page.waitForSelector(".update-banner-text:has-text('دوباره اجرا')");
    await page.evaluate(() => window.__release("install", { err: "نصب بروزرسانی ناموفق بود: bad signature" }));
    await page.waitForSelector(".update-banner .update-error");
    assert.equal(await page.textContent(".update-banner-text"), "نسخه 1.0.0 لانچر منتشر شده است.");
    await page.click(".update-banner .btn-primary");
    assert.equal((await page.textContent(".update-banner .btn-primary")).trim(), "در حال دریافت…");
  });

  test("the banner's failure text comes after its buttons", async () => {
    const page = await notice([offer("1.0.0")], { install_update: { err: "نصب بروزرسانی ناموفق بود: bad signature" } });
    await page.click(".update-banner .btn-primary");
    await page.waitForSelector(".update-banner .update-error");
    const order = await page.$eval(".update-banner", (e) => [...e.children].map((c) => c.className));
    assert.equal(order.at(-1), "update-error");
    assert.ok(order.indexOf("update-banner-close") < order.indexOf("update-error"));
  });

  // [failure text, the Persian sentence shown first, the system's words after it, whether the page adds its line]
  const FAILURES = [
    [
      "نصب بروزرسانی ناموفق بود و نسخه فعلی دست‌نخورده باقی ماند: the update download failed: Failed to connect to 127.0.0.1 port 9",
      "نصب بروزرسانی ناموفق بود و نسخه فعلی دست‌نخورده باقی ماند",
      "the update download failed: Failed to connect to 127.0.0.1 port 9",
    ],
    ["بروزرسانی جدیدی موجود نیست.", "بروزرسانی جدیدی موجود نیست.", null],
    ["Failed to connect", "نصب بروزرسانی ناموفق بود", "Failed to connect"],
  ];
  for (const [failure, sentence, detail] of FAILURES) {
    test(`a failed install says each line once, the system's words after the Persian sentence: ${failure.slice(0, 30)}`, async () => {
      const page = await notice([offer("1.0.0", true)], { install_update: { err: failure } });
      await page.click(".update-card .btn-primary");
      await page.waitForSelector(".update-error");
      const text = await page.textContent(".update-error");
      assert.ok(text.startsWith(sentence), text);
      assert.deepEqual(await page.locator('.update-error bdi[dir="ltr"]').allTextContents(), detail === null ? [] : [detail]);
      assert.equal(text.split("دست‌نخورده").length - 1, 1, text);
      assert.equal((await page.textContent(".update-card .btn-primary")).trim(), "تلاش دوباره");
      assert.deepEqual(page.errors, []);
    });
  }
});

// ---------------------------------------------------------------- in the signed-in page

const PIXEL = "data:image/gif;base64," + GIF.toString("base64");

describe("in the signed-in page", { concurrency: true }, () => {
  test("the hero covers the main app after sign-in and leaves by its home button; the update banner shows", async () => {
    const page = await openApp(browser, appUrl, {
      hero: true,
      script: { check_for_update: offer("1.0.0"), playtime_history: { ok: [] } },
      api: {
        "GET /api/launcher/games": { ok: { games: LIB.map((g) => ({ ...g, coverImage: PIXEL })) } },
        "GET /api/launcher/store": { ok: { games: [] } },
        "GET /api/launcher/playtime": { ok: stats({ bannerImage: PIXEL }) },
      },
    });
    await page.waitForSelector(".hero-screen .hero-rail-item");
    await page.waitForSelector(".update-banner");
    const check = (await calls(page)).find((c) => c.cmd === "check_for_update");
    assert.deepEqual(check.args, { silent: true });
    await page.click(".hero-home");
    await page.waitForSelector(".hero-screen", { state: "detached" });
    assert.ok(await page.isVisible(".main-content"));
    assert.deepEqual(page.errors, []);
  });

  test("statistics of the wrong type: the game page and the hero", async () => {
    const games = { ok: { games: [{ ...GAME, id: 1, coverImage: PIXEL }] } };
    const page = await openApp(browser, appUrl, { script: { playtime_history: { ok: [] } }, api: { "GET /api/launcher/games": games } });
    await page.waitForFunction(() => window.__views.app.get().games.length === 1);
    await page.evaluate(() => window.__views.app.set({ gamePageId: 1 }));
    await page.waitForSelector(".gp-screen");
    await assertWrongTypesDrawn(
      page,
      "gameStats",
      (p, reply) =>
        p.evaluate(async (r) => {
          const v = window.__views;
          const until = async (test, label) => {
            for (const end = Date.now() + 60_000; !test() && !document.querySelector(".error-screen"); ) {
              if (Date.now() > end) throw new Error("never held: " + label);
              await new Promise((f) => requestAnimationFrame(f));
            }
          };
          const asked = () => window.__calls.filter((c) => c.args?.path?.startsWith("/api/launcher/playtime")).length;
          window.__api["GET /api/launcher/playtime"] = { ok: r };
          const before = asked();
          v.app.set({ heroShown: false });
          v.game.open(v.app.get().games[0]);
          await until(() => !document.querySelector(".hero-screen"), "hero gone");
          v.app.set({ heroShown: true });
          // the page's request and the hero's, both answered and drawn
          await until(() => asked() === before + 2, "both asked");
          await until(() => {
            const s = v.game.store.get();
            return (s.status !== null || s.statusError !== null) && document.querySelector(".hero-screen") && !document.querySelector(".hero-spin");
          }, "both drawn");
        }, reply),
      (r) => ({ ...r, game: { ...r.game, trailerUrl: "https://video.example.com/t.mp4", tutorialUrl: "", screenshots: [PIXEL], bannerVideo: "" } }),
    );
  });

  // The game page of the first game at the window's smallest size and at its first size.
  async function signedInGamePage(viewport, statistics) {
    const page = await openApp(browser, appUrl, {
      viewport,
      script: { playtime_history: { ok: [] } },
      api: { "GET /api/launcher/games": { ok: { games: [{ ...GAME, id: 1, coverImage: PIXEL }] } }, "GET /api/launcher/playtime": { ok: statistics } },
    });
    await page.waitForFunction(() => window.__views.app.get().games.length === 1);
    await page.evaluate(() => window.__views.app.set({ gamePageId: 1 }));
    await page.waitForSelector(".gp-stats");
    return page;
  }
  const SIZES = [{ width: 1000, height: 700 }, { width: 1200, height: 800 }];

  for (const viewport of SIZES) {
    test(`${viewport.width}x${viewport.height}: nothing below the action bar moves when an action starts, runs and ends`, async () => {
      const page = await signedInGamePage(viewport, stats());
      const top = () => page.evaluate(() => Math.round(document.querySelector(".gp-stats").getBoundingClientRect().top));
      const idle = await top();
      const seen = {};
      for (const [mode, stage] of [["launch", "launch"], ["install", "download"], ["install", "script"], ["uninstall", "uninstall"]]) {
        for (const finished of [false, true]) {
          await page.evaluate(
            ([m, f]) => window.__views.app.set({ activity: { id: 5, visible: false, finished: f, mode: m, game: window.__views.app.get().games[0] } }),
            [mode, finished],
          );
          await emit(page, "launch-progress", progress(stage, { message: "در حال نصب فارسی‌ساز (2 از 5)", bytesDone: 5, bytesTotal: 10, bytesPerSecond: 3 }));
          await page.waitForSelector(finished ? ".gp-progress.is-done" : ".gp-progress:not(.is-done)");
          seen[`${mode}/${stage}${finished ? " finished" : ""}`] = (await top()) - idle;
        }
      }
      await page.evaluate(() => window.__views.app.set({ activity: null }));
      await page.waitForSelector(".gp-actions");
      seen["after"] = (await top()) - idle;
      assert.deepEqual(Object.values(seen).filter((d) => d !== 0), [], JSON.stringify(seen));
    });

    test(`${viewport.width}x${viewport.height}: the scroll buttons float over no content, wherever the page is scrolled`, async () => {
      const many = { ...stats(), leaderboard: { players: 9, top: [1, 2, 3, 4, 5, 6, 7, 8, 9].map((rank) => ({ rank, name: "P" + rank, seconds: 60 * rank })) } };
      const page = await signedInGamePage(viewport, many);
      await page.waitForSelector(".gp-scrollers");
      for (let step = 0; step < 20; step++) {
        const covered = await page.evaluate(() => {
          const buttons = document.querySelector(".gp-scrollers").getBoundingClientRect();
          const parts = document.querySelectorAll(".gp-actionbar > *, .gp-stat, .gp-card, .gp-slider, .gp-board li");
          return [...parts]
            .filter((e) => {
              const r = e.getBoundingClientRect();
              return r.left < buttons.right && r.right > buttons.left && r.top < buttons.bottom && r.bottom > buttons.top;
            })
            .map((e) => e.className || e.tagName);
        });
        assert.deepEqual(covered, [], `scrolled ${step} times`);
        const more = await page.evaluate(() => {
          const area = document.querySelector(".gp-scroll");
          const before = area.scrollTop;
          area.scrollTop += 120;
          return area.scrollTop !== before;
        });
        if (!more) break;
      }
    });

    test(`${viewport.width}x${viewport.height}: the hero's statistics keep each value on one line`, async () => {
      const page = await openApp(browser, appUrl, {
        viewport,
        hero: true,
        script: { playtime_history: { ok: [] } },
        api: {
          "GET /api/launcher/games": { ok: { games: LIB } },
          "GET /api/launcher/store": { ok: { games: [] } },
          "GET /api/launcher/playtime": { ok: stats({ fileSize: "۵ کیلوبایت" }, { seconds: 30 }) },
        },
      });
      await page.waitForSelector(".hero-stat strong:has-text('کمتر از ۱ دقیقه')");
      const lines = await page.$$eval(".hero-stat strong", (values) =>
        values.map((v) => [v.textContent, Math.round(v.getBoundingClientRect().height / parseFloat(getComputedStyle(v).fontSize))]),
      );
      assert.deepEqual(lines.filter(([, em]) => em > 2), [], JSON.stringify(lines));
    });
  }
});
});
