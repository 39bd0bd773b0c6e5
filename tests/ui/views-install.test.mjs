// The install view, the install-path wizard and the progress displays.
import "./views-page.mjs";
import { describe } from "node:test";
import assert from "node:assert/strict";
import { apiCalls, callsOf, emit, openApp, openView, progress, release, setScript, settled, shareBrowser, test } from "./views-harness.mjs";
import { act, activity, DUAL_PENDING_MOD, GAMES, gamesApi, SINGLE_PENDING } from "./views-fixtures.mjs";
import { assertWrongTypesDrawn } from "./wrong-types.mjs";

let browser, url;
shareBrowser((b, u) => ((browser = b), (url = u)));

const MiB = 1024 * 1024;

async function installView(script = {}, api = {}, opts = {}) {
  const page = await openApp(browser, url, { script, api: { ...gamesApi, ...api }, ...opts });
  await page.waitForFunction(() => window.__views?.app.get().games.length > 0);
  await openView(page, "نصب فارسی ساز");
  await page.waitForSelector(".inst-card");
  return page;
}

// independent cases: they run side by side
describe("install views", { concurrency: true }, () => {
describe("install view and wizard", { concurrency: true }, () => {
  test("cards by state, counts leave out website-only games", async () => {
    const page = await installView();
    assert.deepEqual(await page.locator(".sec-head-stats li").allTextContents(), ["۲ نصب‌شده", "۲ در انتظار نصب"]);
    const cls = await page.locator(".inst-card").evaluateAll((els) => els.map((e) => e.className));
    assert.deepEqual(cls, ["inst-card ready", "inst-card pending", "inst-card pending", "inst-card website", "inst-card ready"]);
    await page.click('.inst-card.website .btn-outline');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "plugin:opener|open_url"));
    assert.equal((await callsOf(page, "plugin:opener|open_url"))[0].args.url, "https://kestova.invalid/game/4");
  });

  test("removing a path asks first; yes sends DELETE and reloads the games", async () => {
    const page = await installView({ "plugin:dialog|message": [{ ok: false }, { ok: true }] });
    const deletes = async () => (await apiCalls(page)).filter((p) => p.startsWith("DELETE")).length;
    await page.click('.inst-card[data-game="1"] .inst-card-danger');
    await settled(page);
    assert.equal(await deletes(), 0);
    const games = (await apiCalls(page)).filter((p) => p === "GET /api/launcher/games").length;
    await page.click('.inst-card[data-game="1"] .inst-card-danger');
    await page.waitForFunction(() => window.__calls.some((c) => c.args?.method === "DELETE"));
    assert.ok((await apiCalls(page)).includes("DELETE /api/launcher/install?gameId=1"));
    await page.waitForFunction((n) => window.__calls.filter((c) => c.args?.path === "/api/launcher/games").length > n, games);
  });

  test("a dual pending_mod game opens on the mod step: counter 2 of 2, first step done", async () => {
    const page = await installView({}, { "GET /api/launcher/install": { ok: DUAL_PENDING_MOD } });
    await page.click('.inst-card[data-game="3"] .btn-primary');
    await page.waitForSelector(".wizard-step-count");
    assert.equal(await page.textContent(".wizard-step-count"), "مرحله 2 از 2");
    assert.ok(await page.isVisible(".wizard-step.done"));
    assert.equal(await page.textContent(".wizard-label"), "پوشه ماد");
    assert.ok((await page.textContent(".wizard-hint.subtle")).includes("«mods»"));
    assert.deepEqual(page.errors, []);
  });

  test("a validate_folder refusal shows in the wizard and nothing is registered", async () => {
    const refusal = "این پوشه معتبر به نظر نمی‌رسد: «Hollow.exe» در آن یافت نشد.";
    const page = await installView(
      { "plugin:dialog|open": { ok: "/games/hollow" }, validate_folder: { err: refusal } },
      { "GET /api/launcher/install": { ok: SINGLE_PENDING } },
    );
    await page.click('.inst-card[data-game="2"] .btn-primary');
    await page.click(".wizard-actions .btn-primary");
    await page.waitForSelector(".wizard-error");
    assert.equal(await page.textContent(".wizard-error"), refusal);
    assert.deepEqual((await callsOf(page, "validate_folder"))[0].args, { path: "/games/hollow", marker: "Hollow.exe" });
    assert.equal((await callsOf(page, "set_install_path")).length, 0);
    assert.equal(await page.textContent(".wizard-step-count"), "مرحله 1 از 1");
  });

  test("a cancelled folder dialog does nothing; a registered folder that makes it ready installs", async () => {
    const ready = { ...SINGLE_PENDING, status: "ready" };
    const page = await installView(
      { "plugin:dialog|open": [{ ok: null }, { ok: "/games/hollow" }], set_install_path: { ok: { status: "ready" } }, install_patch: { hold: "i" } },
      { "GET /api/launcher/install": [{ ok: SINGLE_PENDING }, { ok: ready }] },
    );
    await page.click('.inst-card[data-game="2"] .btn-primary');
    await page.click(".wizard-actions .btn-primary");
    await settled(page);
    assert.equal((await callsOf(page, "validate_folder")).length, 0);
    await page.click(".wizard-actions .btn-primary");
    await page.waitForSelector(".wizard-overlay", { state: "detached" });
    assert.deepEqual((await callsOf(page, "set_install_path"))[0].args, { gameId: 2, which: "main", path: "/games/hollow" });
    assert.deepEqual((await callsOf(page, "install_patch"))[0].args, { gameId: 2 });
    await page.waitForSelector(".launch-card");
  });

  test("the game page opens the wizard only for a game of the list", async () => {
    const page = await installView();
    await page.evaluate(() => window.__views.app.set({ gamePageId: 2 }));
    await page.waitForSelector(".gp-actionbar .gp-btn.primary");
    // the page keeps showing a game that a reload of the list dropped
    await page.evaluate(() => window.__views.app.set((s) => ({ games: s.games.filter((g) => g.id !== 2) })));
    await page.click(".gp-actionbar .gp-btn.primary");
    assert.equal(await page.evaluate(() => window.__views.app.get().wizardGameId), null);
    await page.evaluate((games) => window.__views.app.set({ games }), GAMES);
    await page.click(".gp-actionbar .gp-btn.primary");
    await page.waitForSelector(".wizard-card");
    // the card is drawn before its load is asked for: a loaded machine can look in between
    await page.waitForFunction(() => window.__calls.some((c) => c.args?.path === "/api/launcher/install?gameId=2"));
    await settled(page);
    assert.equal((await apiCalls(page)).filter((p) => p === "GET /api/launcher/install?gameId=2").length, 1);
  });

  test("a dual game moves from the game folder to the mod step when the server asks for it", async () => {
    const pending = { ...DUAL_PENDING_MOD, status: "pending" };
    const page = await installView(
      { "plugin:dialog|open": { ok: "/games/castle" }, set_install_path: { ok: { status: "pending_mod", nextStep: "mod" } } },
      { "GET /api/launcher/install": [{ ok: pending }, { ok: DUAL_PENDING_MOD }] },
    );
    await page.click('.inst-card[data-game="3"] .btn-primary');
    await page.waitForSelector(".wizard-step-count");
    assert.equal(await page.textContent(".wizard-step-count"), "مرحله 1 از 2");
    await page.click(".wizard-actions .btn-primary");
    await page.waitForFunction(() => document.querySelector(".wizard-step-count")?.textContent === "مرحله 2 از 2");
    assert.equal((await callsOf(page, "validate_folder"))[0].args.marker, "Castle.exe");
  });
});

