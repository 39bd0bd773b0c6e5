// What is drawn over the views: the one stacking order, the dialogs' focus and Escape, the
// update banner above the full-window screens, the tooltip at the window's edges, the banner
// editor's width, covers that cannot load and the hue slider.
import "./views-page.mjs";
import { describe } from "node:test";
import assert from "node:assert/strict";
import { openApp, settled, shareBrowser, test } from "./views-harness.mjs";
import { act, GAMES, SINGLE_PENDING, gamesApi } from "./views-fixtures.mjs";
import { drawnOrderFault } from "./bidi-order.mjs";

let browser, url;
shareBrowser((b, u) => ((browser = b), (url = u)));

const ADMIN = { id: 7, fullname: "مدیر کستووا", email: "admin@kestova.test", is_admin: 1 };
const OPTIONAL = { ok: { available: true, version: "1.0.0", current_version: "0.9.8", notes: "", mandatory: false } };
const PERKS = { hasSubscription: true, limit: 3, remaining: 3, candidates: [{ id: 9, title: "پل, Bridge", price: 250000 }], subscription: { daysLeft: 12 } };

async function signedIn({ hero = false, script = {}, api = {} } = {}) {
  const page = await openApp(browser, url, {
    hero,
    script: { auth_restore: { ok: ADMIN }, playtime_history: { ok: [] }, ...script },
    api: {
      ...gamesApi,
      "GET /api/launcher/data": { ok: {} },
      "GET /api/launcher/store": { ok: { games: [] } },
      "GET /api/launcher/playtime": { ok: {} },
      "GET /api/launcher/install": { ok: SINGLE_PENDING },
      "GET /api/launcher/subscription/perks": { ok: PERKS },
      ...api,
    },
  });
  await page.waitForSelector(hero ? ".hero-screen" : ".sidebar");
  return page;
}

// Each opener runs in the page with the stores of tests/ui/entry/main.ts.
const OPEN = {
  gamePage: () => window.__views.app.set({ gamePageId: 1 }),
  perk: (state) => window.__views.perks.perks.set({ open: true, state, chosen: [] }),
  confirm: () => window.__views.app.set({ confirm: { message: "حذف شود؟", onConfirm: () => window.__views.app.set({ confirm: null }) } }),
  bannerEditor: () => {
    const s = window.__views.dashboard.home.get();
    window.__views.dashboard.home.set({ editor: { banner: { ...s.banner }, bannerUrl: "", saving: false } });
  },
  toast: () => window.__views.app.set({ toast: { title: "کپی شد", message: "نشانی کپی شد." } }),
  launch: (finished) => {
    const game = window.__views.app.get().games[0];
    window.__views.app.set({ activity: { id: 99, visible: true, finished, mode: "install", game } });
  },
  wizard: () => window.__views.app.set({ wizardGameId: 2 }),
  picker: () => window.__views.custom.store.set({ candidates: [], loading: false, query: "" }),
};
const open = (page, name, arg = null) => page.evaluate(([fn, a]) => new Function(`return (${fn})`)()(a), [OPEN[name].toString(), arg]);

// The element at the middle of `box`, told as the layer `root` or what covers it.
const hitAt = (page, root, box) =>
  page.evaluate(
    ([r, b]) => {
      const rect = document.querySelector(b).getBoundingClientRect();
      const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
      return hit?.closest(r) ? "on top" : `covered by ${hit?.closest("[class]")?.className}`;
    },
    [root, box],
  );

