// The signed-in layout: the loads after sign-in, the blocked-account rule, the ping loop, the
// smallest window.
import "./views-page.mjs";
import { describe } from "node:test";
import assert from "node:assert/strict";
import { apiCalls, calls, openApp, openView, setApi, settled, shareBrowser, USER, test, waitPaused } from "./views-harness.mjs";
import { gamesApi } from "./views-fixtures.mjs";

let browser, url;
shareBrowser((b, u) => ((browser = b), (url = u)));

// independent cases: they run side by side
describe("layout views", { concurrency: true }, () => {
describe("layout", { concurrency: true }, () => {
  test("playtime_flush answers before any api_call; then the five loads leave together", async () => {
    const page = await openApp(browser, url, { script: { playtime_flush: { ok: null, delayMs: 150 } } });
    await page.waitForSelector(".sidebar");
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === "api_call").length >= 4);
    const c = await calls(page);
    const flush = c.findIndex((x) => x.cmd === "playtime_flush");
    // the home view's release info is its own once-per-sign-in request, not one of the loads
    const isLoad = (x) => x.cmd === "api_call" && x.args.path !== "/api/launcher/ping" && !x.args.path.startsWith("/api/launcher/release/info");
    const firstApi = c.findIndex(isLoad);
    assert.ok(flush >= 0 && flush < firstApi);
    const loads = c.slice(firstApi).filter((x) => isLoad(x) || x.cmd === "installed_patches");
    const paths = loads.slice(0, 5).map((x) => (x.cmd === "api_call" ? x.args.path : x.cmd)).sort();
    assert.deepEqual(paths, ["/api/launcher/data", "/api/launcher/games", "/api/launcher/news", "/api/launcher/notifications", "installed_patches"]);
    assert.ok(loads[4].at - loads[0].at < 50, "the loads do not wait for each other");
    assert.ok(loads[0].at - c[flush].at >= 140, "the loads wait for the upload");
    assert.deepEqual(page.errors, []);
  });

  test("two dashboard failures containing the blocked word sign out once; sign-in shows the text", async () => {
    const blocked = "حساب شما مسدود شده است.";
    const page = await openApp(browser, url, {
      script: { auth_logout: { ok: null, delayMs: 200 } },
      api: { "GET /api/launcher/data": { err: blocked } },
    });
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "auth_logout"));
    // a second failing refresh while the first sign-out is under way
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.waitForSelector(".lg-error");
    assert.equal((await page.textContent(".lg-error")).trim(), blocked);
    await settled(page);
    const logouts = (await calls(page)).filter((c) => c.cmd === "auth_logout");
    assert.equal(logouts.length, 1);
    assert.equal(await page.locator(".sidebar").count(), 0);
  });

  test("the blocked-account sign-out forgets the library revision: the next sign-in tells of no library change", async () => {
    const banner = (title, libraryRevision) => ({ ok: { libraryRevision, appearance: { banner: { title } } } });
    const page = await openApp(browser, url, {
      script: { auth_login: { ok: USER } },
      api: { "GET /api/launcher/data": [banner("یک", "r1"), { err: "حساب شما مسدود شده است." }, banner("دو", "r2")] },
    });
    await page.waitForSelector(".hero-content h1:has-text('یک')");
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.waitForSelector(".lg-error");
    await page.fill("#lg-email", USER.email);
    await page.fill("#lg-password", "pass-2024");
    await page.click(".lg-submit");
    // the banner of the third dashboard is drawn once that reply has been handled in full
    await page.waitForSelector(".hero-content h1:has-text('دو')");
    assert.equal(await page.locator(".toast").count(), 0);
    assert.equal((await apiCalls(page)).filter((p) => p === "GET /api/launcher/games").length, 2, "one load per sign-in, no reload");
  });

  test("a dashboard failure without the blocked word keeps the user signed in", async () => {
    const page = await openApp(browser, url, { api: { "GET /api/launcher/data": { err: "ارتباط با سرور برقرار نشد." } } });
    await page.waitForSelector(".sidebar");
    await page.waitForFunction(() => window.__calls.some((c) => c.args?.path === "/api/launcher/data"));
    await settled(page);
    assert.ok(!(await calls(page)).some((c) => c.cmd === "auth_logout"));
  });

  test("failed pings: overlay, then the count 2, next ping in 10 s; success: notice for 4 s and reloads", async () => {
    // paused from the start: a clock left running lets a loaded machine's slow steps pass a due time
    const page = await openApp(browser, url, { clock: "paused", api: { "GET /api/launcher/ping": { err: "ارتباط با سرور برقرار نشد." } } });
    await waitPaused(page, ".conn-overlay");
    const note = () => page.textContent(".conn-note");
    assert.ok(!(await note()).includes("تلاش ناموفق"));
    assert.ok((await note()).includes("هر 10 ثانیه"));
    const pings = async () => (await calls(page)).filter((c) => c.args?.path === "/api/launcher/ping");
    // the stand-in stamps calls with the page's fake clock: run it to just before and after a due time
    const runTo = async (t) => page.clock.runFor(Math.max(0, t - (await page.evaluate(() => Date.now()))));
    const first = (await pings())[0].at;
    await runTo(first + 9_900);
    assert.equal((await pings()).length, 1);
    await runTo(first + 10_100);
    await page.waitForFunction(() => document.querySelector(".conn-note")?.textContent.includes("۲ تلاش ناموفق"));
    assert.equal((await pings()).length, 2);

    await setApi(page, "GET /api/launcher/ping", { ok: { pong: true } });
    const before = (await apiCalls(page)).length;
    await runTo((await pings())[1].at + 10_100);
    await page.waitForSelector(".conn-restored");
    assert.equal(await page.locator(".conn-overlay").count(), 0);
    const later = (await apiCalls(page)).slice(before);
    assert.ok(later.includes("GET /api/launcher/data") && later.includes("GET /api/launcher/games"));
    const back = (await pings())[2].at;
    await runTo(back + 3_900);
    assert.equal(await page.locator(".conn-restored").count(), 1);
    await runTo(back + 4_100);
    await page.waitForSelector(".conn-restored", { state: "detached" });
    // online again: the next ping waits 30 s
    await runTo(back + 29_900);
    assert.equal((await pings()).length, 3);
    await runTo(back + 30_100);
    await page.waitForFunction(() => window.__calls.filter((c) => c.args?.path === "/api/launcher/ping").length === 4);
    assert.deepEqual(page.errors, []);
  });

  test("sidebar: every view opens; the profile through the avatar", async () => {
    const page = await openApp(browser, url);
    await page.waitForSelector(".sidebar");
    for (const label of ["اخبار لانچر", "فروشگاه", "اعلان ها", "تنظیمات"]) {
      await page.click(`.menu-item[aria-label="${label}"]`);
      await page.waitForSelector(`.menu-item.active[aria-label="${label}"]`);
      await page.waitForSelector(".view-anim.is-entering");
    }
    await page.click(".user-avatar");
    await page.waitForFunction(() => !document.querySelector(".menu-item.active[aria-label='تنظیمات']"));
    assert.equal(await page.textContent(".user-avatar"), "D");
  });

  test("recovery banner: fixing clears it with a notice; a refusal keeps it and says why", async () => {
    const report = { recovery: ["journal 3 rolled back"], health_check_due: false, pending_journals: 0 };
    const page = await openApp(browser, url, {
      script: { startup_report: { ok: report }, clear_recovery_state: [{ err: "ابتدا لانچر را ببندید." }, { ok: null }] },
    });
    await page.waitForSelector(".recovery-banner");
    await page.click(".recovery-fix");
    await page.waitForSelector(".toast");
    assert.equal(await page.textContent(".toast-message"), "ابتدا لانچر را ببندید.");
    assert.ok(await page.isVisible(".recovery-banner"));
    await page.click(".recovery-fix");
    await page.waitForSelector(".recovery-banner", { state: "detached" });
    assert.equal(await page.textContent(".toast strong"), "موفق");
  });

  test("background repair: a check that found nothing shows no banner; a rollback line does", async () => {
    const cases = [
      [["حافظه محتوا بررسی شد؛ موردی برای ترمیم یافت نشد."], 0],
      [["journal 3 rolled back", "حافظه محتوا بررسی شد؛ موردی برای ترمیم یافت نشد."], 1],
    ];
    for (const [lines, banners] of cases) {
      const report = { recovery: [], health_check_due: true, pending_journals: 0 };
      const page = await openApp(browser, url, { script: { startup_report: { ok: report }, repair_game_files: { ok: lines } } });
      await page.waitForSelector(".sidebar");
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "repair_game_files"));
      await settled(page);
      assert.equal(await page.locator(".recovery-banner").count(), banners, JSON.stringify(lines));
      await page.close();
    }
  });

  test("tooltip: a title becomes a tip after the delay; an empty title shows none", async () => {
    const page = await openApp(browser, url, { clock: true });
    await page.waitForSelector(".sidebar");
    await page.hover('.menu-item[aria-label="فروشگاه"]');
    await page.waitForSelector(".app-tooltip");
    assert.equal(await page.textContent(".app-tooltip"), "فروشگاه");
    assert.ok(await page.locator(".app-tooltip.end, .app-tooltip.start").count());
    await page.mouse.down();
    await page.waitForSelector(".app-tooltip", { state: "detached" });
    await page.mouse.up();
    await page.evaluate(() => {
      const b = document.createElement("button");
      b.id = "blank";
      b.setAttribute("title", " ");
      b.textContent = "x";
      document.querySelector(".main-content").append(b);
    });
    await page.hover("#blank");
    await page.clock.runFor(2000); // well past the delay
    await settled(page);
    assert.equal(await page.locator(".app-tooltip").count(), 0);
  });
});

