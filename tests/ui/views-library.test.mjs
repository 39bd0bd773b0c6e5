// The library's game actions, the custom games and actions that overlap.
import "./views-page.mjs";
import { describe } from "node:test";
import assert from "node:assert/strict";
import { apiCalls, callsOf, calls, emit, openApp, openView, progress, release, settled, shareBrowser, waitPaused, test } from "./views-harness.mjs";
import { act, activity, gamesApi } from "./views-fixtures.mjs";
import { assertWrongTypesDrawn } from "./wrong-types.mjs";

let browser, url;
shareBrowser((b, u) => ((browser = b), (url = u)));

async function signedIn(script = {}, api = {}) {
  const page = await openApp(browser, url, { script, api: { ...gamesApi, ...api } });
  await page.waitForFunction(() => window.__views?.app.get().games.length > 0);
  return page;
}
const commandNames = async (page) => (await calls(page)).map((c) => (c.cmd === "api_call" ? `${c.args.method} ${c.args.path}` : c.cmd));
// The signed-in page's own background requests: the ping and the dashboard refresh, due every
// 30 s, which a slow machine's test outlasts.
const BACKGROUND = new Set(["GET /api/launcher/ping", "GET /api/launcher/data"]);
const actionCalls = async (page, from) => (await commandNames(page)).slice(from).filter((n) => !BACKGROUND.has(n));

