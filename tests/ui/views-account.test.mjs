// The account views inside the signed-in page: home and the dashboard, store, news,
// notifications, profile with perks and coins, settings.
import "./views-page.mjs";
import { describe } from "node:test";
import assert from "node:assert/strict";
import { calls, callsOf, emit, openApp, openView, setApi, settled, shareBrowser, test } from "./views-harness.mjs";
import { assertWrongTypesDrawn } from "./wrong-types.mjs";

const SITE = "https://kestova.invalid";
const USER = { id: 7, fullname: "مدیر کستووا", email: "admin@kestova.test", is_admin: 1, wallet_balance: 250000, k_coins: 12.7, points: 40 };

let browser, url;
shareBrowser((b, u) => ((browser = b), (url = u)));

// Signed in as USER; `view` is a sidebar label, "profile" or null for home.
async function open(view, { api = {}, script = {}, storage = {}, clock = false } = {}) {
  const page = await openApp(browser, url, {
    script: { auth_restore: { ok: USER }, ...script },
    api: { "GET /api/launcher/data": { ok: {} }, ...api },
    storage,
    clock,
  });
  await page.waitForSelector(".sidebar");
  if (view === "profile") {
    await page.click(".user-avatar");
    await page.waitForSelector(".profile-tab");
  } else if (view) await openView(page, view);
  return page;
}
const apiOf = async (page, prefix) =>
  (await calls(page)).filter((c) => c.cmd === "api_call" && `${c.args.method} ${c.args.path}`.startsWith(prefix));
