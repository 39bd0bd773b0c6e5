// Big lists against small ones, in chromium with the scripted bridge: the library and the install
// view with 500 games, the news with 200 items, each beside the same view with 3; then the
// 500-game library scrolled to its end.
//
//   node bench/ui/big_lists_bench.mjs [--runs N]      (median of N, 5 unless given)
//
// Load: from the page's navigation start until the view, opened from the sidebar as soon as the
// sidebar is drawn, shows its first item in a painted frame (includes the 0.3 s view change).
// Open: from the click on the sidebar entry to that frame. Scrolling: frames per second while the
// library's scroll box moves 60 px a frame from top to end. Longest task: the longest main-thread
// task seen in the runs (load, open and scroll), of the big lists and of the small ones. Covers are PNG files served by the page's server.
// Bars: each big list at most 1.3x its small one's load time, scrolling at 50 frames/s or more,
// no task over 200 ms.
import "../../tests/ui/views-page.mjs";
import { mkdirSync, writeFileSync } from "node:fs";
import { availableParallelism, loadavg } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { launch, openApp, startServer } from "../../tests/ui/views-harness.mjs";

const runs = Number(process.argv[process.argv.indexOf("--runs") + 1]) || 5;

// A 300 x 400 cover of its own colours for each game, so no two decode alike.
function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])));
  return Buffer.concat([head, data, crc]);
}
function cover(seed, w = 300, h = 400) {
  const rows = Buffer.alloc((w * 3 + 1) * h);
  let noise = seed * 2654435761;
  for (let y = 0; y < h; y++) {
    const row = y * (w * 3 + 1);
    for (let x = 0; x < w; x++) {
      noise = (noise * 1103515245 + 12345) >>> 0;
      const n = (noise >>> 24) & 15;
      rows[row + 1 + x * 3] = (seed * 37 + y / 2 + n) & 255;
      rows[row + 2 + x * 3] = (seed * 91 + x / 2 + n) & 255;
      rows[row + 3 + x * 3] = (seed * 13 + (x + y) / 4 + n) & 255;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}
const coversDir = join(process.env.KESTOVA_UI_DIST, "covers");
mkdirSync(coversDir, { recursive: true });
for (let i = 1; i <= 500; i++) writeFileSync(join(coversDir, `${i}.png`), cover(i));

const { server, url } = await startServer();
const games = (n) =>
  Array.from({ length: n }, (_, k) => ({
    id: k + 1,
    title: `بازی شماره ${k + 1}, Game ${k + 1}`,
    coverImage: `${url}covers/${k + 1}.png`,
    install: { status: k % 3 ? "ready" : "pending" },
    websiteDownloadOnly: k % 11 === 5,
    playtimeSeconds: k * 97,
    subscriptionPerk: k % 7 === 0,
  }));
const news = (n) =>
  Array.from({ length: n }, (_, k) => ({
    id: k + 1,
    title: `خبر شماره ${k + 1}`,
    description: `<p>فارسی‌ساز تازه برای <b>بازی ${k + 1}</b> منتشر شد.</p><ul><li>ترجمهٔ کامل</li><li>قلم تازه</li></ul><p><a href="https://kestova.invalid/n/${k}">بیشتر</a></p>`,
    cover_image: `${url}covers/${(k % 500) + 1}.png`,
    category_name: "انتشار",
    version: `1.${k}`,
    is_read: k % 4 !== 0,
    created_at: 1765000000 + k * 3600,
  }));

const VIEWS = [
  { name: "library", label: "بازی های من", item: ".lib-card[data-game]", big: 500, api: (n) => ({ "GET /api/launcher/games": { ok: { games: games(n) } } }) },
  { name: "install view", label: "نصب فارسی ساز", item: ".inst-card", big: 500, api: (n) => ({ "GET /api/launcher/games": { ok: { games: games(n) } } }) },
  { name: "news", label: "اخبار لانچر", item: ".news-item", big: 200, api: (n) => ({ "GET /api/launcher/news": { ok: { news: news(n) } } }) },
];

function watchTasks() {
  window.__longest = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
  }).observe({ type: "longtask", buffered: true });
}