// independent cases: they run side by side
describe("library views", { concurrency: true }, () => {
describe("library", { concurrency: true }, () => {
  test("the cards: counts, custom games first, descriptor texts per game", async () => {
    const page = await signedIn({ custom_games_list: { ok: [{ id: 9, title: "بازی من, My Game", cover_image: "", exe_path: "C:\\g.exe", added_at: 1 }] } });
    await openView(page, "بازی های من");
    await page.waitForSelector('.lib-card[data-custom="9"]');
    assert.deepEqual(await page.locator(".sec-head-stats li").allTextContents(), ["۶ بازی", "۲ نصب‌شده"]);
    const order = await page.locator(".lib-grid > .lib-card").evaluateAll((els) => els.map((e) => e.dataset.custom ?? e.dataset.game ?? "add"));
    assert.deepEqual(order, ["add", "9", "1", "2", "3", "4", "5"]);
    const state = (id) => page.textContent(`.lib-card[data-game="${id}"] .lib-card-state`);
    assert.equal(await state(1), "نصب شده");
    assert.equal(await state(2), "نیازمند نصب");
    assert.equal(await state(4), "دانلود از وب‌سایت");
    assert.equal(await page.textContent('.lib-card[data-game="1"] .lib-card-time'), "۲ ساعت");
    assert.equal(await page.textContent('.lib-card[data-game="2"] .game-title-fa'), "جاده تهی");
    assert.equal(await page.textContent('.lib-card[data-game="2"] .game-title-en'), "Hollow Road");
    await page.click('.lib-card[data-game="2"]');
    assert.equal(await page.evaluate(() => window.__views.app.get().gamePageId), 2);
    assert.deepEqual(page.errors, []);
  });

  test("a ready game unknown to the map and to patch_status installs, then starts", async () => {
    const page = await signedIn({ patch_status: { ok: { installed: false } }, install_patch: { ok: {} }, prepare_and_play: { ok: null } });
    await act(page, "play", 1);
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "prepare_and_play"));
    const n = await commandNames(page);
    const at = (x) => n.lastIndexOf(x);
    assert.ok(at("patch_status") < at("install_patch") && at("install_patch") < at("prepare_and_play"));
    assert.ok(at("installed_patches") > at("install_patch"), "the map is rebuilt after the install");
    assert.deepEqual((await callsOf(page, "prepare_and_play"))[0].args, { gameId: 1 });
    await page.waitForSelector(".launch-close");
    assert.equal(await page.textContent(".launch-line"), "بازی اجرا شد");
    await page.click(".launch-close");
    assert.equal(await activity(page), null);
  });

  test("a failed patch_status also installs; a failed install starts nothing and says so", async () => {
    const page = await signedIn({ patch_status: { err: "x" }, install_patch: { err: "دیسک پر است." } });
    await act(page, "play", 1);
    await page.waitForSelector(".toast");
    assert.equal(await page.textContent(".toast strong"), "نصب فارسی‌ساز ناموفق بود");
    assert.equal(await page.textContent(".toast-message"), "دیسک پر است.");
    assert.equal((await callsOf(page, "prepare_and_play")).length, 0);
    assert.equal(await activity(page), null);
    assert.equal(await page.locator(".launch-card").count(), 0);
  });

  test("a game in the installed map starts at once; a failed start clears the display", async () => {
    const page = await signedIn({ installed_patches: { ok: [{ game_id: 1 }] }, prepare_and_play: { err: "بازی پیدا نشد." } });
    await page.waitForFunction(() => window.__views.app.get().installed[1]);
    await act(page, "play", 1);
    await page.waitForSelector(".toast");
    assert.equal(await page.textContent(".toast strong"), "اجرای بازی ناموفق بود");
    const n = await commandNames(page);
    assert.ok(!n.includes("patch_status") && !n.includes("install_patch"));
    assert.equal(await activity(page), null);
  });

  test("a game whose folders are not registered opens the wizard, not a progress display", async () => {
    const page = await signedIn({}, { "GET /api/launcher/install": { hold: "cfg" } });
    await act(page, "play", 2);
    await page.waitForSelector(".wizard-loading");
    assert.equal(await page.locator(".launch-card").count(), 0);
    assert.ok(!(await commandNames(page)).some((n) => n === "install_patch" || n === "patch_status"));
    assert.ok((await apiCalls(page)).includes("GET /api/launcher/install?gameId=2"));
  });

  test("a website-only game only says where to get it", async () => {
    const page = await signedIn();
    await act(page, "play", 4);
    await page.waitForSelector(".toast");
    assert.equal(await page.textContent(".toast strong"), "Sky Web");
    assert.equal(await page.locator(".wizard-overlay").count(), 0);
  });

  test("uninstall: cancel sends nothing; confirm sends uninstall_patch, installed_patches, GET games in order", async () => {
    const page = await signedIn({ uninstall_patch: { ok: null } });
    await act(page, "uninstall", 1);
    await page.waitForSelector(".modal-content");
    assert.ok((await page.textContent(".modal-content p")).includes("«ماجرای شب»"));
    const before = (await calls(page)).length;
    // the dashboard refresh of a window that gains focus meanwhile, as the 30-s one may come
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.click("text=انصراف");
    await page.waitForSelector(".modal-content", { state: "detached" });
    assert.deepEqual(await actionCalls(page, before), []);
    await act(page, "uninstall", 1);
    await page.click("text=بله، تایید می‌کنم");
    await page.waitForSelector(".launch-close");
    assert.deepEqual(await actionCalls(page, before), ["uninstall_patch", "installed_patches", "GET /api/launcher/games"]);
    assert.equal(await page.textContent(".launch-line"), "فارسی‌ساز حذف شد");
  });

  test("picker: a cancelled file dialog sends nothing; a chosen file adds the game", async () => {
    const quick = { games: [{ id: 31, title: "Forest, جنگل", coverImage: "/uploads/f.png" }, { id: 32, title: "Sea" }] };
    const added = [{ id: 31, title: "Forest, جنگل", cover_image: "/uploads/f.png", exe_path: "/g/forest.exe", added_at: 5 }];
    const page = await signedIn(
      { "plugin:dialog|open": [{ ok: null }, { ok: "/g/forest.exe" }], custom_game_add: { ok: added } },
      { "GET /api/launcher/quick-games": { ok: quick } },
    );
    await openView(page, "بازی های من");
    await page.click(".lib-card-add");
    await page.waitForSelector(".picker-card");
    await page.fill(".picker-search input", "FOREST");
    assert.equal(await page.locator(".picker-card").count(), 1);
    await page.click(".picker-card");
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "plugin:dialog|open"));
    const dialog = (await callsOf(page, "plugin:dialog|open"))[0].args;
    assert.equal(dialog.title, "فایل اجرایی جنگل را انتخاب کنید");
    assert.deepEqual(dialog.filters, [{ name: "فایل اجرایی", extensions: ["exe", "bat", "cmd", "lnk", "url"] }]);
    await settled(page);
    assert.equal((await callsOf(page, "custom_game_add")).length, 0);
    assert.ok(await page.isVisible(".picker-modal"));
    await page.click(".picker-card");
    await page.waitForSelector(".picker-modal", { state: "detached" });
    assert.deepEqual((await callsOf(page, "custom_game_add"))[0].args, { id: 31, title: "Forest, جنگل", coverImage: "/uploads/f.png", exePath: "/g/forest.exe" });
    assert.equal(await page.textContent(".toast-message"), "«جنگل» به بازی‌های شما اضافه شد.");
    await page.waitForSelector('.lib-card[data-custom="31"]');
  });

  test("custom game modal: play leaves it open, remove closes it with the new list", async () => {
    const mine = [{ id: 9, title: "بازی من, My Game", cover_image: "", exe_path: "C:\\g\\a.exe", added_at: 1 }];
    const page = await signedIn({ custom_games_list: { ok: mine }, custom_game_launch: { ok: null }, custom_game_remove: { ok: [] } });
    await openView(page, "بازی های من");
    await page.click('.lib-card[data-custom="9"]');
    assert.equal(await page.textContent(".custom-path code"), "C:\\g\\a.exe");
    await page.click(".status-play");
    await page.waitForSelector(".toast");
    assert.equal(await page.textContent(".toast-message"), "«بازی من» اجرا شد.");
    assert.ok(await page.isVisible(".custom-modal"));
    await page.click(".custom-delete");
    await page.waitForSelector(".custom-modal", { state: "detached" });
    assert.deepEqual((await callsOf(page, "custom_game_remove"))[0].args, { id: 9 });
    assert.equal(await page.locator('.lib-card[data-custom="9"]').count(), 0);
  });
});