describe("server replies of the wrong type", { concurrency: true }, () => {
  // window.__reopenWizard(): the wizard drawn anew for game 1, once it has loaded (or the page went down)
  const withReopen = (page) =>
    page.evaluate(() => {
      const until = async (test, label) => {
        for (const end = Date.now() + 60_000; !test(); ) {
          if (Date.now() > end) throw new Error("never held: " + label);
          await new Promise((r) => requestAnimationFrame(r));
        }
      };
      const loaded = () => (document.querySelector(".wizard-card") && !document.querySelector(".wizard-loading")) || document.querySelector(".error-screen");
      window.__reopenWizard = async () => {
        window.__views.app.set({ wizardGameId: null });
        await until(() => !document.querySelector(".wizard-card"), "wizard closed");
        window.__views.app.set({ wizardGameId: 1 });
        await until(loaded, "wizard loaded");
      };
    });

  test("install configuration: the wizard and the game page's folder", async () => {
    const page = await installView({ "plugin:opener|reveal_item_in_dir": { ok: null } });
    await withReopen(page);
    await assertWrongTypesDrawn(
      page,
      "installConfig",
      (p, reply) =>
        p.evaluate(async (r) => {
          window.__api["GET /api/launcher/install"] = { ok: r };
          await window.__reopenWizard();
          await window.__views.game.openFolder(window.__views.app.get().games[0]);
        }, reply),
      (r) => ({ ...r, status: "ready", layout: "dual" }),
    );
  });

  test("path registration: the wizard's next step", async () => {
    const page = await installView(
      { "plugin:dialog|open": { ok: "/games/night" }, validate_folder: { ok: null } },
      { "GET /api/launcher/install": { ok: SINGLE_PENDING } },
    );
    await withReopen(page);
    await assertWrongTypesDrawn(page, "installPathSet", async (p, reply) => {
      const before = await p.evaluate(async (r) => {
        window.__script.set_install_path = { ok: r };
        await window.__reopenWizard();
        document.querySelector(".wizard-actions .btn-primary")?.click();
        return window.__calls.filter((c) => c.cmd === "set_install_path").length;
      }, reply);
      await p.waitForFunction(
        (n) =>
          document.querySelector(".error-screen") ||
          (window.__calls.filter((c) => c.cmd === "set_install_path").length > n && !document.querySelector(".wizard-actions .btn-primary[disabled]")),
        before,
      );
    });
  });
});