// What the user cannot see however they scroll: elements outside the box that clips them when
// that box does not scroll, and elements below the window with no scroll box around them.
const cutOff = (page) =>
  page.evaluate(() => {
    const name = (e) => (typeof e.className === "string" && e.className) || e.tagName;
    const scrolls = (s, e) => /auto|scroll/.test(s.overflowY) && e.scrollHeight > e.clientHeight;
    const out = [];
    // an icon's shapes go with their icon
    for (const el of document.querySelectorAll("body *:not(svg *)")) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === "hidden") continue;
      // an inline run's box is its font's height, taller than the line it sits on: its block is
      // what the line boxes fill, and that block is checked itself
      if (getComputedStyle(el).display === "inline") continue;
      let scroller = false;
      for (let a = el.parentElement; a; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.overflowY === "visible" && s.overflowX === "visible") continue;
        const b = a.getBoundingClientRect();
        if (scrolls(s, a)) {
          scroller = true;
          break;
        }
        if (r.bottom > b.bottom + 1 || r.top < b.top - 1) {
          out.push(`${name(el)} cut by ${name(a)}`);
          break;
        }
      }
      if (!scroller && r.bottom > innerHeight + 1) out.push(`${name(el)} below the window`);
    }
    return out;
  });

describe("the smallest window, with the update and recovery banners", { concurrency: true }, () => {
  const SMALLEST = { width: 1000, height: 700 };
  const offer = { ok: { available: true, version: "1.0.0", current_version: "0.9.8", notes: "", mandatory: false } };
  const banners = (hero) =>
    openApp(browser, url, {
      viewport: SMALLEST,
      hero,
      api: gamesApi,
      script: { startup_report: { ok: { recovery: ["journal 3 rolled back"], health_check_due: false, pending_journals: 0 } }, check_for_update: offer },
    });
  // the fades and slides of a view that just opened have ended
  const still = (page) => page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity).map((a) => a.finished.catch(() => {}))));

  // both banners drawn over the signed-in page
  const bannered = async () => {
    const page = await banners(false);
    await page.waitForSelector(".update-banner");
    await page.waitForSelector(".recovery-banner");
    return page;
  };

  test("home holds nothing out of reach; its last widget is reached by scrolling", async () => {
    const page = await bannered();
    await page.waitForSelector(".bottom-widgets");
    await still(page);
    assert.deepEqual(await cutOff(page), [], "home");
    const end = await page.evaluate(() => {
      const box = document.querySelector(".main-content");
      box.scrollTop = box.scrollHeight;
      return [document.querySelector(".support-widget").getBoundingClientRect().bottom, box.getBoundingClientRect().bottom];
    });
    assert.ok(end[0] <= end[1], `the support widget ends at ${end[0]}, its box at ${end[1]}`);
  });

  // each view apart, so that they are checked side by side
  for (const label of ["بازی های من", "اخبار لانچر", "نصب فارسی ساز", "فروشگاه", "اعلان ها", "تنظیمات"]) {
    test(`${label} holds nothing out of reach`, async () => {
      const page = await bannered();
      await openView(page, label);
      await still(page);
      assert.deepEqual(await cutOff(page), [], label);
    });
  }

  test("the game page and the hero hold nothing out of reach", async () => {
    const page = await bannered();
    await page.evaluate(() => window.__views.app.set({ gamePageId: 1 }));
    await page.waitForSelector(".gp-screen .gp-title");
    await still(page);
    assert.deepEqual(await cutOff(page), [], "game page");

    const hero = await banners(true);
    await hero.waitForSelector(".hero-screen .hero-card");
    await hero.waitForSelector(".update-banner");
    await still(hero);
    assert.deepEqual((await cutOff(hero)).filter((c) => /hero/.test(c)), [], "hero");
  });

  test("the sidebar scrolls to every entry and fades where entries are hidden", async () => {
    const page = await banners(false);
    await page.waitForSelector(".update-banner");
    await page.waitForSelector(".recovery-banner");
    await page.waitForSelector('.menu[data-hidden="end"]');
    for (const label of ["خانه", "فروشگاه", "تنظیمات", "راهنما", "تلگرام"]) {
      const shown = await page.evaluate((l) => {
        const item = document.querySelector(`.menu-item[aria-label="${l}"]`);
        item.focus(); // the keyboard's way there: focus scrolls the menu
        const r = item.getBoundingClientRect();
        const m = document.querySelector(".menu").getBoundingClientRect();
        return r.top >= m.top - 1 && r.bottom <= m.bottom + 1 && r.bottom <= innerHeight;
      }, label);
      assert.ok(shown, label);
    }
    await page.waitForSelector('.menu[data-hidden="start"]');
    // a window tall enough for the whole menu shows no fade
    await page.setViewportSize({ width: 1000, height: 1100 });
    await page.waitForSelector(".menu:not([data-hidden])");
  });
});
});