describe("server replies of the wrong type", { concurrency: true }, () => {
  test("the games: library cards, the game page and the hero", async () => {
    const page = await signedIn({ installed_patches: { ok: [{ game_id: 1 }] }, playtime_history: { ok: [] } });
    await openView(page, "بازی های من");
    await page.evaluate(() => window.__views.app.set({ gamePageId: 1, heroShown: true }));
    await page.waitForSelector(".gp-screen");
    await page.waitForSelector(".hero-screen");
    await assertWrongTypesDrawn(
      page,
      "games",
      (p, reply) =>
        p.evaluate(async (r) => {
          window.__api["GET /api/launcher/games"] = { ok: r };
          await window.__views.loads.loadGames();
        }, reply),
      (r) => ({ games: [{ ...r.games[0], websiteDownloadOnly: false, install: { status: "ready" } }] }),
    );
  });

  test("the picker's candidates", async () => {
    const page = await signedIn();
    await openView(page, "بازی های من");
    await assertWrongTypesDrawn(page, "quickGames", (p, reply) =>
      p.evaluate(async (r) => {
        window.__api["GET /api/launcher/quick-games"] = { ok: r };
        await window.__views.custom.openPicker();
      }, reply),
    );
  });
});

describe("overlap", { concurrency: true }, () => {
  test("install A, play B: B waits on its own display; A's answer and payloads never touch it", async () => {
    const page = await signedIn({
      installed_patches: { ok: [{ game_id: 5 }] },
      install_patch: { hold: "A" },
      prepare_and_play: { hold: "B" },
    });
    await page.waitForFunction(() => window.__views.app.get().installed[5]);
    await act(page, "install", 1);
    await emit(page, "launch-progress", progress("download", { current: 1, total: 4, bytesDone: 10, bytesTotal: 100 }));
    await page.waitForFunction(() => document.querySelector(".launch-percent")?.textContent.startsWith("۱۰"));
    await act(page, "play", 5);
    await page.waitForFunction(() => document.querySelector(".launch-card h3")?.textContent === "پل");
    const line = () => page.textContent(".launch-line");
    assert.equal(await line(), "در حال آماده‌سازی…");
    await emit(page, "launch-progress", progress("download", { current: 2, total: 4, bytesDone: 50, bytesTotal: 100 }));
    await emit(page, "launch-progress", progress("deploy", { current: 3, total: 4 }));
    await settled(page);
    assert.equal(await line(), "در حال آماده‌سازی…");
    assert.equal(await page.locator(".launch-percent, .launch-metrics").count(), 0);
    await release(page, "A", { ok: {} });
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === "installed_patches").length >= 2);
    await settled(page);
    const b = await activity(page);
    assert.equal(b.game.id, 5);
    assert.equal(b.finished, false);
    assert.equal(await page.locator(".launch-done").count(), 0);
    // A has answered: payloads are B's again
    await emit(page, "launch-progress", progress("launch", { current: 1, total: 1 }));
    await page.waitForFunction(() => document.querySelector(".launch-line")?.textContent === "در حال اجرای بازی…");
    await release(page, "B", { ok: null });
    await page.waitForSelector(".launch-done");
    assert.equal(await line(), "بازی اجرا شد");
    assert.deepEqual(page.errors, []);
  });
});

