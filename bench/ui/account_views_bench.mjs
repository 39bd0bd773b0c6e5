// Time to interactive of the store view with 200 results and of the news view with 50 HTML items,
// in chromium against the scripted bridge, and the page's script size after brotli.
//   node bench/ui/account_views_bench.mjs [--runs N]    (after the page is built into ui/dist)
// Time to interactive: from the sidebar click until the last card is drawn and two frames have
// passed (median and worst of N runs).
import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { dist } from "../../tests/ui/harness.mjs";
import { launch, openApp, startServer } from "../../tests/ui/views-harness.mjs";

const runs = Number(process.argv[process.argv.indexOf("--runs") + 1]) || 7;
const USER = { id: 7, fullname: "Bench", email: "bench@kestova.test", is_admin: 0 };

const store = Array.from({ length: 200 }, (_, i) => ({
  id: 1000 + i,
  title: i % 2 ? `بازی شماره ${i}, Game Number ${i}` : `Title ${i}, عنوان ${i}`,
  coverImage: "",
  price: 50000 + i * 1000,
  websiteDownloadOnly: i % 7 === 0,
  owned: i % 5 === 0,
}));
const html = (i) =>
  `<h3>بخش ${i}</h3><p>متن <b>پررنگ</b> و <em>کج</em> با <a href="https://kestova.invalid/blog/${i}">پیوند</a>.</p>` +
  `<ul><li>یک</li><li>دو</li><li>سه</li></ul><img src="https://kestova.invalid/i/${i}.png" onerror="x()">` +
  `<script>alert(${i})</script><iframe src="https://evil.invalid"></iframe><p>${"واژه ".repeat(60)}</p>`;
const news = Array.from({ length: 50 }, (_, i) => ({
  id: i + 1, title: `خبر ${i}`, version: "1.0", category_name: "انتشار", description: html(i), created_at: "2026-12-01T10:00:00Z", is_read: i > 3,
}));

const { server, url } = await startServer();
const browser = await launch();

async function timeView(label, selector, count) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const page = await openApp(browser, url, {
      script: { auth_restore: { ok: USER } },
      api: {
        "GET /api/launcher/data": { ok: {} },
        "GET /api/launcher/store?limit=60": { ok: { games: store } },
        "GET /api/launcher/news": { ok: { news } },
      },
    });
    await page.waitForSelector(".sidebar");
    await page.waitForFunction(() => window.__calls.some((c) => c.args?.path === "/api/launcher/news"));
    await page.waitForTimeout(300);
    const ms = await page.evaluate(
      ([label, selector, count]) =>
        new Promise((resolve) => {
          const start = performance.now();
          document.querySelector(`.menu-item[aria-label="${label}"]`).click();
          (function poll() {
            if (document.querySelectorAll(selector).length >= count) {
              requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
            } else requestAnimationFrame(poll);
          })();
        }),
      [label, selector, count],
    );
    times.push(ms);
    await page.context().close();
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], worst: times.at(-1) };
}

// The view swap waits 300 ms for the leaving view; that wait is part of the figures.
const storeTime = await timeView("فروشگاه", ".game-card", 200);
const newsTime = await timeView("اخبار لانچر", ".news-item", 50);
await browser.close();
server.close();

const assets = join(dist, "assets");
let raw = 0;
let compressed = 0;
const pieces = [];
for (const name of await readdir(assets)) {
  if (!name.endsWith(".js")) continue;
  const bytes = await readFile(join(assets, name));
  const br = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  raw += bytes.length;
  compressed += br;
  pieces.push(`${name} ${br}`);
}
const fmt = (t) => `median ${t.median.toFixed(0)} ms, worst ${t.worst.toFixed(0)} ms`;
console.log(`store view, 200 results: ${fmt(storeTime)} (${runs} runs)`);
console.log(`news view, 50 HTML items: ${fmt(newsTime)} (${runs} runs)`);
console.log(`page script: ${raw} bytes, ${compressed} bytes after brotli (all pieces, sanitiser included)`);
for (const p of pieces.sort()) console.log(`  ${p}`);
