// The page's pure helpers, bundled for node.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../..", import.meta.url));
const esbuild = createRequire(join(root, "ui/package.json"))("esbuild");
async function bundle(contents) {
  const out = await esbuild.build({
    stdin: { contents, resolveDir: join(root, "ui"), loader: "ts" },
    bundle: true,
    format: "esm",
    write: false,
    platform: "node",
    // The start-up code loads the main app on demand; its styles do not matter here.
    loader: { ".css": "empty" },
    banner: { js: "globalThis.window ??= globalThis;" },
    define: { __SITE_URL__: '"https://kestova.invalid"', __PAGE_VERSION__: '"0.9.8"' },
  });
  return import("data:text/javascript;base64," + Buffer.from(out.outputFiles[0].text).toString("base64"));
}
const lib = await bundle(
  `export * from "./src/lib/errors"; export { mediaUrl, pathId, cssUrl } from "./src/lib/address"; export * from "./src/lib/format"; export { invoke, listen } from "./src/lib/bridge"; export { shallowEqual } from "./src/lib/store";
   export { time } from "./src/lib/decode"; export { formatDay } from "./src/layout/format"; export { bidiRuns } from "./src/layout/bidi";`,
);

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
});

test("server times: seconds below 100,000,000,000, milliseconds above, date texts; one Persian day each", () => {
  const day = "۱۵ آذر ۱۴۰۴";
  const cases = [
    [1765022400, day],
    [1765022400000, day],
    ["1765022400", day],
    [" 1765022400000 ", day],
    ["2025-12-06T12:00:00Z", day],
    [Date.UTC(2024, 2, 20, 12) / 1000, "۱ فروردین ۱۴۰۳"],
    // the edge: just below counts as seconds (year 5138), at it as milliseconds (1973)
    [99_999_999_999, "۲۵ آبان ۴۵۱۷"],
    [100_000_000_000, "۱۲ اسفند ۱۳۵۱"],
    ["soon", "—"],
    ["", "—"],
    [1e20, "—"],
  ];
  for (const [sent, want] of cases) {
    const at = lib.time(sent);
    assert.equal(lib.formatDay(at), want, JSON.stringify(sent));
    assert.equal(at.raw, sent, "the value as sent stays");
  }
  for (const wrong of [null, true, { at: 1 }, NaN]) assert.equal(lib.time(wrong), undefined, String(wrong));
  assert.equal(lib.formatDay(undefined), "—");
});

test("mixed texts: each Latin stretch is a left-to-right run; edge punctuation stays with the sentence", () => {
  const R = (text) => ({ text, ltr: false });
  const L = (text) => ({ text, ltr: true });
  const cases = [
    ["نصب فارسی‌ساز ناموفق بود: io error: No space left on device (os error 28)", [R("نصب فارسی‌ساز ناموفق بود: "), L("io error: No space left on device (os error 28)")]],
    ["ناموفق: io error: x (os error 5) — بازگردانی ناقص: a.dll", [R("ناموفق: "), L("io error: x (os error 5)"), R(" — بازگردانی ناقص: "), L("a.dll")]],
    ["اسکریپت نصب «install.bat» در بسته یافت نشد.", [R("اسکریپت نصب «"), L("install.bat"), R("» در بسته یافت نشد.")]],
    ["خطا (os error 28).", [R("خطا ("), L("os error 28"), R(").")]],
    ["ناموفق: x (os error 28).", [R("ناموفق: "), L("x (os error 28).")]],
    ["دستگاه «PC-A (Home)» خارج شد.", [R("دستگاه «"), L("PC-A (Home)"), R("» خارج شد.")]],
    ["Steam یافت نشد", [L("Steam"), R(" یافت نشد")]],
    ["در حال نصب فارسی‌ساز (2 از 2)", [R("در حال نصب فارسی‌ساز ("), L("2"), R(" از "), L("2"), R(")")]],
    ["بازی‌های من", [R("بازی‌های من")]],
    ["کپی ناموفق بود: Access is denied. ", [R("کپی ناموفق بود: "), L("Access is denied."), R(" ")]],
    ["", []],
  ];
  for (const [text, want] of cases) assert.deepEqual(lib.bidiRuns(text), want, text);
});

// A channel whose answers the test releases by hand, recording every message.
function heldChannel() {
  const sent = [];
  const pending = [];
  globalThis.window.webkit = {
    messageHandlers: {
      kestova: {
        postMessage(msg) {
          sent.push(msg);
          return new Promise((resolve, reject) => pending.push({ msg, resolve, reject }));
        },
      },
    },
  };
  const release = (answer = { ok: null }) => {
    const p = pending.shift();
    if ("reject" in answer) p.reject(answer.reject);
    else p.resolve(JSON.stringify(answer));
  };
  return { sent, release };
}