describe("progress displays", { concurrency: true }, () => {
  test("5 of 20 MiB at 1 MiB/s: 25 %, the amount, the speed and 15 s left", async () => {
    const page = await installView({ install_patch: { hold: "i" } });
    await act(page, "install", 1);
    await page.waitForSelector(".launch-card");
    assert.equal(await page.textContent(".launch-line"), "در حال آماده‌سازی…");
    assert.ok(await page.isVisible(".launch-bar.is-indeterminate"));
    await emit(page, "launch-progress", progress("download", { current: 1, total: 3, bytesDone: 5 * MiB, bytesTotal: 20 * MiB, bytesPerSecond: MiB }));
    await page.waitForSelector(".launch-metrics");
    assert.equal(await page.textContent(".launch-percent"), "۲۵٪");
    assert.deepEqual(await page.locator(".launch-metric").allTextContents(), ["۵.۰ از ۲۰.۰ مگابایت", "۱.۰ مگابایت/ثانیه", "۱۵ ثانیه باقی‌مانده"]);
    const states = await page.locator(".launch-stage").evaluateAll((els) => els.map((e) => e.className.split(" ")[1]));
    assert.deepEqual(states, ["is-done", "is-active", "is-waiting", "is-waiting"]);
    // a download report without a byte total counts files
    await emit(page, "launch-progress", progress("download", { current: 1, total: 4 }));
    await page.waitForSelector(".launch-metrics", { state: "detached" });
    assert.equal(await page.textContent(".launch-percent"), "۲۵٪");
  });

  test("a script payload grows the install list from 4 entries to 5, and it stays", async () => {
    const page = await installView({ install_patch: { hold: "i" } });
    await act(page, "install", 1);
    await page.waitForSelector(".launch-card");
    assert.equal(await page.locator(".launch-stage").count(), 4);
    await emit(page, "launch-progress", progress("script", { current: 3, total: 3 }));
    await page.waitForFunction(() => document.querySelectorAll(".launch-stage").length === 5);
    await emit(page, "launch-progress", progress("installed", { current: 3, total: 3 }));
    await page.waitForFunction(() => document.querySelector(".launch-stage:last-child")?.classList.contains("is-active"));
    assert.equal(await page.locator(".launch-stage").count(), 5);
  });

  test("an uninstall-failed payload makes the first entry the active one", async () => {
    const page = await installView({ uninstall_patch: { hold: "u" } });
    await act(page, "uninstall", 1);
    await page.click("text=بله، تایید می‌کنم");
    await page.waitForSelector(".launch-card");
    await emit(page, "launch-progress", progress("uninstalled", { current: 1, total: 1 }));
    await page.waitForFunction(() => document.querySelector(".launch-stage:nth-child(2)")?.classList.contains("is-active"));
    await emit(page, "launch-progress", progress("uninstall-failed", { message: "x", current: 1, total: 1 }));
    await page.waitForFunction(() => document.querySelector(".launch-stage:first-child")?.classList.contains("is-active"));
    assert.equal(await page.textContent(".launch-line"), "در حال حذف فارسی‌ساز…");
  });

  // started on the game page: drawn in its action bar, with its finished state
  const INLINE = [
    {
      mode: "install",
      command: "install_patch",
      payload: progress("download", { current: 1, total: 3, bytesDone: 5 * MiB, bytesTotal: 20 * MiB, bytesPerSecond: MiB }),
      running: ["در حال دریافت فارسی‌ساز…", "۲۵٪", "تا پایان دانلود: ۱۵ ثانیه · ۱.۰ مگابایت/ثانیه · ۵.۰ از ۲۰.۰ مگابایت"],
      steps: ["is-done", "is-active", "is-todo", "is-todo"],
      done: ["فارسی‌ساز نصب شد", "فارسی‌ساز روی بازی نصب شد و برای همیشه باقی می‌ماند — با بستن لانچر یا بستن بازی پاک نمی‌شود. هر وقت خواستید، از همین صفحه می‌توانید آن را حذف کنید."],
    },
    {
      // the back end's count in a Persian sentence is drawn in Persian digits
      mode: "install",
      command: "install_patch",
      payload: progress("deploy", { message: "در حال نصب فارسی‌ساز (2 از 5)", current: 2, total: 5 }),
      running: ["در حال نصب فارسی‌ساز…", "۴۰٪", "در حال نصب فارسی‌ساز (۲ از ۵)"],
      steps: ["is-done", "is-done", "is-active", "is-todo"],
      done: ["فارسی‌ساز نصب شد", "فارسی‌ساز روی بازی نصب شد و برای همیشه باقی می‌ماند — با بستن لانچر یا بستن بازی پاک نمی‌شود. هر وقت خواستید، از همین صفحه می‌توانید آن را حذف کنید."],
    },
    {
      // while a number inside a system's words keeps its own digits
      mode: "uninstall",
      command: "uninstall_patch",
      payload: progress("uninstall-failed", { message: "بازگردانی ناقص: io error: denied (os error 13)", current: 1, total: 1 }),
      running: ["در حال حذف فارسی‌ساز…", "۱۰۰٪", "بازگردانی ناقص: io error: denied (os error 13)"],
      steps: ["is-active", "is-todo"],
      done: ["فارسی‌ساز حذف شد", "فایل‌های اصلی بازی به حالت اول بازگشتند. هر زمان خواستید می‌توانید دوباره فارسی‌ساز را نصب کنید."],
    },
    {
      mode: "uninstall",
      command: "uninstall_patch",
      payload: progress("uninstalled", { message: "بازگردانی", current: 1, total: 2 }),
      running: ["در حال بازگردانی فایل‌های اصلی…", "۵۰٪", "بازگردانی"],
      steps: ["is-done", "is-active"],
      done: ["فارسی‌ساز حذف شد", "فایل‌های اصلی بازی به حالت اول بازگشتند. هر زمان خواستید می‌توانید دوباره فارسی‌ساز را نصب کنید."],
    },
    {
      mode: "play",
      command: "prepare_and_play",
      payload: progress("launch", { current: 1, total: 2 }),
      running: ["در حال اجرای بازی…", "۵۰٪", "لطفاً منتظر بمانید…"],
      steps: [],
      done: ["بازی اجرا شد", "انجام شد."],
    },
  ];
  for (const c of INLINE) {
    test(`${c.mode} (${c.payload.stage}) started on the game page: headline, percent, figures and steps inline, then its finished state`, async () => {
      const page = await installView({ installed_patches: { ok: [{ game_id: 1 }] }, [c.command]: { hold: "run" } });
      await page.waitForFunction(() => window.__views.app.get().installed[1]);
      await page.evaluate(() => window.__views.app.set({ gamePageId: 1 }));
      await page.waitForSelector(".gp-actionbar .gp-btn");
      await act(page, c.mode, 1);
      if (c.mode === "uninstall") await page.click("text=بله، تایید می‌کنم");
      await page.waitForSelector(".gp-actionbar .gp-progress");
      assert.equal(await page.textContent(".gp-progress-head strong"), "در حال آماده‌سازی…");
      assert.ok(await page.isVisible(".gp-progress-track.is-sweeping"));
      await emit(page, "launch-progress", c.payload);
      await page.waitForSelector(".gp-progress-percent");
      const texts = (sel) => page.locator(sel).allTextContents();
      assert.deepEqual([...(await texts(".gp-progress-head strong")), ...(await texts(".gp-progress-percent")), ...(await texts(".gp-progress-meta"))], c.running);
      const steps = await page.locator(".gp-step").evaluateAll((els) => els.map((e) => e.className.split(" ")[1]));
      assert.deepEqual(steps, c.steps);
      assert.equal(await page.locator(".launch-card").count(), 0, "no modal over the page");
      await release(page, "run", { ok: null });
      await page.waitForSelector(".gp-progress.is-done");
      assert.deepEqual([await page.textContent(".gp-progress-head strong"), await page.textContent(".gp-progress-meta")], c.done);
      assert.equal(await page.textContent(".gp-progress-percent"), "۱۰۰٪");
      assert.equal(await page.locator(".gp-actionbar .sv-spin, .gp-progress-track.is-sweeping").count(), 0, "nothing turns once it ended");
    });
  }

  for (const [mode, ms] of [["play", 2500], ["install", 6000]]) {
    test(`an inline ${mode} record clears itself ${ms} ms after it finished`, async () => {
      const page = await openApp(browser, url, {
        clock: "paused",
        script: { installed_patches: { ok: [{ game_id: 1 }] }, install_patch: { ok: {} }, prepare_and_play: { ok: null } },
        api: gamesApi,
      });
      await page.waitForFunction(() => window.__views?.app.get().installed[1]);
      await page.evaluate(() => window.__views.app.set({ gamePageId: 1 }));
      await act(page, mode, 1);
      await page.waitForFunction(() => window.__views.app.get().activity?.finished === true);
      const a = await activity(page);
      assert.equal(a.visible, false);
      assert.equal(await page.locator(".launch-card").count(), 0);
      await page.clock.runFor(ms - 100);
      assert.notEqual(await activity(page), null);
      await page.clock.runFor(200);
      await page.waitForFunction(() => window.__views.app.get().activity === null);
    });
  }
});
});
