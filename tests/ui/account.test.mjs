import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { calls, launch, openPage } from "./harness.mjs";
import { buildMounted, SITE } from "./account/harness.mjs";

const USER = { id: 7, fullname: "مدیر کستووا", email: "admin@kestova.test", is_admin: 1, wallet_balance: 250000, k_coins: 12.7, points: 40 };
const script = (api = {}, over = {}) => ({
  auth_restore: { ok: USER },
  "plugin:app|version": { ok: "0.9.8" },
  "plugin:notification|is_permission_granted": { ok: true },
  __api: { "GET /api/launcher/data": { ok: {} }, ...api },
  ...over,
});

let browser, mounted;
before(async () => {
  mounted = await buildMounted();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await mounted?.close();
});

async function open(view, api, over, opts) {
  const page = await openPage(browser, mounted.url(view), script(api, over), opts);
  await page.waitForSelector(".main-content");
  return page;
}
// Frozen time from the first script on: the page is opened, the clock installed, then reloaded.
async function openFrozen(view, api, over, opts) {
  const page = await openPage(browser, mounted.url(view), script(api, over), opts);
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await page.reload();
  await page.waitForSelector(".main-content");
  return page;
}
const apiCalls = async (page, prefix = "") =>
  (await calls(page)).filter((c) => c.cmd === "api_call" && `${c.args.method} ${c.args.path}`.startsWith(prefix));
const cmdCalls = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
const toast = (page) => page.evaluate(() => document.querySelector(".toast")?.textContent ?? null);
const settle = (page) => page.waitForTimeout(150);


