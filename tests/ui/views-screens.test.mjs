// The installer screen and the offline screen.
import "./views-page.mjs";
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { apiCalls, callsOf, openApp, release, waitPaused, shareBrowser, USER } from "./views-harness.mjs";
import { assertWrongTypesDrawn } from "./wrong-types.mjs";

let browser, url;
shareBrowser((b, u) => ((browser = b), (url = u)));

describe("installer screen", () => {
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
});

describe("offline screen", () => {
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

  test("a message shows on the offline screen, and not again once the main app opens", async () => {
    const page = await offline(
      { prepare_and_play: { err: "بازی پیدا نشد." }, auth_restore: { ok: USER } },
      { "GET /api/launcher/ping": { ok: { pong: true } } },
    );
    await page.click('.offline-play[aria-label="اجرای قلعه"]');
    await page.waitForSelector(".offline-shell .toast");
    assert.equal(await page.textContent(".toast strong"), "اجرای بازی ناموفق بود");
    assert.equal(await page.textContent(".toast-message"), "بازی پیدا نشد.");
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

describe("server replies of the wrong type", () => {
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
