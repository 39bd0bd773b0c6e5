// Builds the page into dist/: index.html, the scripts, the style sheet and fonts under assets/,
// and the files of public/. With --serve, serves the page on 127.0.0.1:1420 for development.
import * as esbuild from "esbuild";
import { cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const out = process.env.KESTOVA_UI_OUT || join(here, "dist");
const serve = process.argv.includes("--serve");
const siteUrl = process.env.KESTOVA_SITE_URL || "https://kestova.invalid";
const telegramUrl = process.env.KESTOVA_TELEGRAM_URL || "https://t.me/kestova";
const version = JSON.parse(readFileSync(join(here, "package.json"), "utf8")).version;

// A piece loaded on first use imports its `*.lazy.css` as text and injects it itself, so those
// styles travel with its script instead of joining the start sheet; minified like the sheet.
const lazyCss = {
  name: "lazy-css",
  setup(build) {
    const { minify, target } = build.initialOptions;
    build.onLoad({ filter: /\.lazy\.css$/ }, async ({ path }) => {
      const { code } = await esbuild.transform(readFileSync(path, "utf8"), { loader: "css", minify, target, sourcefile: path });
      return { contents: code, loader: "text" };
    });
  },
};

// The font package's one-subset sheets leave out the unicode-range its all-subsets sheet
// ("700.css") gives each subset. A face without one is tried, and fetched, for every character,
// so Persian text would wait for the Latin and Vietnamese faces to load before its own.
const fontSubsetRanges = {
  name: "font-subset-ranges",
  setup(build) {
    build.onLoad({ filter: /[\\/]@fontsource[\\/][^\\/]+[\\/][a-z-]+-\d+\.css$/ }, ({ path }) => {
      const [, subset, weight] = /([a-z-]+)-(\d+)\.css$/.exec(path);
      const all = readFileSync(join(dirname(path), `${weight}.css`), "utf8");
      const face = all.split("@font-face").find((f) => f.includes(`-${subset}-${weight}-normal.woff2`));
      const range = face && /unicode-range:[^;]*;/.exec(face);
      if (!range) throw new Error(`no unicode-range for ${subset} ${weight} in the font package`);
      return { contents: readFileSync(path, "utf8").replace(/\}\s*$/, `  ${range[0]}\n}\n`), loader: "css" };
    });
  },
};

const options = {
  // page tests may build the page around an entry of their own that imports this one
  entryPoints: { main: process.env.KESTOVA_UI_ENTRY || join(here, "src/main.tsx") },
  bundle: true,
  splitting: true,
  format: "esm",
  target: ["es2020", "safari15"],
  outdir: join(out, "assets"),
  entryNames: "[name]-[hash]",
  chunkNames: "[name]-[hash]",
  assetNames: "[name]-[hash]",
  publicPath: "/assets",
  loader: { ".woff": "file", ".woff2": "file", ".png": "file", ".svg": "file" },
  jsx: "automatic",
  jsxImportSource: "preact",
  minify: !serve,
  metafile: true,
  legalComments: "none",
  external: ["/logo.png", "/space-bg.png", "/favicon.svg"],
  define: { __SITE_URL__: JSON.stringify(siteUrl), __PAGE_VERSION__: JSON.stringify(version), __TELEGRAM_URL__: JSON.stringify(telegramUrl) },
  logLevel: "warning",
  plugins: [lazyCss, fontSubsetRanges],
};

function writeIndex(metafile) {
  const outputs = Object.entries(metafile.outputs);
  const main = outputs.find(([, o]) => o.entryPoint && /main\.tsx?$/.test(o.entryPoint));
  const web = (p) => "/" + relative(out, p).split("\\").join("/");
  const css = main[1].cssBundle;
  const tags = [`<script type="module" crossorigin src="${web(main[0])}"></script>`];
  if (css) tags.push(`<link rel="stylesheet" crossorigin href="${web(css)}">`);
  // The pieces the start script imports are asked for beside it, not one level after another.
  const seen = new Set([main[0]]);
  const walk = (path) => {
    for (const { path: piece, kind } of metafile.outputs[path].imports) {
      if (kind !== "import-statement" || seen.has(piece) || !metafile.outputs[piece]) continue;
      seen.add(piece);
      tags.push(`<link rel="modulepreload" crossorigin href="${web(piece)}">`);
      walk(piece);
    }
  };
  walk(main[0]);
  const html = readFileSync(join(here, "index.html"), "utf8").replace("<!--assets-->", tags.join("\n    "));
  writeFileSync(join(out, "index.html"), html);
  // The main style sheet already holds the styles of the pieces loaded later; their own copies go.
  for (const [path] of outputs) if (path.endsWith(".css") && path !== css) rmSync(path, { force: true });
}

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
cpSync(join(here, "public"), out, { recursive: true });

if (serve) {
  const ctx = await esbuild.context({
    ...options,
    plugins: [lazyCss, fontSubsetRanges, { name: "index", setup: (b) => b.onEnd((r) => r.metafile && writeIndex(r.metafile)) }],
  });
  await ctx.watch();
  const { port } = await ctx.serve({ servedir: out, host: "127.0.0.1", port: 1420 });
  console.log(`page served on http://127.0.0.1:${port}/`);
} else {
  const result = await esbuild.build(options);
  writeIndex(result.metafile);
}
