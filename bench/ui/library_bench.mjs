// The library view's time to interactive with 200 games, and the page's script sizes after
// brotli: the start script and each piece loaded on first use.
//
//   node bench/ui/library_bench.mjs [--runs N]      (after the page is built into ui/dist)
//
// Time to interactive: from the page's navigation start until a click on the last card of the
// library has opened its game (the page's own clock), with a scripted bridge in chromium.
import "../../tests/ui/views-page.mjs";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { launch, openApp, startServer } from "../../tests/ui/views-harness.mjs";

const runs = Number(process.argv[process.argv.indexOf("--runs") + 1]) || 5;
const games = Array.from({ length: 200 }, (_, i) => ({
  id: i + 1,
  title: `بازی شماره ${i + 1}, Game ${i + 1}`,
  install: { status: i % 3 ? "ready" : "pending" },
  playtimeSeconds: i * 97,
  subscriptionPerk: i % 7 === 0,
}));

const { server, url } = await startServer();
const browser = await launch();
const times = [];
for (let r = 0; r < runs; r++) {
  const page = await openApp(browser, url, {
    storage: {},
    api: { "GET /api/launcher/games": { ok: { games } } },
  });
  await page.waitForSelector(".menu-item[aria-label='بازی های من']");
  await page.click(".menu-item[aria-label='بازی های من']");
  await page.waitForSelector('.lib-card[data-game="200"]');
  await page.click('.lib-card[data-game="200"]');
  const ms = await page.evaluate(async () => {
    while (window.__views.app.get().gamePageId !== 200) await new Promise((r) => setTimeout(r, 1));
    return performance.now();
  });
  times.push(ms);
  await page.context().close();
}
await browser.close();
server.close();
times.sort((a, b) => a - b);
console.log(`library with 200 games, page load to a card click answering (${runs} runs, includes the 0.3 s view change):`);
console.log(`  median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, best ${times[0].toFixed(0)} ms, worst ${times.at(-1).toFixed(0)} ms`);

// Sizes of the release page as built into ui/dist (or KESTOVA_UI_BENCH_DIST).
const dist = process.env.KESTOVA_UI_BENCH_DIST || new URL("../../ui/dist", import.meta.url).pathname;
const assets = join(dist, "assets");
const br = (file) => brotliCompressSync(readFileSync(join(assets, file)), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const scripts = readdirSync(assets).filter((f) => f.endsWith(".js"));
const index = readFileSync(join(dist, "index.html"), "utf8");
const start = scripts.find((f) => index.includes(f));
// the start script with the shared pieces it imports statically
const imported = new Set([start]);
for (const f of imported) {
  for (const m of readFileSync(join(assets, f), "utf8").matchAll(/(?:from|import)"\/assets\/([\w-]+\.js)"/g)) imported.add(m[1]);
}
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
console.log("page script after brotli:");
console.log(`  start: ${kb([...imported].reduce((t, f) => t + br(f), 0))} (${imported.size} files)`);
for (const f of scripts.filter((f) => !imported.has(f)).sort()) console.log(`  first use ${f.replace(/-[A-Z0-9]+\.js$/, "")}: ${kb(br(f))}`);
