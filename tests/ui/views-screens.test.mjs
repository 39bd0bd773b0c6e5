// The installer screen and the offline screen.
import "./views-page.mjs";
import { describe } from "node:test";
import assert from "node:assert/strict";
import { apiCalls, callsOf, openApp, release, waitPaused, shareBrowser, test, USER } from "./views-harness.mjs";
import { assertWrongTypesDrawn } from "./wrong-types.mjs";

let browser, url;
shareBrowser((b, u) => ((browser = b), (url = u)));

// independent cases: they run side by side
describe("screens", { concurrency: true }, () => {
describe("installer screen", { concurrency: true }, () => {
  const head = (page) => page.locator(".setup-progress-head span").allTextContents();

  test("a slow install_app: four steps 320 ms apart, then it holds at 95 % until the answer", async () => {
    const page = await openApp(browser, url, { clock: "paused", script: { is_installed: { ok: false }, install_app: { hold: "app" } } });
    await waitPaused(page, ".setup-cta");
    assert.equal(await page.locator(".setup-points li").count(), 3);
    await page.click(".setup-cta");
    const seen = [];
    for (let i = 0; i < 4; i++) {
      await page.waitForFunction((n) => document.querySelectorAll(".setup-step.done").length === n, i);
      seen.push((await head(page)).join(" "));
      await page.clock.runFor(320);
    }
    assert.deepEqual(seen, ["آماده‌سازی پوشه نصب ۲۵٪", "ایمن‌سازی دسترسی‌های پوشه ۵۰٪", "کپی فایل‌های لانچر ۸۰٪", "ساخت میانبرها ۹۵٪"]);
    await page.clock.runFor(5000);
    assert.deepEqual(await head(page), ["ساخت میانبرها", "۹۵٪"]);
    assert.equal(await page.locator(".setup-step.active").count(), 1);
    await release(page, "app", { ok: null });
    await page.waitForSelector(".setup-status-ok");
    assert.deepEqual(await head(page), ["نصب کامل شد — در حال اجرای لانچر…", "۱۰۰٪"]);
    assert.equal(await page.locator(".setup-step.done").count(), 4);
    const n = (await callsOf(page, "plugin:window|set_size")).map((c) => c.args);
    assert.deepEqual(n, [{ width: 620, height: 580 }]);
    assert.ok((await callsOf(page, "plugin:window|center")).length === 1);
    assert.deepEqual(page.errors, []);
  });

  test("the title bar's logo is rounded 7 px", async () => {
    const page = await openApp(browser, url, { script: { is_installed: { ok: false } } });
    await page.waitForSelector(".setup-titlebar .titlebar-logo-img");
    assert.equal(await page.$eval(".setup-titlebar .titlebar-logo-img", (e) => getComputedStyle(e).borderRadius), "7px");
  });

  test("a failure brings back the idle stage with its text; the next try starts from the first step", async () => {
    const failure = "کپی فایل شکست خورد: دسترسی رد شد";
    const page = await openApp(browser, url, { clock: "paused", script: { is_installed: { ok: false }, install_app: [{ err: failure }, { hold: "again" }] } });
    await waitPaused(page, ".setup-cta");
    await page.click(".setup-cta");
    await page.waitForSelector(".setup-error");
    assert.equal(await page.textContent(".setup-error"), failure);
    assert.equal(await page.locator(".setup-points li").count(), 3);
    await page.clock.runFor(2000);
    await page.click(".setup-cta");
    await page.waitForSelector(".setup-steps");
    assert.deepEqual(await head(page), ["آماده‌سازی پوشه نصب", "۲۵٪"]);
  });

  // [answer of install_app, the Persian sentence read first, the system's words after it]
  for (const [failure, sentence, detail] of [
    ["Is a directory", "نصب لانچر ناموفق بود", "Is a directory"],
    ["کپی فایل شکست خورد: Is a directory", "کپی فایل شکست خورد", "Is a directory"],
  ]) {
    test(`a system text never stands alone: ${failure}`, async () => {
      const page = await openApp(browser, url, { script: { is_installed: { ok: false }, install_app: { err: failure } } });
      await page.click(".setup-cta");
      await page.waitForSelector(".setup-error");
      assert.equal(await page.textContent(".setup-error"), `${sentence}: ${detail}`);
      assert.deepEqual(await page.locator('.setup-error bdi[dir="ltr"]').allTextContents(), [detail]);
    });
  }
});

describe("offline screen", { concurrency: true }, () => {
  const PATCHES = [
    { game_id: 12, title: "", cover_image: "", file_count: 3, package_version: "" },
    { game_id: 14, title: "قلعه, Castle", cover_image: "", file_count: 120, package_version: "2.1" },
  ];
  async function offline(script = {}, api = {}) {
    const page = await openApp(browser, url, {
      script: { startup_report: [{ err: "down" }, { ok: { recovery: [] } }], auth_restore: { ok: null }, installed_patches: { ok: PATCHES }, ...script },
      api,
    });
    await page.click(".splash-btn.ghost");
    await page.waitForSelector(".offline-card");
    return page;
  }

  test("cards: a patch without a title is 'بازی 12'; an empty version shows no version part", async () => {
    const page = await offline();
    const texts = await page.locator(".offline-card-text").allTextContents();
    assert.deepEqual(texts, ["بازی 12۳ فایل", "قلعهCastle۱۲۰ فایل · نسخه 2.1"]);
    assert.equal(await page.textContent(".offline-count"), "۲");
    assert.deepEqual(page.errors, []);
  });

  test("while one game starts every play button is disabled; a failure is reported and clears it", async () => {
    const page = await offline({ prepare_and_play: { hold: "play" } });
    await page.click('.offline-play[aria-label="اجرای قلعه"]');
    await page.waitForFunction(() => [...document.querySelectorAll(".offline-play")].every((b) => b.disabled));
    assert.deepEqual((await callsOf(page, "prepare_and_play"))[0].args, { gameId: 14 });
    assert.equal(await page.locator(".offline-card:nth-child(2) .spin").count(), 1);
    await release(page, "play", { err: "بازی پیدا نشد." });
    await page.waitForFunction(() => [...document.querySelectorAll(".offline-play")].every((b) => !b.disabled));
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "plugin:notification|notify"));
    assert.deepEqual((await callsOf(page, "plugin:notification|notify"))[0].args, { title: "اجرای بازی ناموفق بود", body: "بازی پیدا نشد." });
  });

  test("a failed play is a desktop notification only: no toast over the screen, none once the main app opens", async () => {
    const page = await offline(
      { prepare_and_play: { err: "بازی پیدا نشد." }, auth_restore: { ok: USER } },
      { "GET /api/launcher/ping": { ok: { pong: true } } },
    );
    await page.click('.offline-play[aria-label="اجرای قلعه"]');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "plugin:notification|notify"));
    await page.waitForFunction(() => !document.querySelector(".offline-play").disabled);
    assert.equal(await page.locator(".toast").count(), 0);
    await page.click(".offline-retry");
    await page.waitForSelector(".sidebar");
    assert.equal(await page.locator(".toast").count(), 0);
  });

  test("retry: an unreachable server keeps the screen; once the ping answers, start-up runs again", async () => {
    const page = await offline({}, { "GET /api/launcher/ping": [{ err: "ارتباط با سرور برقرار نشد." }, { ok: { pong: true } }] });
    await page.click(".offline-retry");
    await page.waitForFunction(() => !document.querySelector(".offline-retry").disabled);
    assert.ok((await apiCalls(page)).includes("GET /api/launcher/ping"));
    assert.ok(await page.isVisible(".offline-shell"));
    assert.equal((await callsOf(page, "startup_report")).length, 1);
    await page.click(".offline-retry");
    await page.waitForSelector(".lg-form");
    assert.equal((await callsOf(page, "startup_report")).length, 2);
  });
});