const browser = await launch();
// the longest task of the runs with 3 items and of those with the big lists
const longest = { small: 0, big: 0 };

// One run: load and open times of `view` with `n` items; `scroll` also scrolls it to the end.
async function measure(view, n, scroll = false) {
  const page = await openApp(browser, url, { api: view.api(n), viewport: { width: 1280, height: 800 } });
  // buffered: the tasks since navigation count too
  await page.evaluate(watchTasks);
  await page.waitForSelector(`.menu-item[aria-label="${view.label}"]`);
  const t = await page.evaluate(
    ({ label, item }) =>
      new Promise((resolve) => {
        const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
        const opened = performance.now();
        document.querySelector(`.menu-item[aria-label="${label}"]`).click();
        const look = async () => {
          if (!document.querySelector(`.view-anim.is-entering ${item}`)) return requestAnimationFrame(look);
          await frame();
          const at = performance.now();
          resolve({ load: at, open: at - opened });
        };
        look();
      }),
    { label: view.label, item: view.item },
  );
  let fps = null;
  if (scroll) {
    fps = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const box = document.querySelector(".main-content");
          let frames = 0;
          const start = performance.now();
          const step = () => {
            frames++;
            if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) return resolve((frames / (performance.now() - start)) * 1000);
            box.scrollTop += 60;
            requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        }),
    );
  }
  const size = n === 3 ? "small" : "big";
  longest[size] = Math.max(longest[size], await page.evaluate(() => window.__longest));
  await page.context().close();
  return { ...t, fps };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rows = [];
let fps = [];
// frames and tasks are wall-clock figures: a machine busy with other work lowers them
const machineLoad = [loadavg()[0]];
for (const view of VIEWS) {
  const small = [];
  const big = [];
  for (let r = 0; r < runs; r++) {
    small.push(await measure(view, 3));
    const b = await measure(view, view.big, view.name === "library");
    big.push(b);
    if (b.fps !== null) fps.push(b.fps);
  }
  const ms = (xs, k) => median(xs.map((x) => x[k]));
  rows.push({ view, small: { load: ms(small, "load"), open: ms(small, "open") }, big: { load: ms(big, "load"), open: ms(big, "open") } });
}
machineLoad.push(loadavg()[0]);
await browser.close();
server.close();

const pad = (s, n) => String(s).padEnd(n);
const num = (x) => x.toFixed(0).padStart(6);
console.log(`big lists against 3 items, chromium, median of ${runs} (bars: load ratio <= 1.3, scrolling >= 50 frames/s, longest task <= 200 ms)`);
console.log(`machine: ${availableParallelism()} cores, load average ${machineLoad[0].toFixed(1)} at the start, ${machineLoad[1].toFixed(1)} at the end`);
console.log(`${pad("view", 24)}${pad("load 3", 10)}${pad("load big", 10)}${pad("ratio", 8)}${pad("open 3", 10)}${pad("open big", 10)}ratio`);
for (const { view, small, big } of rows) {
  console.log(
    `${pad(`${view.name} (${view.big})`, 24)}${pad(num(small.load) + " ms", 10)}${pad(num(big.load) + " ms", 10)}${pad((big.load / small.load).toFixed(2) + "x", 8)}` +
      `${pad(num(small.open) + " ms", 10)}${pad(num(big.open) + " ms", 10)}${(big.open / small.open).toFixed(2)}x`,
  );
}
console.log(`scrolling the 500-game library: ${median(fps).toFixed(1)} frames/s (median; worst ${Math.min(...fps).toFixed(1)})`);
console.log(`longest task: ${longest.big.toFixed(0)} ms with the big lists (${longest.small.toFixed(0)} ms with 3 items)`);
