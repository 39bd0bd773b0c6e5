// Builds the views' mount page and serves it on 127.0.0.1 with the files of `extra`.
import { createServer } from "node:http";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

export const root = fileURLToPath(new URL("../../..", import.meta.url));
export const SITE = "https://kestova.invalid";
const esbuild = createRequire(join(root, "ui/package.json"))("esbuild");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".gif": "image/gif", ".png": "image/png" };

export async function serveMount(extra = {}) {
  const out = await mkdtemp(join(tmpdir(), "kestova-views-"));
  await esbuild.build({
    entryPoints: { mount: join(root, "tests/ui/views-game/mount.tsx") },
    bundle: true, splitting: true, format: "esm", outdir: out, jsx: "automatic", jsxImportSource: "preact",
    nodePaths: [join(root, "ui/node_modules")], loader: { ".woff": "file", ".woff2": "file", ".png": "file", ".svg": "file", ".lazy.css": "text" },
    define: { __SITE_URL__: JSON.stringify(SITE), __PAGE_VERSION__: '"0.9.8"' }, external: ["/logo.png", "/space-bg.png"],
    logLevel: "error",
  });
  await writeFile(join(out, "index.html"),
    '<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/mount.css"></head>' +
    '<body><div id="root"></div><script type="module" src="/mount.js"></script></body></html>');
  for (const [name, bytes] of Object.entries(extra)) await writeFile(join(out, name), bytes);
  const server = createServer(async (req, res) => {
    const path = normalize(new URL(req.url, "http://x").pathname);
    const file = join(out, path === "/" ? "index.html" : path);
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[extname(file).toLowerCase()] || "application/octet-stream" }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: async () => {
      server.close();
      await rm(out, { recursive: true, force: true });
    },
  };
}