// independent cases: they run side by side
describe("overlays", { concurrency: true }, () => {
describe("stacking", { concurrency: true }, () => {
  // lowest first: each is opened while all the earlier ones of its chain are still open
  const CHAINS = [
    [
      ["hero", null, ".hero-screen", ".hero-headline"],
      ["perk modal", "perk", ".perk-overlay", ".perk-modal"],
      ["toast", "toast", ".toast", ".toast"],
    ],
    [
      ["game page", "gamePage", ".gp-screen", ".gp-banner"],
      ["perk modal", "perk", ".perk-overlay", ".perk-modal"],
      ["confirmation", "confirm", ".confirm-overlay", ".confirm-overlay .modal-content"],
      ["banner editor", "bannerEditor", ".banner-editor-overlay", ".banner-editor"],
      ["toast", "toast", ".toast", ".toast"],
      ["launch modal", "launch", ".launch-overlay", ".launch-card"],
      ["install-path wizard", "wizard", ".wizard-overlay", ".wizard-card"],
      ["custom-game picker", "picker", ".status-overlay", ".picker-modal"],
    ],
  ];
  for (const chain of CHAINS) {
    test(`each layer is the one its middle hits over those below it: ${chain.map((l) => l[0]).join(", ")}`, async () => {
      const page = await signedIn({ hero: chain[0][0] === "hero" });
      for (const [label, opener, root, box] of chain) {
        if (opener) await open(page, opener, opener === "perk" ? PERKS : false);
        await page.waitForSelector(box);
        assert.equal(await hitAt(page, root, box), "on top", label);
      }
    });
  }

  test("the update banner sits above the hero and the game page without covering their window buttons", async () => {
    const page = await signedIn({ hero: true, script: { check_for_update: OPTIONAL } });
    await page.waitForSelector(".update-banner");
    for (const [screen, prefix] of [["hero", "hero"], ["game page", "gp"]]) {
      if (prefix === "gp") {
        await page.click(".hero-home");
        await open(page, "gamePage");
      }
      await page.waitForSelector(`.${prefix}-chrome-btn.close`);
      // the screen moves down once the banner's height is known
      await page.waitForFunction(
        (p) => document.querySelector(`.${p}-chrome`).getBoundingClientRect().top >= document.querySelector(".update-banner").getBoundingClientRect().bottom - 0.5,
        prefix,
      );
      for (const button of await page.locator(`.${prefix}-chrome-btn`).all()) {
        const label = await button.getAttribute("aria-label");
        const box = await button.boundingBox();
        const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest("button")?.className, [box.x + box.width / 2, box.y + box.height / 2]);
        assert.match(hit ?? "", new RegExp(`${prefix}-chrome-btn`), `${screen}: ${label}`);
      }
      const close = await page.locator(".update-banner-close").boundingBox();
      const logo = await page.locator(`.${prefix}-chrome-logo`).boundingBox();
      assert.ok(close.y + close.height <= logo.y, `${screen}: the banner's × lies above the logo`);
    }
  });
});

describe("perk modal", { concurrency: true }, () => {
  test("is laid out right to left", async () => {
    const page = await signedIn();
    await open(page, "perk", PERKS);
    await page.waitForSelector(".perk-counter");
    const dirs = await page.evaluate(() =>
      [".perk-overlay", ".perk-modal", ".perk-head p", ".perk-counter", ".perk-card-body"].map((s) => getComputedStyle(document.querySelector(s)).direction),
    );
    assert.deepEqual(dirs, ["rtl", "rtl", "rtl", "rtl", "rtl"]);
  });
});

describe("dialogs", { concurrency: true }, () => {
  const inside = (page, root) => page.evaluate((r) => !!document.activeElement?.closest(r), root);

  // [label, opener, its argument, its root, how it is closed]
  const DIALOGS = [
    ["install-path wizard", "wizard", null, ".wizard-overlay", "Escape"],
    ["confirmation", "confirm", null, ".confirm-overlay", "Escape"],
    ["finished launch modal", "launch", true, ".launch-overlay", "Escape"],
    ["perk modal", "perk", PERKS, ".perk-overlay", "Escape"],
    ["banner editor", "bannerEditor", null, ".banner-editor-overlay", "Escape"],
  ];
  for (const [label, opener, arg, root, closeKey] of DIALOGS) {
    test(`${label}: takes the focus, keeps Tab inside both ways, gives the focus back when it closes`, async () => {
      const page = await signedIn();
      await page.focus('.menu-item[aria-label="فروشگاه"]');
      await open(page, opener, arg);
      await page.waitForFunction((r) => document.activeElement?.closest(r), root);
      const count = await page.evaluate((r) => {
        window.__left = 0;
        document.addEventListener("focusin", (e) => !e.target.closest(r) && window.__left++);
        return document.querySelector(r).querySelectorAll("button, input, textarea, select, a[href]").length;
      }, root);
      // enough presses to go round the dialog once each way
      for (const key of ["Tab", "Shift+Tab"]) for (let i = 0; i < count + 2; i++) await page.keyboard.press(key);
      assert.equal(await page.evaluate(() => window.__left), 0, "the focus never left the dialog");
      assert.ok(await inside(page, root));
      await page.keyboard.press(closeKey);
      await page.waitForSelector(root, { state: "detached" });
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "فروشگاه");
    });
  }

  test("Escape closes the topmost layer only; a running action's modal stays", async () => {
    const page = await signedIn({ hero: true });
    const shown = () => page.evaluate(() => [".hero-screen", ".gp-screen", ".perk-overlay", ".wizard-overlay", ".launch-overlay"].filter((s) => document.querySelector(s)));
    await open(page, "perk", PERKS);
    await page.waitForSelector(".perk-modal");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".perk-overlay", { state: "detached" });
    assert.deepEqual(await shown(), [".hero-screen"], "the perk modal went, the hero stays");

    await open(page, "launch", false);
    await page.waitForSelector(".launch-card");
    await page.keyboard.press("Escape");
    await settled(page); // the key has been handled and drawn
    assert.deepEqual(await shown(), [".hero-screen", ".launch-overlay"], "a running action cannot be closed; nothing under it goes");
    await page.evaluate(() => window.__views.app.set({ activity: null }));

    await page.keyboard.press("Escape");
    await page.waitForSelector(".hero-screen", { state: "detached" });
    await open(page, "gamePage");
    await page.waitForSelector(".gp-screen");
    await open(page, "wizard");
    await page.waitForSelector(".wizard-card");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".wizard-overlay", { state: "detached" });
    assert.deepEqual(await shown(), [".gp-screen"]);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".gp-screen", { state: "detached" });
    assert.deepEqual(page.errors, []);
  });
});