const toast = (page) => page.evaluate(() => document.querySelector(".toast")?.textContent ?? null);
const waitToast = (page, text) => page.waitForFunction((t) => document.querySelector(".toast")?.textContent.includes(t), text);
const refreshDashboard = (page) => page.evaluate(() => window.dispatchEvent(new Event("focus")));
// Images of other hosts are refused by the page's policy in this stand-in as in the shell.
const pageErrors = (page) => page.errors.filter((e) => !/violates the following Content Security Policy directive: "img-src/.test(e.message));
const now = (page) => page.evaluate(() => Date.now());
// Under a paused clock the page's effects wait for frames, so time moves on in small steps.
async function advanceUntil(page, check, arg) {
  for (let i = 0; i < 200; i++) {
    if (await page.evaluate(check, arg)) return;
    await page.clock.runFor(16);
  }
  throw new Error("never held: " + check);
}

// independent cases: they run side by side
describe("account views", { concurrency: true }, () => {
describe("home", { concurrency: true }, () => {
  test("unread notices: one toast each, and their timers clear whatever toast shows", async () => {
    // paused from the start, so the time the toast came is read in its frame, however slow the machine
    const page = await openApp(browser, url, {
      clock: "paused",
      script: { auth_restore: { ok: USER } },
      api: {
        "GET /api/launcher/data": [
          { ok: { unreadNotifications: 2 }, delayMs: 400 },
          { ok: { unreadNotifications: 2, hasUnreadAppNews: true } },
          { ok: { unreadNotifications: 2, hasUnreadAppNews: true } },
        ],
      },
    });
    await advanceUntil(page, () => document.querySelector(".toast")?.textContent.includes("پیام جدید!"));
    const t0 = await now(page);
    await advanceUntil(page, () => window.__calls.filter((c) => c.args?.path === "/api/launcher/notifications").length === 2);
    await page.clock.runFor(t0 + 3000 - (await now(page)));
    await refreshDashboard(page);
    await advanceUntil(page, () => document.querySelector(".toast")?.textContent.includes("خبر جدید!"));
    await page.clock.runFor(t0 + 8050 - (await now(page)));
    assert.equal(await toast(page), null, "the first notice's timer cleared the later toast");
    await refreshDashboard(page);
    await page.clock.runFor(100);
    assert.equal(await toast(page), null, "the news flag true twice raises one toast");
    assert.equal((await apiOf(page, "GET /api/launcher/news")).length, 2, "sign-in load and one reload");
    assert.deepEqual(pageErrors(page), []);
  });

  test("appearance colours with fallbacks, the transparent shade and the stored colours", async () => {
    const page = await open(null, {
      api: { "GET /api/launcher/data": { ok: { appearance: { background: " #abc ", panel: "zz", banner: { scrim: 0 } }, bannerUrl: null } } },
    });
    await page.waitForFunction(() => document.documentElement.style.getPropertyValue("--bg-deep") !== "");
    const got = await page.evaluate(() => {
      const st = document.documentElement.style;
      return {
        main: st.getPropertyValue("--bg-main"), panel: st.getPropertyValue("--bg-panel"), deep: st.getPropertyValue("--bg-deep"),
        shade: document.querySelector(".hero-banner").style.backgroundImage, stored: localStorage.getItem("launcher_body_colors"),
      };
    });
    assert.deepEqual(got, {
      main: "#abc", panel: "#252830", deep: "#66707a",
      shade: "linear-gradient(to left, rgba(9, 10, 13, 0) 0%, rgba(9, 10, 13, 0) 100%)",
      stored: JSON.stringify({ background: "#abc", panel: "#252830" }),
    });
  });

  test("scrim 92 and spread 62 over an escaped banner address; release info once per sign-in", async () => {
    const page = await open(null, {
      api: {
        "GET /api/launcher/data": { ok: { appearance: {}, bannerUrl: 'uploads/b").png' } },
        "GET /api/launcher/release/info": { ok: { version: "1.0.0", releasedAt: "2026-11-01T10:00:00Z", sizeBytes: 1536 } },
      },
    });
    await page.waitForSelector(".info-update-note");
    const bg = await page.getAttribute(".hero-banner", "style");
    assert.ok(bg.includes("linear-gradient(to left, rgba(9, 10, 13, 0.92) 0%, rgba(9, 10, 13, 0.66) 28%, rgba(9, 10, 13, 0) 62%)"), bg);
    assert.ok(bg.includes(`url("${SITE}/api/media/uploads/b\\").png")`), bg);
    assert.deepEqual((await apiOf(page, "GET /api/launcher/release/info")).map((c) => c.args.path), [
      "/api/launcher/release/info?platform=windows&arch=x86_64",
    ]);
    assert.match(await page.textContent(".info-rows"), /v0\.9\.8.*1\.5 کیلوبایت.*آنلاین/);
    assert.equal(await page.textContent(".info-update-note"), "نسخه 1.0.0 منتشر شده است.");
  });

  test("a changed library revision reloads the games once; the first is only remembered", async () => {
    const page = await open(null, {
      api: { "GET /api/launcher/data": [{ ok: { libraryRevision: "r1" } }, { ok: { libraryRevision: "r2" } }, { ok: { libraryRevision: "r2" } }] },
    });
    await page.waitForFunction(() => window.__calls.some((c) => c.args?.path === "/api/launcher/data"));
    await settled(page);
    assert.equal(await toast(page), null);
    await refreshDashboard(page);
    await waitToast(page, "کتابخانه بروزرسانی شد");
    await refreshDashboard(page);
    await settled(page);
    assert.equal((await apiOf(page, "GET /api/launcher/games")).length, 2, "sign-in load and one reload");
  });

  test("the editor's range labels are in Persian digits", async () => {
    const page = await open(null);
    await page.click(".hero-admin-btn");
    const labels = await page.locator(".banner-field:has(input[type=range]) > span").allTextContents();
    assert.deepEqual(labels, ["شدت سایه — ۹۲٪", "گستردگی سایه — ۶۲٪"]);
  });

  test("banner save: the body, a failing reply and a reply without the banner keep the editor open", async () => {
    const saved = { title: "T", highlight: "", description: "", buttonLabel: "", showText: true, scrim: 50, scrimSpread: 40 };
    const page = await open(null, {
      api: {
        "GET /api/launcher/data": { ok: { appearance: { background: "#101010" }, bannerUrl: "https://x.test/a.png" } },
        "POST /api/launcher/banner": [{ err: "ذخیره ممکن نشد" }, { ok: { ok: true } }, { ok: { appearance: { banner: saved }, bannerUrl: "" } }],
      },
    });
    await page.click(".hero-admin-btn");
    await page.fill(".banner-field >> nth=1 >> input", "خط تازه");
    await page.click("text=ذخیره بنر");
    await waitToast(page, "ذخیره ممکن نشد");
    assert.ok(await page.isVisible(".banner-editor"));
    await page.click("text=ذخیره بنر");
    await waitToast(page, "پاسخ نامعتبر از سرور دریافت شد.");
    assert.ok(await page.isVisible(".banner-editor"));
    await page.click("text=ذخیره بنر");
    await page.waitForSelector(".banner-editor", { state: "detached" });
    const posts = await apiOf(page, "POST /api/launcher/banner");
    assert.equal(posts.length, 3);
    assert.deepEqual(posts[0].args.body, {
      bannerUrl: "https://x.test/a.png",
      appearance: {
        background: "#101010",
        panel: "#252830",
        banner: {
          title: "خط تازه", highlight: "ساده، سریع و مطمئن", description: "فارسی ساز بازی های محبوب خود را\nبا یک کلیک نصب و تجربه کنید.",
          buttonLabel: "بازی\u200cهای من", showText: true, scrim: 92, scrimSpread: 62,
        },
      },
    });
    await waitToast(page, "بنر لانچر به\u200cروز شد.");
    assert.equal(await page.textContent(".hero-content h1"), "T");
    assert.equal(await page.locator(".hero-cta").count(), 0, "an empty button label draws no button");
    assert.ok(!(await page.getAttribute(".hero-banner", "style")).includes("url("), "the empty address drops the image");
    assert.deepEqual(pageErrors(page), []);
  });
});

describe("store", { concurrency: true }, () => {
  const GAMES = [
    { id: 11, title: "سایه‌های شمال, Northern Shadows", price: 120000, owned: false },
    { id: 12, title: "Iron Road, جاده آهنی", websiteDownloadOnly: true, owned: true },
  ];

  test("fast typing sends one search 250 ms after the last key; an older late answer is dropped; clearing is at once", async () => {
    const page = await open("فروشگاه", {
      clock: true,
      api: {
        "GET /api/launcher/store?limit=60": { ok: { games: GAMES } },
        "GET /api/launcher/store?limit=60&q=a": { ok: { games: [{ id: 99, title: "late" }] }, delayMs: 2000 },
        "GET /api/launcher/store?limit=60&q=ab": { ok: { games: [GAMES[0]] } },
      },
    });
    await page.waitForFunction(() => document.querySelectorAll(".game-card").length === 2);
    assert.equal(await page.textContent(".game-card .game-status"), "۱۲۰٬۰۰۰ تومان");
    await page.clock.pauseAt((await now(page)) + 1000);
    await page.type(".store-search-input", "a");
    await advanceUntil(page, () => window.__calls.some((c) => c.args?.path?.endsWith("q=a")));
    await page.type(".store-search-input", "b");
    const keyAt = await now(page);
    await page.clock.runFor(200);
    assert.equal((await apiOf(page, "GET /api/launcher/store?limit=60&q=ab")).length, 0, "not before 250 ms");
    await advanceUntil(page, () => document.querySelectorAll(".game-card").length === 1);
    const sentAfter = (await apiOf(page, "GET /api/launcher/store?limit=60&q=ab"))[0].at - keyAt;
    assert.ok(sentAfter >= 250 && sentAfter < 300, `sent ${sentAfter} ms after the key`);
    await page.clock.runFor(2500);
    await settled(page);
    assert.deepEqual(await page.locator(".game-card .game-title-fa").allTextContents(), ["سایه‌های شمال"]);
    assert.match(await page.textContent(".sec-head-stats"), /۱ نتیجه/);
    await page.click(".store-search-clear");
    await advanceUntil(page, () => document.querySelectorAll(".game-card").length === 2);
    const paths = (await apiOf(page, "GET /api/launcher/store")).map((c) => c.args.path);
    assert.deepEqual(paths, ["/api/launcher/store?limit=60", "/api/launcher/store?limit=60&q=a", "/api/launcher/store?limit=60&q=ab", "/api/launcher/store?limit=60"]);
    assert.deepEqual(pageErrors(page), []);
  });

  test("a Persian query goes out as typed, query-string characters become blanks, cards open the site", async () => {
    const page = await open("فروشگاه", {
      api: {
        "GET /api/launcher/store?limit=60": { ok: { games: GAMES } },
        "GET /api/launcher/store?limit=60&q=جاده": { ok: { games: [GAMES[1]] } },
        "GET /api/launcher/store?limit=60&q=a b c d e f g": { err: "down" },
      },
    });
    await page.waitForSelector(".game-card");
    await page.click(".game-card >> nth=0 >> .game-cart-btn");
    await page.fill(".store-search-input", "  جاده ");
    await page.waitForFunction(() => document.querySelectorAll(".game-card").length === 1);
    assert.match(await page.textContent(".game-status"), /دانلود از وب\u200cسایت/);
    assert.equal(await page.textContent(".game-cart-btn"), "مشاهده در سایت");
    await page.fill(".store-search-input", "a&b#c+d=e%f\\g");
    await page.waitForFunction(() => document.querySelector(".empty-text")?.textContent.includes("پیدا نشد"));
    assert.equal(await page.textContent(".empty-text"), "بازی\u200cای با نام «a&b#c+d=e%f\\g» پیدا نشد.");
    const paths = (await apiOf(page, "GET /api/launcher/store")).map((c) => c.args.path);
    assert.ok(paths.includes("/api/launcher/store?limit=60&q=جاده"), paths.join("\n"));
    assert.equal(paths.at(-1), "/api/launcher/store?limit=60&q=a b c d e f g");
    assert.deepEqual((await callsOf(page, "plugin:opener|open_url")).map((c) => c.args.url), [`${SITE}/game/11`]);
  });
});

const HOSTILE = `<p>Hello <b>bold</b> <a href="https://kestova.test/post">read</a> <a href="javascript:alert(1)">bad</a>
  <img src="https://kestova.test/i.png" onerror="window.__pwned=1"><script>window.__pwned=2</script>
  <iframe src="https://evil.test"></iframe><form action="https://evil.test"><input name="x"></form>
  <a href="  JaVaScRiPt:alert(2)">bad2</a><svg onload="window.__pwned=3"></svg><h2 onclick="window.__pwned=4">Title</h2></p>`;

describe("news and notifications", { concurrency: true }, () => {
  test("hostile HTML loses script, handlers, frames, forms and javascript: links; links go to the opener", async () => {
    const page = await open("اخبار لانچر", {
      api: { "GET /api/launcher/news": { ok: { news: [{ id: 1, title: "خبر", description: HOSTILE, is_read: true, version: "1.2", category_name: "انتشار" }] } } },
    });
    await page.waitForSelector(".news-desc b");
    const dom = await page.evaluate(() => {
      const d = document.querySelector(".news-desc");
      const attrs = [...d.querySelectorAll("*")].flatMap((e) => [...e.attributes].map((a) => `${a.name}=${a.value}`));
      return { html: d.innerHTML, attrs, bad: d.querySelectorAll("script,iframe,form,input,svg,object,embed").length, pwned: window.__pwned ?? null };
    });
    assert.equal(dom.bad, 0, dom.html);
    assert.equal(dom.pwned, null);
    assert.ok(!dom.attrs.some((a) => /^on/i.test(a) || /javascript:/i.test(a)), dom.attrs.join(" "));
    assert.ok(dom.html.includes("<h2>Title</h2>") && dom.html.includes('src="https://kestova.test/i.png"'), dom.html);
    const before = page.url();
    await page.click(".news-desc a >> text=read");
    await page.click(".news-desc a >> text=bad2");
    await settled(page);
    assert.equal(page.url(), before);
    assert.deepEqual((await callsOf(page, "plugin:opener|open_url")).map((c) => c.args.url), ["https://kestova.test/post"]);
    // Chromium reports the handler of the image in the sanitiser's inert document; nothing ran.
    assert.deepEqual(pageErrors(page).filter((e) => !/Executing inline event handler/.test(e.message)), []);
  });

  test("an unread news click posts its id and the dot goes; a failed post leaves it unread", async () => {
    const page = await open("اخبار لانچر", {
      api: {
        "GET /api/launcher/data": { ok: { hasUnreadAppNews: true } },
        "GET /api/launcher/news": { ok: { news: [{ id: 5, title: "a", is_read: false }, { id: 6, title: "b", is_read: false }] } },
        "POST /api/launcher/news": [{ err: "down" }, { ok: { ok: true } }],
      },
    });
    await page.waitForSelector(".dot-badge", { state: "attached" });
    await page.click(".news-item >> nth=0");
    await settled(page);
    assert.equal(await page.locator(".news-item.unread").count(), 2, "a failed post leaves it unread");
    assert.equal(await page.locator(".dot-badge").count(), 1);
    await page.click(".news-item >> nth=0");
    await page.waitForSelector(".dot-badge", { state: "detached" });
    assert.equal(await page.locator(".news-item.unread").count(), 1);
    assert.deepEqual((await apiOf(page, "POST /api/launcher/news")).map((c) => c.args.body), [{ newsId: 5 }, { newsId: 5 }]);
    assert.match(await page.textContent(".sec-head-stats"), /۱ خبر خوانده\u200cنشده/);
  });

  // "display" holds no "pay"; inside-word matching shows with "Repayment".
  test("notification kinds by first match inside words; reading the last unread drops the badge at once", async () => {
    const list = [
      { id: 1, type: "wallet", title: "coin update", is_read: false },
      { id: 2, type: "", title: "Repayment done", is_read: true },
      { id: 3, type: "note", title: "display", is_read: true },
      { id: 4, type: "SECURITY", title: "ورود", is_read: true },
    ];
    const page = await open("اعلان ها", {
      api: {
        "GET /api/launcher/data": { ok: { unreadNotifications: 1 } },
        "GET /api/launcher/notifications": { ok: { notifications: list } },
      },
    });
    await page.waitForSelector(".notif-item >> nth=3");
    const tones = await page.$$eval(".notif-item", (els) => els.map((e) => e.style.getPropertyValue("--notif-tone")));
    assert.deepEqual(tones, ["#22c55e", "#22c55e", "var(--primary)", "#f472b6"]);
    assert.equal(await page.textContent(".menu .badge"), "۱");
    await page.click(".notif-item.unread");
    await page.waitForSelector(".menu .badge", { state: "detached" });
    assert.deepEqual((await apiOf(page, "POST /api/launcher/notifications")).map((c) => c.args.body), [{ notificationId: 1 }]);
    assert.equal(await page.locator(".notif-new").count(), 0);
  });
});

describe("profile and perks", { concurrency: true }, () => {
  const SUB = (expiresAt) => ({ ok: { subscription: { active: true, plan: "yearly", daysLeft: 20, expiresAt, freeGamesRemaining: 2 } } });
  const PERKS = {
    hasSubscription: true, limit: 3, remaining: 2,
    candidates: [{ id: 21, title: "یک", price: 90000 }, { id: 22, title: "دو", price: 80000 }, { id: 23, title: "سه", price: 70000 }],
    claimed: [], subscription: { daysLeft: 20, expiresAt: "E1" },
  };

  test("the perk modal opens once per period, limits the choice and submits", async () => {
    const api = {
      "GET /api/launcher/data": SUB("E1"),
      "GET /api/launcher/subscription/perks": { ok: PERKS },
      "POST /api/launcher/subscription/perks": { ok: { message: "فعال شد" } },
    };
    const page = await open(null, { api });
    await page.waitForSelector(".perk-modal");
    assert.equal(await page.evaluate(() => localStorage.getItem("perk_prompted_subscription")), "E1");
    await page.click(".perk-card >> nth=0");
    await page.click(".perk-card >> nth=1");
    await page.click(".perk-card >> nth=2");
    await waitToast(page, "محدودیت انتخاب");
    assert.match(await toast(page), /شما فقط می\u200cتوانید ۲ بازی انتخاب کنید\./);
    assert.equal(await page.locator(".perk-card.picked").count(), 2);
    assert.equal(await page.textContent(".perk-counter"), "۲ از ۲ انتخاب شد");
    const before = (await calls(page)).length;
    await page.click(".perk-submit");
    await page.waitForSelector(".perk-modal", { state: "detached" });
    await settled(page);
    const after = (await calls(page)).slice(before).filter((c) => c.cmd === "api_call").map((c) => `${c.args.method} ${c.args.path}`);
    assert.deepEqual(after.filter((p) => !p.endsWith("/ping")), [
      "POST /api/launcher/subscription/perks", "GET /api/launcher/games", "GET /api/launcher/data", "GET /api/launcher/subscription/perks",
    ]);
    assert.deepEqual((await apiOf(page, "POST /api/launcher/subscription/perks"))[0].args.body, { gameIds: [21, 22] });
    await waitToast(page, "فعال شد");

    await page.reload();
    await page.waitForSelector(".sidebar");
    await page.waitForFunction(() => window.__calls.some((c) => c.args?.path === "/api/launcher/data"));
    await settled(page);
    assert.equal(await page.locator(".perk-modal").count(), 0, "not again after a reload");
    await setApi(page, "GET /api/launcher/data", SUB("E2"));
    await refreshDashboard(page);
    await page.waitForSelector(".perk-modal");
    assert.equal(await page.evaluate(() => localStorage.getItem("perk_prompted_subscription")), "E2");
    assert.deepEqual(pageErrors(page), []);
  });

  test("coin conversion repeats the typed text, sends the whole number and shows the new balances", async () => {
    const page = await open("profile", {
      api: { "POST /api/launcher/wallet/convert": [{ ok: { kCoins: 9, walletBalance: 100 } }, { ok: { kCoins: 11, walletBalance: 0 } }] },
    });
    assert.match(await page.textContent(".pro-stat.coins .pro-stat-value"), /^۱۲ /, "coins rounded down");
    await page.fill(".conversion-input-group input", "3");
    await page.click("text=انجام تبدیل");
    await page.waitForSelector(".confirm-overlay");
    assert.equal(await page.textContent(".confirm-overlay p"), "آیا مایل هستید مبلغ ۳٬۰۰۰ تومان را به ۳ کستوکوین تبدیل کنید؟");
    await page.click(".confirm-overlay .btn-primary");
    await waitToast(page, "تبدیل با موفقیت انجام شد!");
    assert.match(await page.textContent(".pro-stat.coins .pro-stat-value"), /^۹ /);
    assert.match(await page.textContent(".pro-stat.wallet .pro-stat-value"), /^۱۰۰ /);
    assert.equal(await page.inputValue(".conversion-input-group input"), "");
    await page.fill(".conversion-input-group input", "2.5");
    await page.click("text=انجام تبدیل");
    await page.waitForSelector(".confirm-overlay");
    assert.equal(await page.textContent(".confirm-overlay p"), "آیا مایل هستید مبلغ ۲٬۰۰۰ تومان را به ۲.۵ کستوکوین تبدیل کنید؟");
    await page.click(".confirm-overlay .btn-primary");
    await waitToast(page, "تبدیل با موفقیت انجام شد!");
    assert.deepEqual((await apiOf(page, "POST /api/launcher/wallet/convert")).map((c) => c.args.body), [{ amount: 3 }, { amount: 2 }]);
  });

  test("the coin field takes Persian, Arabic-Indic and Latin digits as keys are pressed, shows Persian ones, and names a text that is no number", async () => {
    const page = await open("profile", { api: { "POST /api/launcher/wallet/convert": { ok: { kCoins: 1, walletBalance: 0 } } } });
    const field = page.locator(".conversion-input-group input");
    // typed, shown, the coins sent, the toman of the question
    const CASES = [
      ["۵", "۵", 5, "۵٬۰۰۰"],
      ["٣٤", "۳۴", 34, "۳۴٬۰۰۰"],
      ["1۲", "۱۲", 12, "۱۲٬۰۰۰"],
      ["۲.۵", "۲.۵", 2, "۲٬۰۰۰"],
    ];
    for (const [typed, shown, , toman] of CASES) {
      await field.pressSequentially(typed);
      assert.equal(await field.inputValue(), shown, typed);
      assert.equal(await page.locator(".conversion-mistake").count(), 0, typed);
      await page.click("text=انجام تبدیل");
      await page.waitForSelector(".confirm-overlay");
      assert.equal(await page.textContent(".confirm-overlay p"), `آیا مایل هستید مبلغ ${toman} تومان را به ${shown} کستوکوین تبدیل کنید؟`);
      await page.click(".confirm-overlay .btn-primary");
      await page.waitForFunction(() => document.querySelector(".conversion-input-group input").value === "");
    }
    assert.deepEqual((await apiOf(page, "POST /api/launcher/wallet/convert")).map((c) => c.args.body.amount), CASES.map((c) => c[2]));

    await field.pressSequentially("12");
    await field.press("Home");
    await field.pressSequentially("۳");
    assert.equal(await field.inputValue(), "۳۱۲", "the caret stays where the digit went in");
    for (const typed of ["abc", "-۵", "٫۵"]) {
      await field.fill("");
      await field.pressSequentially(typed);
      assert.equal(await page.textContent(".conversion-mistake"), "تعداد سکه را به عدد وارد کنید.", typed);
      await page.click("text=انجام تبدیل");
      assert.equal(await page.locator(".confirm-overlay").count(), 0, typed);
    }
    await field.fill("");
    await page.waitForSelector(".conversion-mistake", { state: "detached" });
    assert.equal((await apiOf(page, "POST /api/launcher/wallet/convert")).length, CASES.length);
  });

  test("sign-out with auth_logout failing still ends on the sign-in screen, the e-mail kept", async () => {
    const page = await open("profile", { script: { auth_logout: { err: "offline" } }, storage: { saved_email: "admin@kestova.test" } });
    await page.click(".pro-link.danger");
    await page.waitForSelector(".lg-form");
    assert.equal(await page.inputValue("#lg-email"), "admin@kestova.test");
    assert.equal(await page.inputValue("#lg-password"), "");
    assert.equal((await callsOf(page, "auth_logout")).length, 1);
  });
});

describe("a session the server no longer knows", { concurrency: true }, () => {
  // what runs while signed in has started once the first ping went out
  const signedInLoopsRunning = (page) => page.waitForFunction(() => window.__calls.some((c) => c.args?.path === "/api/launcher/ping"));
  const GONE = "نشست شما معتبر نیست. لطفاً دوباره وارد شوید.";
  test("the back end's word that the refresh was refused signs out to the sign-in screen, once", async () => {
    const page = await open("profile", { storage: { saved_email: "admin@kestova.test" } });
    await signedInLoopsRunning(page);
    // the requests under way when the server refused the refresh each tell it
    await setApi(page, "GET /api/launcher/data", { err: GONE });
    await refreshDashboard(page);
    await emit(page, "session-expired", { message: GONE });
    await emit(page, "session-expired", { message: GONE });
    await page.waitForSelector(".lg-form");
    assert.equal(await page.textContent(".lg-error span"), GONE);
    assert.equal(await page.inputValue("#lg-email"), "admin@kestova.test");
    await emit(page, "session-expired", { message: GONE });
    await settled(page);
    assert.equal((await callsOf(page, "auth_logout")).length, 1);
    assert.equal(await page.locator(".sidebar").count(), 0);
  });

  test("a word without its text still signs out, with the back end's own sentence", async () => {
    const page = await open(null);
    await signedInLoopsRunning(page);
    await emit(page, "session-expired", { message: 5 });
    await page.waitForSelector(".lg-form");
    assert.equal(await page.textContent(".lg-error span"), "لطفاً دوباره وارد شوید.");
  });
});

describe("settings", { concurrency: true }, () => {
  test("theme label, hover and the picked colour's label; the autostart catch-up", async () => {
    const page = await open("تنظیمات", {
      storage: { theme: "#1658FF", setting_autostart: "true" },
      script: { autostart_status: [{ ok: false }, { ok: true }], autostart_set: { ok: true } },
    });
    await page.waitForSelector(".cp-trigger");
    assert.equal(await page.textContent(".panel-head-swatch"), "آبی کلاسیک");
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue("--primary-hover")), "#1248D1");
    const auto = await calls(page);
    assert.deepEqual(auto.filter((c) => c.cmd.startsWith("autostart")).map((c) => [c.cmd, c.args]), [
      ["autostart_status", {}], ["autostart_set", { enabled: true }], ["autostart_status", {}],
    ]);
    assert.equal(await page.locator(".setting-row >> nth=0 >> .toggle-switch.checked").count(), 1);
    await page.click(".cp-trigger");
    await page.fill(".cp-hex", "#1658ff");
    await page.waitForFunction(() => document.querySelector(".panel-head-swatch").textContent === "رنگ دلخواه");
    assert.equal(await page.evaluate(() => localStorage.getItem("theme")), "#1658FF");
    await page.fill(".cp-hex", "#۰۰cc٩٩");
    assert.equal(await page.inputValue(".cp-hex"), "#00CC99", "Persian and Arabic-Indic digits are hex digits");
    assert.equal(await page.evaluate(() => localStorage.getItem("theme")), "#00CC99");
    await page.keyboard.press("Escape");
    await page.click(".color-picker-reset");
    assert.equal(await page.textContent(".panel-head-swatch"), "آبی کلاسیک");
  });

  test("devices reduce, sign out by digits only; repair and clear; the log empties even when clearing fails", async () => {
    const firstList = [
      { id: 1, label: "PC-A", platform: "Windows", isCurrent: true, lastActiveAt: "2026-12-16T08:00:00Z", launcherVersion: "0.9.8" },
      { id: 2, label: "Laptop", platform: "Windows", lastActiveAt: "2026-12-01T10:00:00Z" },
      { id: 3, label: "Laptop", platform: "Windows", lastActiveAt: "2026-12-10T10:00:00Z" },
    ];
    const secondList = [firstList[0], { id: "5&all=true", label: "Odd", platform: "Linux" }];
    const page = await open("تنظیمات", {
      api: {
        "GET /api/launcher/devices": [{ ok: { devices: firstList } }, { ok: { devices: secondList } }],
        "DELETE /api/launcher/devices": { ok: { ok: true } },
      },
      script: {
        "plugin:dialog|message": [{ ok: false }, { ok: true }],
        repair_game_files: [{ ok: ["یک", "دو"] }, { ok: [] }],
        vault_stats: { ok: { bytes: 1536, pending_journals: 2 } },
        diagnostics: { ok: ["[error] deploy_failed — x", "[info] ok"] },
        diagnostics_clear: { err: "nope" },
        client_health: { ok: { version: "0.9.8", activeDeployments: 0, pendingJournals: 1, serverCooldownSeconds: 4, throttleRefusals: 2 } },
      },
    });
    await page.waitForSelector(".device-row >> nth=1");
    assert.equal(await page.locator(".device-row").count(), 2);
    assert.match(await page.textContent(".devices-all"), /\(1\)/);
    assert.match(await page.textContent(".storage-line"), /1\.5 کیلوبایت.*2 نشست ناتمام/);
    assert.match(await page.textContent(".health-grid"), /۴ ثانیه/);

    await page.click("text=پاک کردن حافظه");
    await settled(page);
    assert.equal((await callsOf(page, "clear_vault")).length, 0, "no: nothing is sent");
    await page.click(".device-remove");
    await page.waitForSelector(".device-row.current + .device-row >> text=Odd");
    assert.deepEqual((await apiOf(page, "DELETE")).map((c) => c.args.path), ["/api/launcher/devices?id=3"]);
    assert.equal(await page.locator(".device-remove").count(), 0, "an id that is not digits gets no button");
    assert.match(await page.textContent(".devices-all"), /\(1\)/);

    await page.click("text=ترمیم فایل\u200cهای بازی");
    await waitToast(page, "یک | دو");
    await page.click("text=ترمیم فایل\u200cهای بازی");
    await waitToast(page, "موردی برای ترمیم یافت نشد.");

    assert.match(await page.textContent(".log-box"), /deploy_failed/);
    await page.click("text=پاک کردن نمایش");
    await page.waitForFunction(() => document.querySelector(".log-box").textContent === "No events recorded.");
    assert.deepEqual(pageErrors(page), []);
  });
});

describe("server times", { concurrency: true }, () => {
  // 2025-12-06 at noon UTC, the 15th of Azar 1404, as seconds (the server's usual form), as
  // milliseconds and as a date text: every view draws the same day.
  const SECONDS = 1765022400;
  const DAY = "۱۵ آذر ۱۴۰۴";
  test("Unix seconds, milliseconds and date texts draw the same day in every view", async () => {
    const sub = { active: true, plan: "yearly", daysLeft: 20, expiresAt: SECONDS, freeGamesRemaining: 0, freeGamesClaimed: 1 };
    const page = await open(null, {
      api: {
        "GET /api/launcher/data": { ok: { subscription: sub } },
        "GET /api/launcher/release/info": { ok: { version: "0.9.8", releasedAt: SECONDS * 1000, sizeBytes: 0 } },
        "GET /api/launcher/news": { ok: { news: [
          { id: 1, title: "یک", created_at: SECONDS, is_read: true },
          { id: 2, title: "دو", created_at: String(SECONDS * 1000), is_read: true },
        ] } },
        "GET /api/launcher/notifications": { ok: { notifications: [
          { id: 1, title: "یک", body: "", created_at: "2025-12-06T12:00:00Z", is_read: true },
          { id: 2, title: "دو", body: "", created_at: String(SECONDS), is_read: true },
        ] } },
        "GET /api/launcher/subscription/perks": { ok: { hasSubscription: true, limit: 3, remaining: 0, subscription: { daysLeft: 20, expiresAt: SECONDS } } },
      },
    });
    await page.waitForSelector(".sub-box-meta");
    assert.equal((await page.textContent(".sub-box-meta")).trim(), `تا ${DAY}`);
    await page.waitForFunction((d) => document.querySelector(".info-rows").textContent.includes(d), DAY);
    await page.click(".sub-box-cta");
    await page.waitForSelector(".perk-meta");
    assert.match(await page.textContent(".perk-meta"), new RegExp(`تا ${DAY}`));
    await page.click(".perk-close");
    await openView(page, "اخبار لانچر");
    assert.deepEqual(await page.locator(".news-date").allTextContents(), [DAY, DAY]);
    await openView(page, "اعلان ها");
    assert.deepEqual(await page.locator(".notif-text time").allTextContents(), [DAY, DAY]);
    await page.click(".user-avatar");
    await page.waitForSelector(".profile-tab");
    assert.equal(await page.textContent(".pro-stat.sub .pro-stat-foot"), `اشتراک ویژه سالانه — تا ${DAY}`);
  });
});

describe("server replies of the wrong type", { concurrency: true }, () => {
  const PERKS_OPEN = { hasSubscription: true, limit: 3, remaining: 2, candidates: [{ id: 21, title: "یک" }] };

  // The answer put in place under `key`, then window.__views.<call>(...args) awaited: one step.
  const fetched = (key, call, ...args) => (p, reply) =>
    p.evaluate(
      async ([k, c, a, r]) => {
        window.__api[k] = { ok: r };
        const names = c.split(".");
        const owner = names.slice(0, -1).reduce((o, n) => o[n], window.__views);
        await owner[names.at(-1)](...a);
      },
      [key, call, args, reply],
    );

  // [reply, view, how the page gets it, how the generated reply is changed]
  const TABLE = [
    ["dashboard", null, (p, reply) => p.evaluate(async (r) => {
      window.__api["GET /api/launcher/data"] = { ok: r };
      await window.__views.loads.loadDashboard();
      window.__views.dashboard.openBannerEditor();
    }, reply), (r) => ({ ...r, appearance: { ...r.appearance, background: "#123", panel: "#456" } })],
    ["releaseInfo", null, fetched("GET /api/launcher/release/info", "dashboard.loadReleaseInfo")],
    ["news", "اخبار لانچر", fetched("GET /api/launcher/news", "loads.loadNews")],
    ["notifications", "اعلان ها", fetched("GET /api/launcher/notifications", "loads.loadNotifications")],
    ["store", "فروشگاه", fetched("GET /api/launcher/store", "store.search", "")],
    ["perks", null, (p, reply) => p.evaluate(async (r) => {
      window.__api["GET /api/launcher/subscription/perks"] = { ok: r };
      window.__views.perks.perks.set({ open: true, chosen: [], search: "", state: null });
      await window.__views.perks.loadPerks();
    }, reply)],
    ["perksClaimed", null, (p, reply) => p.evaluate(async ([r, state]) => {
      window.__api["POST /api/launcher/subscription/perks"] = { ok: r };
      window.__views.perks.perks.set({ open: true, state, chosen: [21], submitting: false });
      await window.__views.perks.submitPerks();
    }, [reply, PERKS_OPEN])],
    ["coinsConverted", "profile", async (p, reply) => {
      const sent = await p.evaluate((r) => {
        window.__api["POST /api/launcher/wallet/convert"] = { ok: r };
        const a = window.__views.account;
        a.conversion.set({ amount: "1" });
        a.convertCoins();
        window.__views.app.get().confirm.onConfirm();
        return window.__calls.filter((c) => c.args?.path === "/api/launcher/wallet/convert").length;
      }, reply);
      await p.waitForFunction(
        (n) =>
          document.querySelector(".error-screen") ||
          (window.__calls.filter((c) => c.args?.path === "/api/launcher/wallet/convert").length >= n && !window.__views.signIn.store.get().busy),
        sent,
      );
    }],
    ["bannerSaved", null, (p, reply) => p.evaluate(async (r) => {
      window.__api["POST /api/launcher/banner"] = { ok: r };
      window.__views.dashboard.openBannerEditor();
      await window.__views.dashboard.saveBanner();
    }, reply)],
    ["devices", "تنظیمات", fetched("GET /api/launcher/devices", "devices.loadDevices")],
    ["devicesRevoked", "تنظیمات", fetched("DELETE /api/launcher/devices?all=true", "devices.signOutOthers")],
    // signed out and in again: the user comes with the sign-in's answer
    ["user", "profile", async (p, reply) => {
      await p.evaluate(async (r) => {
        const w = window.__views;
        window.__script.auth_login = { ok: r };
        await w.account.signOut();
        w.signIn.store.set({ busy: false, email: "admin@kestova.test", password: "x" });
        await w.signIn.submit();
      }, reply);
      await p.waitForFunction(() => document.querySelector(".profile-tab, .lg-form, .error-screen"));
    }],
  ];
  for (const [name, view, feed, adjust] of TABLE) {
    test(`${name}: every field of the wrong type is drawn as absent`, async () => {
      const page = await open(view, { script: { "plugin:dialog|message": { ok: true } } });
      await assertWrongTypesDrawn(page, name, feed, adjust);
    });
  }
});
});
