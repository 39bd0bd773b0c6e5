// Game page timings in chromium against the scripted bridge, and the brotli size of each piece of
// script the page loads on first use.
//   node bench/ui/game_page_bench.mjs [--runs N]
// Prints: library card click → statistics drawn, statistics drawn → first trailer frame (median of N), and
// the pieces' sizes.
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import "../../tests/ui/views-page.mjs";
import { launch, startServer } from "../../tests/ui/harness.mjs";
import { openApp } from "../../tests/ui/views-harness.mjs";
import { root } from "../../tests/ui/views-game/serve.mjs";

const runs = Number(process.argv[process.argv.indexOf("--runs") + 1]) || 5;
const trailer = [...(await readFile(join(root, "tests/fixtures/game-page/media/trailer.webm")))];
const GAME = { id: 101, title: "جزیره خاموش, Silent Island", install: { status: "ready" }, orderNumber: 1 };
const STATS = {
  game: { title: GAME.title, trailerUrl: "https://media.kestova.invalid/media/trailer.webm", translationPercent: 92, fileSize: "48 MB" },
  you: { seconds: 3600, sessions: 2, rank: 3, lastPlayedAt: null },
  leaderboard: { players: 5, top: [{ rank: 1, name: "سارا", seconds: 86400 }] },
};

// The signed-in page as the window shows it: the library view, then a click on a card.
const app = await startServer();
const browser = await launch();
const drawn = [];
const framed = [];
for (let i = 0; i < runs; i++) {
  const page = await openApp(browser, app.url, {
    script: { game_video: { bytes: trailer } },
    api: { "GET /api/launcher/games": { ok: { games: [GAME] } }, "GET /api/launcher/playtime": { ok: STATS } },
  });
  await page.click('.menu-item[aria-label="بازی های من"]');
  await page.waitForSelector(`.lib-card[data-game="${GAME.id}"]`);
  const t = await page.evaluate(
    (id) =>
      new Promise((resolve) => {
        let stats = 0;
        const watch = new MutationObserver(() => {
          if (!stats && document.querySelector(".gp-stats")) stats = performance.now();
          const v = document.querySelector(".gp-slide video.sv-video");
          if (v && !v.dataset.watched) {
            v.dataset.watched = "1";
            v.muted = true;
            v.play().catch(() => {});
            v.requestVideoFrameCallback(() => {
              watch.disconnect();
              resolve({ stats: stats - start, frame: performance.now() - stats });
            });
          }
        });
        watch.observe(document.body, { childList: true, subtree: true });
        const start = performance.now();
        document.querySelector(`.lib-card[data-game="${id}"]`).click();
      }),
    GAME.id,
  );
  drawn.push(t.stats);
  framed.push(t.frame);
  await page.context().close();
}
await browser.close();
app.server.close();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`game page, library card click to statistics drawn: ${median(drawn).toFixed(1)} ms (median of ${runs}, each in a fresh page that fetches its script on opening)`);
console.log(`game page, statistics drawn to first trailer frame: ${median(framed).toFixed(1)} ms (median of ${runs})`);

// The page as it ships: each first-use piece with the chunks only it brings.
const esbuild = createRequire(join(root, "ui/package.json"))("esbuild");
const out = await mkdtemp(join(tmpdir(), "kestova-bench-ui-"));
const result = await esbuild.build({
  entryPoints: { main: join(root, "ui/src/main.tsx") }, bundle: true, splitting: true, format: "esm", minify: true,
  outdir: out, entryNames: "[name]-[hash]", chunkNames: "[name]-[hash]", jsx: "automatic", jsxImportSource: "preact",
  loader: { ".woff": "file", ".woff2": "file", ".png": "file", ".svg": "file", ".lazy.css": "text" }, metafile: true, write: true,
  define: { __SITE_URL__: '"https://kestova.invalid"', __PAGE_VERSION__: '"0.9.8"' }, external: ["/logo.png", "/space-bg.png", "/favicon.svg"],
  logLevel: "error",
});
const outputs = result.metafile.outputs;
const statics = (file, seen = new Set()) => {
  if (seen.has(file)) return seen;
  seen.add(file);
  for (const imp of outputs[file].imports) if (imp.kind === "import-statement" && outputs[imp.path]) statics(imp.path, seen);
  return seen;
};
const mainFile = Object.keys(outputs).find((f) => outputs[f].entryPoint?.endsWith("main.tsx"));
const always = statics(mainFile);
const brotli = async (files) => {
  let raw = 0, packed = 0;
  for (const f of files) {
    const bytes = await readFile(f);
    raw += bytes.length;
    packed += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  return { raw, packed };
};
const main = await brotli([...always].filter((f) => f.endsWith(".js")));
console.log(`start script: ${main.packed} bytes brotli (${main.raw} raw)`);
for (const [label, entry] of [
  ["main app", "layout/main-app.ts"],
  ["game page", "views/game/slot.tsx"],
  ["game page body", "views/game/GameScreen.tsx"],
  ["hero screen", "views/hero/slot.tsx"],
  ["hero screen body", "views/hero/HeroScreen.tsx"],
  ["update notice", "update/slot.tsx"],
]) {
  const file = Object.keys(outputs).find((f) => outputs[f].entryPoint?.endsWith(entry));
  if (!file) continue;
  const own = [...statics(file)].filter((f) => !always.has(f));
  const size = await brotli(own);
  console.log(`${label} (${relative(out, file)} and ${own.length - 1} chunk(s)): ${size.packed} bytes brotli (${size.raw} raw)`);
}
await rm(out, { recursive: true, force: true });
