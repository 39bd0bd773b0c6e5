// The page's pure helpers, bundled for node.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../..", import.meta.url));
const esbuild = createRequire(join(root, "ui/package.json"))("esbuild");
const out = await esbuild.build({
  stdin: {
    contents: `export * from "./src/lib/errors"; export { mediaUrl, pathId, cssUrl } from "./src/lib/address"; export * from "./src/lib/format";`,
    resolveDir: join(root, "ui"),
    loader: "ts",
  },
  bundle: true,
  format: "esm",
  write: false,
  platform: "node",
  banner: { js: "globalThis.window ??= globalThis;" },
  define: { __SITE_URL__: '"https://kestova.invalid"', __PAGE_VERSION__: '"0.9.8"' },
});
const lib = await import("data:text/javascript;base64," + Buffer.from(out.outputFiles[0].text).toString("base64"));

test("error shortening", () => {
  const at = (n, sep) => "x".repeat(n) + sep + "y".repeat(300 - n - sep.length);
  const cases = [
    [at(200, ". "), "x".repeat(200) + "…"],
    [at(200, "، "), "x".repeat(200) + "…"],
    [at(200, "|"), "x".repeat(200) + "…"],
    [at(100, ". "), at(100, ". ").slice(0, 280) + "…"],
    ["z".repeat(280), "z".repeat(280)],
    ["", ""],
    ["  padded  ", "padded"],
    [new Error(" from error "), "from error"],
    [42, "خطای نامشخص رخ داد."],
    [null, "خطای نامشخص رخ داد."],
  ];
  for (const [input, want] of cases) assert.equal(lib.shortenError(input), want, String(input).slice(0, 40));
});

test("media addresses", () => {
  const S = "https://kestova.invalid";
  const cases = [
    ["", `${S}/assets/no-image.svg`],
    [null, `${S}/assets/no-image.svg`],
    ["http://kestova.invalid/x.png", `${S}/x.png`],
    ["http://www.kestova.invalid/x.png", `${S}/x.png`],
    ["http://other.test/x.png", "http://other.test/x.png"],
    ["https://cdn.test/x.png", "https://cdn.test/x.png"],
    ["data:image/png;base64,AA", "data:image/png;base64,AA"],
    ["blob:abc", "blob:abc"],
    ["//api/media/a.png", `${S}/api/media/a.png`],
    ["uploads/a.png", `${S}/api/media/uploads/a.png`],
    ["/covers/a.png", `${S}/covers/a.png`],
  ];
  for (const [input, want] of cases) assert.equal(lib.mediaUrl(input), want, String(input));
});

test("ids in server paths are digits only; CSS addresses are quoted and escaped", () => {
  assert.equal(lib.pathId(42), "42");
  assert.equal(lib.pathId("0042"), "0042");
  for (const bad of ["1/../2", "-1", "1.5", "", " 1", 1.5, null, "١٢"]) assert.throws(() => lib.pathId(bad), String(bad));
  assert.equal(lib.cssUrl("https://a.test/x.png"), 'url("https://a.test/x.png")');
  const hostile = lib.cssUrl('x.png") ; background:url("https://evil.test/');
  assert.ok(!/[^\\]"/.test(hostile.slice(5, -2)), hostile);
});

test("Persian digits and calendar", () => {
  assert.equal(lib.persianDigits("v 0.9.8"), "v ۰.۹.۸");
  assert.equal(lib.formatNumber(1234), "۱٬۲۳۴");
  assert.equal(lib.formatDate(Date.UTC(2024, 2, 20, 12) / 1000), "۱ فروردین ۱۴۰۳");
});