describe("home", () => {
  test("unread notices: one toast each, their timers clear whatever toast shows", async () => {
    const page = await openFrozen("home", {
      "GET /api/launcher/data": [
        { ok: { unreadNotifications: 2 } },
        { ok: { unreadNotifications: 2, hasUnreadAppNews: true } },
        { ok: { unreadNotifications: 2, hasUnreadAppNews: true } },
      ],
      "GET /api/launcher/notifications": { ok: { notifications: [] } },
      "GET /api/launcher/news": { ok: { news: [] } },
    });
    await page.waitForSelector(".toast");
    assert.match(await toast(page), /پیام جدید!/);
    assert.equal((await apiCalls(page, "GET /api/launcher/notifications")).length, 2, "loaded at sign-in and again");
    await page.clock.runFor(3000);
    await page.evaluate(() => window.__reloadDashboard());
    await page.waitForFunction(() => document.querySelector(".toast")?.textContent.includes("خبر جدید!"));
    await page.clock.runFor(5100);
    assert.equal(await toast(page), null, "the first timer cleared the later toast");
    await page.evaluate(() => window.__reloadDashboard());
    await settle(page);
    assert.equal(await toast(page), null, "news flag true twice: one toast");
    assert.equal((await apiCalls(page, "GET /api/launcher/news")).length, 2);
    assert.deepEqual(page.errors, []);
  });

  test("appearance colours, the transparent shade and the stored colours", async () => {
    const page = await open("home", {
      "GET /api/launcher/data": { ok: { appearance: { background: " #abc ", panel: "zz", banner: { scrim: 0 } }, bannerUrl: null } },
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

  test("scrim 92 and spread 62 over the server's banner; release info asked once", async () => {
    const page = await open("home", {
      "GET /api/launcher/data": { ok: { appearance: {}, bannerUrl: 'uploads/b").png' } },
      "GET /api/launcher/release/info": { ok: { version: "1.0.0", releasedAt: "2026-11-01T10:00:00Z", sizeBytes: 1536 } },
    });
    await page.waitForSelector(".info-update-note");
    const bg = await page.evaluate(() => document.querySelector(".hero-banner").getAttribute("style"));
    assert.ok(bg.includes("linear-gradient(to left, rgba(9, 10, 13, 0.92) 0%, rgba(9, 10, 13, 0.66) 28%, rgba(9, 10, 13, 0) 62%)"), bg);
    assert.ok(bg.includes(`url("${SITE}/api/media/uploads/b\\").png")`), bg);
    const release = await apiCalls(page, "GET /api/launcher/release/info");
    assert.deepEqual(release.map((c) => c.args.path), ["/api/launcher/release/info?platform=windows&arch=x86_64"]);
    assert.match(await page.textContent(".info-rows"), /1\.5 کیلوبایت/);
    assert.equal(await page.textContent(".info-update-note"), "نسخه 1.0.0 منتشر شده است.");
  });

  test("a new library revision reloads the games once; the first is only remembered", async () => {
    const page = await open("home", {
      "GET /api/launcher/data": [{ ok: { libraryRevision: "r1" } }, { ok: { libraryRevision: "r2" } }, { ok: { libraryRevision: "r2" } }],
      "GET /api/launcher/games": { ok: { games: [] } },
    });
    await settle(page);
    assert.equal(await toast(page), null);
    await page.evaluate(() => window.__reloadDashboard());
    await page.waitForSelector(".toast");
    assert.match(await toast(page), /کتابخانه بروزرسانی شد/);
    await page.evaluate(() => window.__reloadDashboard());
    await settle(page);
    assert.equal((await apiCalls(page, "GET /api/launcher/games")).length, 2, "sign-in load and one reload");
  });

  test("banner save: the body's shape, a failing reply keeps the editor open, a reply without the banner fails", async () => {
    const saved = { title: "T", highlight: "", description: "", buttonLabel: "", showText: true, scrim: 50, scrimSpread: 40 };
    const page = await open("home", {
      "GET /api/launcher/data": { ok: { appearance: { background: "#101010" }, bannerUrl: "https://x.test/a.png" } },
      "POST /api/launcher/banner": [{ err: "ذخیره ممکن نشد" }, { ok: { ok: true } }, { ok: { appearance: { banner: saved }, bannerUrl: "" } }],
    });
    await page.click(".hero-admin-btn");
    await page.fill(".banner-editor input[type=text] >> nth=1", "خط تازه");
    await page.click("text=ذخیره بنر");
    await page.waitForSelector(".toast");
    assert.match(await toast(page), /خطا.*ذخیره ممکن نشد/);
    assert.ok(await page.isVisible(".banner-editor"), "stays open");
    await page.click("text=ذخیره بنر");
    await page.waitForFunction(() => document.querySelector(".toast")?.textContent.includes("پاسخ نامعتبر از سرور دریافت شد."));
    assert.ok(await page.isVisible(".banner-editor"));
    await page.click("text=ذخیره بنر");
    await page.waitForSelector(".banner-editor", { state: "detached" });
    const posts = await apiCalls(page, "POST /api/launcher/banner");
    assert.deepEqual(posts[0].args.body, {
      bannerUrl: "https://x.test/a.png",
      appearance: {
        background: "#101010", panel: "#252830",
        banner: { title: "خط تازه", highlight: "ساده، سریع و مطمئن", description: "فارسی ساز بازی های محبوب خود را\nبا یک کلیک نصب و تجربه کنید.", buttonLabel: "بازی\u200cهای من", showText: true, scrim: 92, scrimSpread: 62 },
      },
    });
    assert.match(await toast(page), /بنر لانچر به\u200cروز شد/);
    assert.equal(await page.textContent(".hero-content h1"), "T");
    assert.equal(await page.locator(".hero-cta").count(), 0, "an empty button label draws no button");
    assert.ok(!(await page.getAttribute(".hero-banner", "style")).includes("url("), "the empty address drops the image");
  });
});


// Under the frozen clock the page's effects wait for frames, so time is moved on in steps.
async function advanceUntil(page, check) {
  for (let i = 0; i < 100; i++) {
    if (await page.evaluate(check)) return;
    await page.clock.runFor(16);
  }
  throw new Error("condition never held: " + check);
}

describe("store", () => {
  const GAMES = [
    { id: 11, title: "سایه‌های شمال, Northern Shadows", price: 120000, owned: false },
    { id: 12, title: "Iron Road, جاده آهنی", websiteDownloadOnly: true, owned: true },
  ];

  test("fast typing sends one search 250 ms after the last key; an older late answer is dropped", async () => {
    const page = await openFrozen("store", {
      "GET /api/launcher/store?limit=60": { ok: { games: GAMES } },
      "GET /api/launcher/store?limit=60&q=a": { ok: { games: [{ id: 99, title: "late" }] }, delayMs: 2000 },
      "GET /api/launcher/store?limit=60&q=ab": { ok: { games: [GAMES[0]] } },
    });
    await advanceUntil(page, () => document.querySelectorAll(".game-card").length === 2);
    assert.equal(await page.locator(".game-card").count(), 2);
    assert.equal(await page.textContent(".game-card .game-status"), "۱۲۰٬۰۰۰ تومان");
    await page.type(".store-search-input", "a");
    await advanceUntil(page, () => window.__calls.some((c) => c.args?.path?.endsWith("q=a")));
    await page.type(".store-search-input", "b");
    const keyAt = await page.evaluate(() => Date.now());
    await page.clock.runFor(200);
    assert.equal((await apiCalls(page, "GET /api/launcher/store?limit=60&q=ab")).length, 0, "not before 250 ms");
    await advanceUntil(page, () => document.querySelectorAll(".game-card").length === 1);
    const sentAt = (await apiCalls(page, "GET /api/launcher/store?limit=60&q=ab"))[0].at - keyAt;
    assert.ok(sentAt >= 250 && sentAt < 300, `sent ${sentAt} ms after the key`);
    await page.clock.runFor(2500);
    await settle(page);
    assert.deepEqual(await page.locator(".game-title-fa").allTextContents(), ["سایه‌های شمالNorthern Shadows"]);
    const paths = (await apiCalls(page, "GET /api/launcher/store")).map((c) => c.args.path);
    assert.deepEqual(paths, ["/api/launcher/store?limit=60", "/api/launcher/store?limit=60&q=a", "/api/launcher/store?limit=60&q=ab"]);
    assert.match(await page.textContent(".sec-head-stats"), /۱ نتیجه/);
    await page.click(".store-search-clear");
    await advanceUntil(page, () => document.querySelectorAll(".game-card").length === 2);
    assert.equal((await apiCalls(page, "GET /api/launcher/store")).at(-1).args.path, "/api/launcher/store?limit=60", "cleared: at once");
    assert.deepEqual(page.errors, []);
  });

  test("a Persian query goes out as typed; query-string characters become blanks; cards open the site", async () => {
    const page = await open("store", {
      "GET /api/launcher/store?limit=60": { ok: { games: GAMES } },
      "GET /api/launcher/store?limit=60&q=جاده": { ok: { games: [GAMES[1]] } },
    });
    await page.waitForSelector(".game-card");
    await page.click(".game-card >> nth=0 >> .game-cart-btn");
    await page.fill(".store-search-input", "  جاده ");
    await page.waitForFunction(() => document.querySelectorAll(".game-card").length === 1);
    assert.match(await page.textContent(".game-status"), /دانلود از وب\u200cسایت/);
    assert.equal(await page.textContent(".game-cart-btn"), "مشاهده در سایت");
    await page.fill(".store-search-input", "a&b#c+d=e%f\\g");
    await page.waitForFunction(() => document.querySelector(".empty-text")?.textContent.includes("پیدا نشد"));
    const last = (await apiCalls(page, "GET /api/launcher/store")).at(-1).args.path;
    assert.equal(last, "/api/launcher/store?limit=60&q=a b c d e f g");
    const persian = (await apiCalls(page, "GET /api/launcher/store")).find((c) => c.args.path.includes("جاده"));
    assert.equal(persian.args.path, "/api/launcher/store?limit=60&q=جاده");
    const opened = await cmdCalls(page, "plugin:opener|open_url");
    assert.deepEqual(opened.map((c) => c.args.url), [`${SITE}/game/11`]);
    assert.equal(await page.textContent(".empty-text"), "بازی\u200cای با نام «a&b#c+d=e%f\\g» پیدا نشد.");
  });
});

const HOSTILE = `<p>Hello <b>bold</b> <a href="https://kestova.test/post">read</a> <a href="javascript:alert(1)">bad</a>
  <img src="https://kestova.test/i.png" onerror="window.__pwned=1"><script>window.__pwned=2</script>
  <iframe src="https://evil.test"></iframe><form action="https://evil.test"><input name="x"></form>
  <a href="  JaVaScRiPt:alert(2)">bad2</a><svg onload="window.__pwned=3"></svg><h2 onclick="window.__pwned=4">Title</h2></p>`;

describe("news", () => {
  test("hostile HTML: no script, handler, frame, form or javascript: link; links go to the opener", async () => {
    const page = await open("news", {
      "GET /api/launcher/news": { ok: { news: [{ id: 1, title: "خبر", description: HOSTILE, is_read: true, version: "1.2", category_name: "انتشار" }] } },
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
    await page.click(".news-desc a >> text=bad");
    await settle(page);
    assert.equal(page.url(), before);
    assert.deepEqual((await cmdCalls(page, "plugin:opener|open_url")).map((c) => c.args.url), ["https://kestova.test/post"]);
    assert.deepEqual(page.errors, []);
  });

  test("an unread click posts its id and the dot goes; a failed post leaves it unread", async () => {
    const page = await open("news", {
      "GET /api/launcher/data": { ok: { hasUnreadAppNews: true } },
      "GET /api/launcher/news": { ok: { news: [{ id: 5, title: "a", is_read: false }, { id: 6, title: "b", is_read: false }] } },
      "POST /api/launcher/news": [{ err: "down" }, { ok: { ok: true } }],
    });
    await page.waitForSelector(".dot-badge", { state: "attached" });
    await page.click(".news-item >> nth=0");
    await settle(page);
    assert.equal(await page.locator(".news-item.unread").count(), 2, "failed post: still unread");
    assert.equal(await page.locator(".dot-badge").count(), 1);
    await page.click(".news-item >> nth=0");
    await page.waitForSelector(".dot-badge", { state: "detached" });
    assert.equal(await page.locator(".news-item.unread").count(), 1);
    assert.deepEqual((await apiCalls(page, "POST /api/launcher/news")).map((c) => c.args.body), [{ newsId: 5 }, { newsId: 5 }]);
    assert.match(await page.textContent(".sec-head-stats"), /۱ خبر خوانده\u200cنشده/);
  });
});

describe("notifications", () => {
  test("kinds by first match inside words; reading the last unread removes the badge at once", async () => {
    const list = [
      { id: 1, type: "wallet", title: "coin update", is_read: false },
      { id: 2, type: "", title: "Repayment done", is_read: true },
      { id: 3, type: "note", title: "display", is_read: true },
      { id: 4, type: "SECURITY", title: "ورود", is_read: true },
    ];
    const page = await open("notifications", {
      "GET /api/launcher/data": { ok: { unreadNotifications: 1 } },
      "GET /api/launcher/notifications": { ok: { notifications: list } },
      "POST /api/launcher/notifications": { ok: { ok: true } },
    });
    await page.waitForSelector(".notif-item >> nth=3");
    const tones = await page.$$eval(".notif-item", (els) => els.map((e) => e.style.getPropertyValue("--notif-tone")));
    assert.deepEqual(tones, ["#22c55e", "#22c55e", "var(--primary)", "#f472b6"]);
    assert.ok(await page.isVisible(".badge"));
    await page.click(".notif-item.unread");
    await page.waitForSelector(".badge", { state: "detached" });
    assert.deepEqual((await apiCalls(page, "POST /api/launcher/notifications")).map((c) => c.args.body), [{ notificationId: 1 }]);
    assert.equal(await page.locator(".notif-new").count(), 0);
  });
});

describe("smoke", () => {
  test("each view mounts without errors", async () => {
    for (const v of ["home", "store", "news", "notifications", "profile", "settings"]) {
      const page = await open(v);
      await settle(page);
      assert.deepEqual(page.errors, [], v);
      await page.context().close();
    }
  });
});