test("an event sent while listen is still asking the back end reaches the handler", async () => {
  const { sent, release } = heldChannel();
  const seen = [];
  const listening = lib.listen("launch-progress", (p) => seen.push(p));
  window.__kestovaEvent("launch-progress", { current: 1 });
  release();
  const stop = await listening;
  window.__kestovaEvent("launch-progress", { current: 2 });
  assert.deepEqual(seen, [{ current: 1 }, { current: 2 }]);
  assert.deepEqual(sent[0], { cmd: "plugin:event|listen", args: { event: "launch-progress" } });

  stop();
  stop();
  window.__kestovaEvent("launch-progress", { current: 3 });
  assert.deepEqual(seen.length, 2, "a removed handler hears nothing more");
  assert.deepEqual(
    sent.slice(1),
    [{ cmd: "plugin:event|unlisten", args: { event: "launch-progress" } }],
    "the back end is told once",
  );
});

test("a refused listen leaves no handler behind", async () => {
  const { release } = heldChannel();
  const seen = [];
  const listening = lib.listen("window-resized", () => seen.push(1));
  release({ err: "not allowed" });
  await assert.rejects(listening);
  window.__kestovaEvent("window-resized", null);
  assert.deepEqual(seen, []);
});

// An answering channel: each command's answer is what `answers` holds for it, sent as the shell
// sends it (an envelope text, or bytes as a typed array).
function answeringChannel(answers) {
  const sent = [];
  globalThis.window.webkit = {
    messageHandlers: {
      kestova: {
        async postMessage(msg) {
          sent.push(msg.cmd);
          const answer = answers[msg.cmd];
          return answer instanceof Uint8Array || typeof answer === "string" ? answer : JSON.stringify(answer);
        },
      },
    },
  };
  return sent;
}

test("a command's answer is read by its declared reader, as a server reply is", async () => {
  const games = [
    { id: 1, title: "A", cover_image: "", exe_path: "/a", added_at: 5 },
    { id: "2", title: "no number id" },
    { id: 3, title: 7, exe_path: "/c" },
  ];
  answeringChannel({
    custom_games_list: { ok: games },
    is_installed: { ok: "yes" },
    autostart_status: { ok: true },
    installed_patches: { ok: [{ game_id: 4, file_count: "many" }, { title: "no id" }] },
    check_for_update: { ok: { available: true, version: "1.0.0" } },
    "plugin:dialog|open": { ok: null },
    install_patch: { ok: { files: 2, installed: true, packageId: 9, version: "1" } },
    game_video: "base64:AQID",
    clear_vault: { err: "busy" },
  });
  const cases = [
    ["custom_games_list", {}, [games[0], { id: 3, exe_path: "/c" }]],
    ["is_installed", {}, undefined],
    ["autostart_status", {}, true],
    ["installed_patches", {}, [{ game_id: 4 }, { title: "no id" }]],
    ["check_for_update", { silent: true }, undefined],
    ["plugin:dialog|open", { directory: true }, null],
    ["install_patch", { gameId: 1 }, { files: 2, installed: true, packageId: 9, version: "1" }],
    ["game_video", { gameId: 1, kind: "banner" }, new Uint8Array([1, 2, 3])],
  ];
  for (const [cmd, args, want] of cases) assert.deepEqual(await lib.invoke(cmd, args), want, cmd);
  await assert.rejects(lib.invoke("clear_vault"), (e) => e === "busy");
});

test("a reply of raw bytes and a command that answers nothing", async () => {
  answeringChannel({ game_video: new Uint8Array([7, 8]), uninstall_patch: { ok: null }, install_app: { ok: { surprise: 1 } } });
  assert.deepEqual(await lib.invoke("game_video", { gameId: 1, kind: "banner" }), new Uint8Array([7, 8]));
  assert.equal(await lib.invoke("install_app"), null);
  assert.equal(await lib.invoke("uninstall_patch", { gameId: 1 }), undefined, "null is no object");
});

test("an undeclared command never reaches the back end", async () => {
  const sent = answeringChannel({});
  for (const name of ["startup", "plugin:window|set_title", "toString", "__proto__", ""]) {
    await assert.rejects(lib.invoke(name), /no command/, name);
  }
  assert.deepEqual(sent, []);
});

test("shallow equality compares one level", () => {
  const steps = [1];
  const cases = [
    [{ a: 1, b: steps }, { a: 1, b: steps }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: 1, b: [1] }, { a: 1, b: [1] }, false],
    [[1, 2], [1, 2], true],
    [[1], { 0: 1 }, false],
    [null, {}, false],
    [NaN, NaN, true],
  ];
  for (const [a, b, want] of cases) assert.equal(lib.shallowEqual(a, b), want, JSON.stringify([a, b]));
});

test("the page's own log keeps its newest 500 lines, in the stores it is given", async () => {
  const frame = await bundle(`export { logLine } from "./src/startup"; export { createStores } from "./src/stores";`);
  const stores = frame.createStores();
  const other = frame.createStores();
  for (let i = 0; i < 600; i++) frame.logLine(stores, `[web] line ${i}`);
  const log = stores.page.get().adminLog;
  assert.equal(log.length, 500);
  assert.equal(log[0], "[web] line 100");
  assert.equal(log[499], "[web] line 599");
  assert.deepEqual(other.page.get().adminLog, []);
  assert.deepEqual(frame.createStores().page.get().adminLog, [], "a new set starts empty");
});
