// Pure helpers of the account views, bundled for node.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../..", import.meta.url));
const esbuild = createRequire(join(root, "ui/package.json"))("esbuild");
const out = await esbuild.build({
  stdin: {
    contents: `export { reduceDevices, relativeTime, deviceId } from "./src/views/settings/devices";
      export { time } from "./src/lib/decode";
      export { storePath } from "./src/views/store/store-state";
      export { darken, bannerShade, validColour } from "./src/views/home/dashboard";
      export { kindOf } from "./src/views/notifications/kinds";`,
    resolveDir: join(root, "ui"),
    loader: "ts",
  },
  bundle: true,
  format: "esm",
  write: false,
  platform: "node",
  jsx: "automatic",
  jsxImportSource: "preact",
  nodePaths: [join(root, "ui/node_modules")],
  loader: { ".css": "empty", ".png": "empty" },
  banner: { js: "globalThis.window ??= globalThis; globalThis.localStorage ??= { getItem: () => null, setItem() {}, removeItem() {} };" },
  define: { __SITE_URL__: '"https://kestova.invalid"', __PAGE_VERSION__: '"0.9.8"' },
});
const lib = await import("data:text/javascript;base64," + Buffer.from(out.outputFiles[0].text).toString("base64"));

test("devices: the current one keeps its slot, others one per label and platform, newest wins", () => {
  const d = (id, label, platform, at, isCurrent = false) => ({ id, label, platform, lastActiveAt: lib.time(at), isCurrent });
  const list = [
    d(1, "A", "Windows", "2026-12-01T00:00:00Z"),
    d(2, "Me", "Windows", null, true),
    d(3, "A", "Windows", "2026-12-05T00:00:00Z"),
    d(4, "A", "Linux", undefined),
    d(5, "A", "Windows", "not a date"),
    d(6, "Me2", "Windows", null, true),
  ];
  assert.deepEqual(lib.reduceDevices(list).map((x) => x.id), [3, 6, 4]);
  for (const [id, want] of [[5, "5"], ["12", "12"], ["5&all=true", null], [-1, null], [1.5, null], [null, null]]) {
    assert.equal(lib.deviceId({ id }), want, String(id));
  }
});

test("device times: today, yesterday, older and unknown", () => {
  const now = new Date(2026, 11, 16, 15, 0);
  const at = (d, h) => lib.time(new Date(2026, 11, d, h, 5).toISOString());
  assert.match(lib.relativeTime(at(16, 9), now), /^امروز، ۰۹:۰۵$/);
  assert.match(lib.relativeTime(at(15, 23), now), /^دیروز، ۲۳:۰۵$/);
  assert.match(lib.relativeTime(at(14, 23), now), /^.+۱۴۰۵، ۲۳:۰۵$/);
  assert.match(lib.relativeTime(lib.time(new Date(2026, 11, 16, 9, 5).getTime() / 1000), now), /^امروز، ۰۹:۰۵$/, "Unix seconds");
  assert.equal(lib.relativeTime(undefined, now), "نامشخص");
  assert.equal(lib.relativeTime(lib.time("soon"), now), "نامشخص");
});

test("store paths: trimmed, unencoded, query-string characters blanked", () => {
  const cases = [
    ["", "/api/launcher/store?limit=60"],
    ["   ", "/api/launcher/store?limit=60"],
    [" ab ", "/api/launcher/store?limit=60&q=ab"],
    ["a&b", "/api/launcher/store?limit=60&q=a b"],
    ["سایه‌ها", "/api/launcher/store?limit=60&q=سایه‌ها"],
    ["50%+x=#\\", "/api/launcher/store?limit=60&q=50  x   "],
  ];
  for (const [q, want] of cases) assert.equal(lib.storePath(q), want, q);
});

test("colours: darkening, validity and the banner shade", () => {
  assert.equal(lib.darken("#abc", 0.4), "#66707a");
  assert.equal(lib.darken("#1658FF", 0.18), "#1248d1");
  assert.equal(lib.darken("#000", 0.4), "#000000");
  for (const [c, want] of [[" #AbC ", "#AbC"], ["#abcd", null], ["abc", null], [12, null], ["#12345g", null]]) assert.equal(lib.validColour(c), want);
  const shade = (showText, scrim, scrimSpread) => lib.bannerShade({ showText, scrim, scrimSpread });
  const clear = "linear-gradient(to left, rgba(9,10,13,0) 0%, rgba(9,10,13,0) 100%)";
  assert.equal(shade(true, 92, 62), "linear-gradient(to left, rgba(9,10,13,0.92) 0%, rgba(9,10,13,0.66) 28%, rgba(9,10,13,0) 62%)");
  assert.equal(shade(true, 0, 62), clear);
  assert.equal(shade(false, 92, 62), clear);
  assert.equal(shade(true, -5, 62), clear);
});

test("notification kinds: first match wins, inside words, ignoring case", () => {
  const cases = [
    ["wallet", "coin update", "#22c55e"],
    ["", "ORDER shipped", "#38bdf8"],
    ["x", "Repayment", "#22c55e"],
    ["x", "display", "var(--primary)"],
    ["", "اشتراک شما تمدید شد", "#facc15"],
    ["news", "", "#60a5fa"],
    [undefined, undefined, "var(--primary)"],
  ];
  for (const [type, title, tone] of cases) assert.equal(lib.kindOf(type, title).tone, tone, `${type} ${title}`);
});