describe("banner editor and tooltip", { concurrency: true }, () => {
  test("the banner editor is 760 pixels wide and shows its save buttons without scrolling", async () => {
    const page = await signedIn();
    await open(page, "bannerEditor");
    await page.waitForSelector(".banner-editor-actions");
    // its scale-in animation over
    await page.waitForFunction(() => Math.round(document.querySelector(".banner-editor").getBoundingClientRect().width) === 760);
    const got = await page.evaluate(() => {
      const card = document.querySelector(".banner-editor").getBoundingClientRect();
      const save = document.querySelector(".banner-editor-actions .btn-primary").getBoundingClientRect();
      return { width: Math.round(card.width), saveShown: save.bottom <= card.bottom && save.bottom <= innerHeight };
    });
    assert.deepEqual(got, { width: 760, saveShown: true });
  });

  test("a tip near an edge stays inside the window at its full width, and goes when the pointer leaves the window", async () => {
    const page = await signedIn();
    const TEXT = "این راهنما چند کلمه دارد تا معلوم شود که کنار لبه پنجره هم در یک یا دو سطر جا می‌گیرد";
    // [where the anchor sits, its box]
    const CORNERS = [
      ["top right, wide", "top: 40px; right: 0; width: 120px; height: 30px"],
      ["top left, wide", "top: 40px; left: 0; width: 120px; height: 30px"],
      ["bottom right, narrow", "bottom: 0; right: 40px; width: 30px; height: 30px"],
    ];
    for (const [corner, box] of CORNERS) {
      await page.evaluate(([css, text]) => {
        document.getElementById("edge")?.remove();
        const b = document.createElement("button");
        b.id = "edge";
        b.title = text;
        b.style.cssText = `position: fixed; z-index: 5000; ${css}`;
        document.body.append(b);
      }, [box, TEXT]);
      await page.evaluate(() => document.dispatchEvent(new MouseEvent("mousedown")));
      await page.waitForSelector(".app-tooltip", { state: "detached" });
      await page.dispatchEvent("#edge", "mouseover");
      await page.waitForSelector(".app-tooltip");
      const tip = await page.evaluate(() => {
        const r = document.querySelector(".app-tooltip").getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, w: innerWidth, h: innerHeight };
      });
      assert.ok(tip.left >= 0 && tip.right <= tip.w && tip.top >= 0 && tip.bottom <= tip.h, `${corner}: inside ${JSON.stringify(tip)}`);
      assert.ok(tip.width >= 250, `${corner}: ${tip.width} px wide`);
    }
    await page.evaluate(() => document.getElementById("edge").dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: null })));
    await page.waitForSelector(".app-tooltip", { state: "detached" });
  });
});

