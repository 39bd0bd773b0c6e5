// Builds the account views mounted alone (mount.tsx) into a temporary folder and serves it.
import { createServer } from "node:http";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../../..", import.meta.url));
const require = createRequire(join(root, "ui/package.json"));
const esbuild = require("esbuild");

export const SITE = "https://kestova.invalid";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

export async function buildMounted() {
  const out = await mkdtemp(join(tmpdir(), "kestova-account-ui-"));
  await esbuild.build({
    entryPoints: { mount: join(root, "tests/ui/account/mount.tsx") },
    bundle: true,
    splitting: true,
    format: "esm",
    outdir: out,
    jsx: "automatic",
    jsxImportSource: "preact",
    nodePaths: [join(root, "ui/node_modules")],
    loader: { ".png": "file", ".svg": "file", ".woff": "file", ".woff2": "file" },
    define: { __SITE_URL__: JSON.stringify(SITE), __PAGE_VERSION__: '"0.9.8"' },
    external: ["/logo.png", "/space-bg.png", "/favicon.svg"],
    logLevel: "error",
  });
  await writeFile(
    join(out, "index.html"),
    '<!doctype html><html lang="fa"><head><meta charset="utf-8"><link rel="stylesheet" href="/mount.css"></head>' +
      '<body><div id="root"></div><script type="module" src="/mount.js"></script></body></html>',
  );
  const server = createServer(async (req, res) => {
    const path = normalize(new URL(req.url, "http://x").pathname);
    const file = join(out, path === "/" ? "index.html" : path);
    if (!file.startsWith(out)) return res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] || "application/octet-stream", "content-security-policy": "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-src 'none'" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: (view) => `http://127.0.0.1:${server.address().port}/?view=${view}`,
    close: async () => {
      server.close();
      await rm(out, { recursive: true, force: true });
    },
  };
}