describe("big lists", { concurrency: true }, () => {
  const many = (n) => Array.from({ length: n }, (_, k) => ({ id: k + 1, title: `بازی ${k + 1}, Game ${k + 1}`, install: { status: k % 2 ? "ready" : "pending" } }));
  // Scrolls the view's box from top to end, half a screen at a time, each step once the drawn
  // cards have settled; answers the ids seen inside the box and the most cards drawn at once.
  const walk = (page, card) =>
    page.evaluate(async (card) => {
      const box = document.querySelector(".main-content");
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
      const drawn = () => [...document.querySelectorAll(card)];
      const seen = new Set();
      let most = 0;
      for (;;) {
        let last = "";
        for (let same = 0; same < 2; ) {
          await frame();
          const now = drawn().map((e) => e.dataset.game).join();
          same = now === last ? same + 1 : 0;
          last = now;
        }
        const view = box.getBoundingClientRect();
        most = Math.max(most, drawn().length);
        for (const e of drawn()) {
          const r = e.getBoundingClientRect();
          if (r.top >= view.top - 1 && r.bottom <= view.bottom + 1) seen.add(e.dataset.game);
        }
        if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) return { seen: seen.size, most, last: drawn().at(-1)?.dataset.game };
        box.scrollTop += box.clientHeight / 2;
      }
    }, card);

  for (const [label, card] of [
    ["بازی های من", ".lib-card[data-game]"],
    ["نصب فارسی ساز", ".inst-card"],
  ]) {
    test(`${label} with 500 games draws only the cards near the view; scrolling shows every one`, async () => {
      const page = await signedIn({}, { "GET /api/launcher/games": { ok: { games: many(500) } } });
      await openView(page, label);
      await page.waitForSelector(card);
      const { seen, most, last } = await walk(page, card);
      assert.equal(seen, 500);
      assert.equal(last, "500");
      assert.ok(most < 80, `${most} cards drawn at once`);
      // a shorter list, with the box scrolled to the end of the long one: its end is drawn in view
      await page.evaluate(() => window.__views.app.set({ games: window.__views.app.get().games.slice(0, 20) }));
      await page.waitForFunction((c) => {
        const last = document.querySelector(`${c}[data-game="20"]`)?.getBoundingClientRect();
        const box = document.querySelector(".main-content").getBoundingClientRect();
        return last && last.bottom <= box.bottom + 1 && last.top >= box.top - 1;
      }, card);
    });
  }

  test("covers of cards drawn while the shelf scrolls come once it rests; each shows whole", async () => {
    const dot = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    const games = many(120).map((g) => ({ ...g, coverImage: `${dot}#${g.id}` }));
    // a paused clock: the shelf rests only when the test runs it
    const page = await openApp(browser, url, { clock: "paused", api: { ...gamesApi, "GET /api/launcher/games": { ok: { games } } } });
    await waitPaused(page, '.menu-item[aria-label="بازی های من"]');
    await page.click('.menu-item[aria-label="بازی های من"]');
    await waitPaused(page, ".lib-card[data-game]");
    const allShown = async () => {
      for (let i = 0; i < 200; i++) {
        const shown = await page.evaluate(() => {
          const arts = [...document.querySelectorAll(".lib-card[data-game] .card-art")];
          return arts.length > 0 && arts.every((a) => a.classList.contains("is-shown") && a.src.endsWith(`#${a.closest("[data-game]").dataset.game}`));
        });
        if (shown) return;
        await page.clock.runFor(50);
      }
      assert.fail("the drawn cards never showed their covers");
    };
    await allShown();
    // a fling to the end, a step a frame, each step told to the page before the next
    const step = () =>
      page.evaluate(
        () =>
          new Promise((moved) => {
            const box = document.querySelector(".main-content");
            if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) return moved(false);
            box.addEventListener("scroll", () => moved(true), { once: true });
            box.scrollTop += 80;
          }),
      );
    while (await step()) await page.clock.runFor(16);
    await page.clock.runFor(16);
    const last = '.lib-card[data-game="120"] .card-art';
    await page.waitForSelector(last, { state: "attached" });
    assert.equal(await page.getAttribute(last, "src"), null, "a cover fetched while the shelf still moves");
    await allShown();
    assert.deepEqual(page.errors, []);
  });

  test("200 news items are all drawn, in order", async () => {
    const news = Array.from({ length: 200 }, (_, k) => ({ id: k + 1, title: `خبر ${k + 1}`, description: "<p>متن</p>", is_read: true }));
    const page = await signedIn({}, { "GET /api/launcher/news": { ok: { news } } });
    await openView(page, "اخبار لانچر");
    await page.waitForFunction(() => document.querySelectorAll(".news-item").length === 200);
    const titles = await page.locator(".news-title").allTextContents();
    assert.deepEqual(titles, news.map((n) => n.title));
  });
});
});