describe("covers and the hue slider", { concurrency: true }, () => {
  // the test server's policy refuses the site's images, so a cover and its placeholder both fail
  const BROKEN = "data:image/png;base64,AAAA";
  for (const [place, answers, show, selector] of [
    ["a store cover", { api: { "GET /api/launcher/store": { ok: { games: [{ id: 31, title: "بازی فروشگاه, Store Game", coverImage: BROKEN }] } } } },
      (p) => p.evaluate(() => window.__views.app.set({ view: "store" })), ".game-cover"],
    ["the profile's avatar", { script: { auth_restore: { ok: { ...ADMIN, avatar: "uploads/me.png" } } } },
      (p) => p.click(".user-avatar"), ".pro-avatar"],
    ["a screenshot of the game page", { api: { "GET /api/launcher/playtime": { ok: { game: { screenshots: [BROKEN] } } } } },
      (p) => p.evaluate(() => window.__views.app.set({ gamePageId: 1 })), ".gp-slide-media"],
  ]) {
    test(`${place} that cannot load never shows the broken-image sign`, async () => {
      const page = await signedIn(answers);
      await show(page);
      await page.waitForSelector(selector, { state: "attached" });
      await page.waitForFunction((s) => getComputedStyle(document.querySelector(s)).visibility === "hidden", selector);
      const broken = await page.evaluate(() =>
        [...document.querySelectorAll("img")].filter((i) => i.complete && i.naturalWidth === 0 && getComputedStyle(i).visibility !== "hidden" && i.getClientRects().length).length,
      );
      assert.equal(broken, 0);
    });
  }

  test("the hue slider runs left to right over its colour track", async () => {
    const page = await signedIn();
    await page.evaluate(() => window.__views.app.set({ view: "settings" }));
    await page.click(".cp-trigger");
    await page.waitForSelector(".cp-hue");
    const style = await page.$eval(".cp-hue", (e) => {
      const s = getComputedStyle(e);
      return { direction: s.direction, appearance: s.appearance, track: s.backgroundImage };
    });
    assert.equal(style.direction, "ltr");
    assert.equal(style.appearance, "none");
    for (const colour of ["rgb(255, 0, 0)", "rgb(0, 255, 0)", "rgb(0, 255, 255)", "rgb(0, 0, 255)"]) assert.ok(style.track.includes(colour), style.track);
  });
});

describe("mixed texts", { concurrency: true }, () => {
  // A Persian sentence, then a system's or a server's Latin words: [place, the sentence up to
  // the words, the words, what shows it, the element that draws it]
  const DISK = "io error: No space left on device (os error 28)";
  const TABLE = [
    ["the toast", "نصب فارسی‌ساز ناموفق بود: ", DISK, { script: { install_patch: { err: "نصب فارسی‌ساز ناموفق بود: " + DISK } } },
      (p) => act(p, "install", 1), ".toast-message"],
    ["the update banner", "بروزرسانی ناموفق بود: ", "download failed: HTTP 404 (Not Found)",
      { script: { check_for_update: OPTIONAL, install_update: { err: "بروزرسانی ناموفق بود: download failed: HTTP 404 (Not Found)" } } },
      (p) => p.click(".update-banner .btn-primary"), ".update-banner .update-error"],
    ["the wizard", "پوشه پذیرفته نشد: ", "No such file or directory (os error 2).",
      { script: { "plugin:dialog|open": { ok: "/games/x" }, validate_folder: { err: "پوشه پذیرفته نشد: No such file or directory (os error 2)." } } },
      async (p) => {
        await p.evaluate(() => window.__views.app.set({ wizardGameId: 2 }));
        await p.click(".wizard-actions .btn-primary");
      }, ".wizard-error"],
    ["the game page's statistics", "دریافت آمار ناموفق بود: ", "timed out (os error 110)",
      { api: { "GET /api/launcher/playtime": { err: "دریافت آمار ناموفق بود: timed out (os error 110)" } } },
      (p) => p.evaluate(() => window.__views.game.open(window.__views.app.get().games[0])), ".gp-message"],
    ["a recovery line", "بازیابی ناقص: ", "io error: Permission denied (os error 13)",
      { script: { startup_report: { ok: { recovery: ["بازیابی ناقص: io error: Permission denied (os error 13)"], health_check_due: false, pending_journals: 0 } } } },
      () => {}, ".recovery-lines"],
    ["a notification from the server", "یک ورود تازه از ", "Office-PC (Linux)",
      { api: { "GET /api/launcher/notifications": { ok: { notifications: [{ id: 1, title: "ورود", body: "یک ورود تازه از Office-PC (Linux) ثبت شد.", is_read: true }] } } } },
      (p) => p.evaluate(() => window.__views.app.set({ view: "notifications" })), ".notif-text p"],
  ];
  for (const [place, before, words, answers, show, selector] of TABLE) {
    test(`${place}: the English words read left to right beside the Persian sentence`, async () => {
      const page = await signedIn(answers);
      await page.waitForFunction(() => window.__views.app.get().games.length > 0);
      await show(page);
      await page.waitForFunction(([sel, w]) => document.querySelector(sel)?.textContent.includes(w), [selector, words]);
      assert.equal(await drawnOrderFault(page, selector, before, words), "");
    });
  }
});
});