// Pixels of two same-sized screenshots that differ by more than a quarter of a channel's range:
// edge smoothing differs a little with the place a text is drawn at, a moved glyph a lot.
const strongDifferences = (page, a, b) =>
  page.evaluate(async ([x, y]) => {
    const pixels = (b64) =>
      new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => {
          const c = document.createElement("canvas");
          [c.width, c.height] = [img.width, img.height];
          const g = c.getContext("2d");
          g.drawImage(img, 0, 0);
          resolve(g.getImageData(0, 0, c.width, c.height).data);
        };
        img.onerror = reject;
        img.src = "data:image/png;base64," + b64;
      });
    const [p, q] = [await pixels(x), await pixels(y)];
    let n = 0;
    for (let i = 0; i < p.length; i += 4) if ([0, 1, 2].some((k) => Math.abs(p[i + k] - q[i + k]) > 64)) n++;
    return n;
  }, [a.toString("base64"), b.toString("base64")]);

describe("Persian marks and digits", { concurrency: true }, () => {
  // [what is drawn, a second drawing that must look the same in the page's face]
  const SAME = [
    ["لطفاً قبلاً", "font-feature-settings: 'mark' 0, 'mkmk' 0", "the word-final tanvin is placed with its letter, not by mark positioning"],
    ["پوشهٔ هفتهٔ", "font-feature-settings: 'mark' 0, 'mkmk' 0", "the word-final hamza is placed with its letter, not by mark positioning"],
    ["۰۱۲۳۴۵۶۷۸۹", "lang: fa", "the digits take their Persian forms without a language tag"],
  ];
  test("marks and digits as Persian draws them, in every screen's face", async () => {
    const page = await openApp(browser, url, { script: { is_installed: { ok: false } } });
    await page.waitForSelector(".setup-cta");
    for (const [text, other, what] of SAME) {
      await page.evaluate(([t, o]) => {
        document.getElementById("glyphs")?.remove();
        const box = document.createElement("div");
        box.id = "glyphs";
        box.style.cssText = "position: fixed; z-index: 9999; inset: 0 auto auto 0; background: #000; color: #fff; direction: rtl";
        for (const extra of ["", o]) {
          const s = document.createElement("span");
          s.textContent = t;
          // one above the other at the same whole-pixel place, so only the glyphs can differ
          s.style.cssText = "display: block; width: max-content; height: 48px; padding: 0 6px; font: 700 30px/48px 'Baloo Bhaijaan 2'";
          if (extra.startsWith("lang")) s.lang = "fa";
          else s.style.cssText += extra;
          box.append(s);
        }
        document.body.append(box);
      }, [text, other]);
      await page.evaluate((t) => document.fonts.load("700 30px 'Baloo Bhaijaan 2'", t), text);
      const [a, b] = await page.locator("#glyphs span").all();
      assert.equal(await strongDifferences(page, await a.screenshot(), await b.screenshot()), 0, what);
    }
  });
});

describe("server replies of the wrong type", { concurrency: true }, () => {
  test("the sign-in art: every field of the wrong type is drawn as absent", async () => {
    const page = await openApp(browser, url, { script: { auth_restore: { ok: null } } });
    await page.waitForSelector(".lg-form");
    await assertWrongTypesDrawn(
      page,
      "loginAppearance",
      (p, reply) =>
        p.evaluate(async (r) => {
          window.__script.login_appearance = { ok: r };
          await window.__views.signIn.loadAppearance();
        }, reply),
      (r) => ({ ...r, config: { ...r.config, sideMode: "custom", sideCustomUrl: "/uploads/side.png", glowColor: "#4F7DFF" } }),
    );
  });
});
});
