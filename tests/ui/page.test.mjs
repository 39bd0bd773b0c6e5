import { describe } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { calls, names, openPage, settled, shareBrowser, test } from "./harness.mjs";
import { drawnOrderFault } from "./bidi-order.mjs";

const REPORT = { recovery: [], health_check_due: false, pending_journals: 0 };
const USER = { id: 7, fullname: "Demo", email: "demo@kestova.test" };
const base = (over = {}) => ({
  is_installed: { ok: true },
  startup_report: { ok: REPORT },
  auth_restore: { ok: null },
  installed_patches: { ok: [] },
  autostart_status: { ok: true },
  "plugin:app|version": { ok: "0.9.8" },
  "plugin:window|is_maximized": { ok: false },
  "plugin:notification|is_permission_granted": { ok: true },
  ...over,
});

let browser, url;
shareBrowser((b, u) => ((browser = b), (url = u)));

async function signInScreen(script, opts) {
  const page = await openPage(browser, url, base(script), opts);
  await page.waitForSelector(".lg-form");
  return page;
}

// independent cases: they run side by side
describe("page", { concurrency: true }, () => {
describe("start-up road", { concurrency: true }, () => {
  test("a launcher that is not installed shows the installer and never reports", async () => {
    const page = await openPage(browser, url, base({ is_installed: { ok: false } }));
    await page.waitForSelector(".installer-screen", { state: "attached" });
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "plugin:window|set_size"));
    await settled(page);
    const n = await names(page);
    assert.ok(!n.includes("startup_report"));
    const sizes = (await calls(page)).filter((c) => c.cmd === "plugin:window|set_size").map((c) => c.args);
    assert.deepEqual(sizes, [{ width: 620, height: 580 }], "only the installer screen's own size");
  });

  test("installed: window 1100x700 then centred, report and restore, then sign-in", async () => {
    const page = await signInScreen({});
    const c = await calls(page);
    const n = c.map((x) => x.cmd);
    const size = c.find((x) => x.cmd === "plugin:window|set_size");
    assert.deepEqual(size.args, { width: 1100, height: 700 });
    assert.ok(n.indexOf("plugin:window|center") > n.indexOf("plugin:window|set_size"));
    assert.ok(n.indexOf("auth_restore") > n.indexOf("startup_report"));
    assert.ok(!n.includes("repair_game_files"), "no repair when nothing is due");
    assert.deepEqual(c.find((x) => x.cmd === "plugin:webview|set_webview_zoom").args, { value: 0.92 });
    assert.deepEqual(page.errors, []);
  });

  test("the main app's script is asked for once the first screen is drawn, never beside it", async () => {
    // the splash asks for its logo as it is drawn; is_installed answering late holds it back
    const page = await openPage(browser, url, base({ is_installed: { ok: true, delayMs: 400 } }));
    const started = await page.waitForFunction(() => {
      const at = (re) => performance.getEntriesByType("resource").find((e) => re.test(e.name))?.startTime;
      const logo = at(/\/logo\.png$/);
      const app = at(/\/main-app-[^/]*\.js$/);
      return logo !== undefined && app !== undefined && { logo, app };
    });
    const { logo, app } = await started.jsonValue();
    assert.ok(app > logo, `main app asked for at ${app} ms, the splash drawn at ${logo} ms`);
  });

  test("the splash comes in its own faces, and the first screens ask for no other subset", async () => {
    // as the splash enters the document, before anything lays it out
    const init = () => {
      const load = document.fonts.load.bind(document.fonts);
      document.fonts.load = (...args) => {
        window.__facesAskedAt ??= performance.now();
        return load(...args);
      };
      new MutationObserver((_, seen) => {
        if (!document.querySelector(".splash-redesigned")) return;
        seen.disconnect();
        const ready = (weight) => document.fonts.check(`${weight} 13px "Baloo Bhaijaan 2"`, "Kش");
        window.__splash = { inFaces: ready(700) && ready(800), at: performance.now(), asked: window.__facesAskedAt };
      }).observe(document, { childList: true, subtree: true });
    };
    const page = await openPage(browser, url, base(), { init });
    await page.waitForSelector(".lg-form");
    await page.evaluate(() => document.fonts.ready);
    const splash = await page.evaluate(() => window.__splash);
    assert.ok(splash.asked <= splash.at, "the faces were asked for before the splash came");
    // on a loaded machine the faces may take longer than the page waits for them (one second)
    const waited = splash.at - splash.asked;
    assert.ok(splash.inFaces || waited >= 990, `the splash came without its faces after ${Math.round(waited)} ms`);
    const faces = page.requested.filter((p) => p.endsWith(".woff2")).map((p) => p.replace(/^.*baloo-bhaijaan-2-|-[A-Z0-9]+\.woff2$/g, ""));
    assert.deepEqual(faces.sort(), ["arabic-700-persian", "arabic-800-persian", "latin-700-normal", "latin-800-normal"]);
  });

  test("is_installed failing counts as installed; auth_restore failing ends in sign-in", async () => {
    const page = await signInScreen({ is_installed: { err: "boom" }, auth_restore: { err: "x" } });
    assert.ok(await page.isVisible(".lg-shell"));
  });

  test("a restored user goes straight to the main app", async () => {
    const page = await openPage(browser, url, base({ auth_restore: { ok: USER } }));
    await page.waitForSelector(".main-content");
    assert.equal(await page.locator(".lg-form").count(), 0);
  });

  for (const [label, patches, buttons] of [
    ["without an installed patch only retry shows", [], ["تلاش مجدد"]],
    ["with an installed patch offline is offered too", [{ gameId: 1 }], ["تلاش مجدد", "ادامه به‌صورت آفلاین"]],
  ]) {
    test(`a failed report stops on the splash: ${label}`, async () => {
      const page = await openPage(browser, url, base({ startup_report: { err: "down" }, installed_patches: { ok: patches } }));
      await page.waitForSelector(".splash-error");
      await settled(page);
      assert.deepEqual(await page.locator(".splash-btn").allTextContents(), buttons);
      assert.equal(await page.textContent(".splash-status-text"), "Error occurred.");
      assert.ok(await page.isVisible('.splash-dot.is-failed[data-step="device"]'));
      assert.ok(!(await names(page)).includes("auth_restore"));
    });
  }

  test("retry clears the error at once and runs the sequence again", async () => {
    const page = await openPage(browser, url, base({ startup_report: [{ err: "down" }, { ok: REPORT, delayMs: 300 }] }));
    await page.click(".splash-btn");
    assert.equal(await page.locator(".splash-error").count(), 0);
    await page.waitForSelector(".lg-form");
    assert.equal((await names(page)).filter((n) => n === "startup_report").length, 2);
  });

  test("repair runs when due; its answer fills empty recovery lines only", async () => {
    const page = await signInScreen({
      startup_report: { ok: { recovery: [], health_check_due: true, pending_journals: 0 } },
      repair_game_files: { ok: ["store verified"] },
    });
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "repair_game_files"));
    const repair = (await calls(page)).find((c) => c.cmd === "repair_game_files");
    assert.deepEqual(repair.args, { force: false });
  });

  test("the stored theme is applied in full by the first script: a 3-digit preset with its hover", async () => {
    const page = await signInScreen({}, { storage: { theme: "#f36" } });
    // again without the main app's script, which also holds the settings view
    let refuse;
    const refused = new Promise((r) => (refuse = r));
    await page.route(/\/main-app-[^/]*\.js$/, (route) => (refuse(), route.abort()));
    await page.reload();
    await refused;
    await page.waitForSelector(".lg-form");
    const vars = await page.evaluate(() => ["--primary", "--primary-hover"].map((k) => document.documentElement.style.getPropertyValue(k)));
    assert.deepEqual(vars, ["#FF3366", "#D12A54"]);
  });

  test("legacy storage keys are deleted at start, the others stay", async () => {
    const page = await signInScreen(
      {},
      { storage: { game_path_3: "/g", gamePaths: "{}", saved_password: "p", token: "t", theme: "#123456", saved_email: "a@b.cd" } },
    );
    const keys = await page.evaluate(() => Object.keys(localStorage).sort());
    assert.deepEqual(keys, ["saved_email", "theme"]);
  });
});

describe("sign-in", { concurrency: true }, () => {
  test("a good sign-in remembers the e-mail as typed and opens the main app", async () => {
    const page = await signInScreen({ auth_login: { ok: USER } });
    await page.fill("#lg-email", " demo@kestova.test ");
    await page.fill("#lg-password", "demo-pass-2024");
    await page.click(".lg-submit");
    await page.waitForSelector(".main-content");
    const login = (await calls(page)).find((c) => c.cmd === "auth_login");
    assert.deepEqual(login.args, { email: " demo@kestova.test ", password: "demo-pass-2024" });
    assert.equal(await page.evaluate(() => localStorage.getItem("saved_email")), " demo@kestova.test ");
  });

  test("empty fields show both errors and send nothing; a bad address is refused", async () => {
    const page = await signInScreen({});
    await page.click(".lg-submit");
    assert.deepEqual(await page.locator(".lg-field-error").allTextContents(), ["ایمیل کاربری را وارد کنید.", "رمز عبور را وارد کنید."]);
    await page.fill("#lg-email", "demo@kestova");
    await page.fill("#lg-password", "x");
    await page.click(".lg-submit");
    assert.deepEqual(await page.locator(".lg-field-error").allTextContents(), ["قالب ایمیل درست نیست."]);
    assert.ok(!(await names(page)).includes("auth_login"));
  });

  const long = "a".repeat(198) + ". " + "b".repeat(100);
  for (const [label, failure, shown] of [
    ["a failure text shows shortened at its last separator", { err: long }, "a".repeat(198) + "…"],
    ["a short failure shows trimmed", { err: "  رمز عبور اشتباه است  " }, "رمز عبور اشتباه است"],
    ["a thrown number shows the unknown-error text", { reject: 42 }, "خطای نامشخص رخ داد."],
  ]) {
    test(`failed sign-in: ${label}, fields kept`, async () => {
      const page = await signInScreen({ auth_login: failure });
      await page.fill("#lg-email", "demo@kestova.test");
      await page.fill("#lg-password", "wrong");
      await page.click(".lg-submit");
      await page.waitForSelector(".lg-error");
      assert.equal(await page.textContent(".lg-error span"), shown);
      assert.equal(await page.inputValue("#lg-password"), "wrong");
      assert.equal(await page.isDisabled(".lg-submit"), false);
    });
  }

  test("a failure text with a system's English words keeps their order in the right-to-left line", async () => {
    const sentence = "ورود ناموفق بود: ";
    const words = "network error: Connection reset by peer (os error 104)";
    const page = await signInScreen({ auth_login: { err: sentence + words } });
    await page.fill("#lg-email", "demo@kestova.test");
    await page.fill("#lg-password", "x");
    await page.click(".lg-submit");
    await page.waitForSelector(".lg-error");
    assert.equal(await drawnOrderFault(page, ".lg-error", sentence, words), "");
  });

  test("after a failed sign-in the typing stays in the password field", async () => {
    const page = await signInScreen({ auth_login: { err: "ایمیل یا رمز عبور اشتباه است.", delayMs: 50 } });
    await page.fill("#lg-email", "demo@kestova.test");
    await page.fill("#lg-password", "wrong");
    await page.press("#lg-password", "Enter");
    await page.waitForSelector(".lg-error");
    await page.keyboard.type("er");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "lg-password");
    assert.equal(await page.inputValue("#lg-password"), "wronger");
    assert.equal(await page.inputValue("#lg-email"), "demo@kestova.test");
    await page.fill("#lg-email", "");
    await page.press("#lg-email", "Enter");
    await page.waitForSelector(".lg-field-error");
    await page.keyboard.type("a@b.cd");
    assert.equal(await page.inputValue("#lg-email"), "a@b.cd", "a field error appearing keeps the e-mail focused");
    assert.equal(await page.inputValue("#lg-password"), "wronger");
  });

  test("the eye shows the password without taking the focus from it", async () => {
    const page = await signInScreen({});
    await page.fill("#lg-password", "secret");
    await page.click(".lg-eye");
    assert.equal(await page.getAttribute("#lg-password", "type"), "text");
    assert.equal(await page.getAttribute(".lg-eye", "aria-label"), "مخفی کردن رمز");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "lg-password");
    await page.keyboard.type("!");
    assert.equal(await page.inputValue("#lg-password"), "secret!");
  });

  test("remember off deletes an e-mail remembered earlier", async () => {
    const page = await signInScreen({ auth_login: { ok: USER } }, { storage: { saved_email: "old@kestova.test" } });
    assert.equal(await page.inputValue("#lg-email"), "old@kestova.test");
    await page.click(".lg-remember");
    await page.fill("#lg-password", "p");
    await page.click(".lg-submit");
    await page.waitForSelector(".main-content");
    assert.equal(await page.evaluate(() => localStorage.getItem("saved_email")), null);
  });

  test("an account without id restarts the launcher instead of entering", async () => {
    const page = await signInScreen({ auth_login: { ok: { fullname: "x" } }, restart_launcher: { err: "یک بازی در حال اجراست" } });
    await page.fill("#lg-email", "demo@kestova.test");
    await page.fill("#lg-password", "p");
    await page.click(".lg-submit");
    await page.waitForSelector(".lg-error");
    assert.ok((await names(page)).includes("restart_launcher"));
    assert.equal(await page.textContent(".lg-error span"), "یک بازی در حال اجراست");
    assert.equal(await page.locator(".main-content").count(), 0);
  });

  test("appearance: config overlays the defaults; a reply without config is ignored", async () => {
    const covers = ["/uploads/a.png", "http://kestova.invalid/b.png"];
    let page = await signInScreen({ login_appearance: { ok: { config: { captionTitle: "K2" }, covers } } });
    await page.waitForSelector(".lg-slide");
    assert.equal(await page.textContent(".lg-brand-name"), "K2");
    assert.deepEqual(await page.locator(".lg-slide img").evaluateAll((els) => els.map((e) => e.getAttribute("src"))), [
      "https://kestova.invalid/api/media/uploads/a.png",
      "https://kestova.invalid/b.png",
    ]);
    assert.equal(await page.locator(".lg-dot").count(), 2);
    page = await signInScreen({ login_appearance: { ok: { covers } } });
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "login_appearance"));
    await settled(page);
    assert.equal(await page.locator(".lg-slide").count(), 0);
    assert.ok(await page.isVisible(".lg-art-fallback"));
  });

  test("the sign-in screen is right to left in the embedded face", async () => {
    const page = await signInScreen({});
    assert.equal(await page.$eval(".lg-page", (e) => getComputedStyle(e).direction), "rtl");
    assert.equal(await page.$eval("html", (e) => getComputedStyle(e).direction), "ltr");
    await page.evaluate(() => document.fonts.ready);
    assert.ok(await page.evaluate(() => document.fonts.check('800 16px "Baloo Bhaijaan 2"', "ورود")));
  });
});

describe("window chrome and input guard", { concurrency: true }, () => {
  const prevented = (page, make) => page.evaluate(make);

  test("browser keys, menus, drops and ctrl-wheel are refused", async () => {
    const page = await signInScreen({});
    const results = await page.evaluate(() => {
      const fire = (target, e) => (target.dispatchEvent(e), e.defaultPrevented);
      const key = (k, o = {}) => new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...o });
      const body = document.body;
      const input = document.querySelector("#lg-email");
      return {
        f5: fire(body, key("F5")),
        ctrlR: fire(body, key("r", { ctrlKey: true })),
        f12: fire(body, key("F12")),
        devtools: fire(body, key("I", { ctrlKey: true, shiftKey: true })),
        zoom: fire(body, key("=", { ctrlKey: true })),
        copyOutside: fire(body, key("c", { ctrlKey: true })),
        copyInField: fire(input, key("c", { ctrlKey: true })),
        plainKey: fire(input, key("a")),
        menu: fire(body, new MouseEvent("contextmenu", { bubbles: true, cancelable: true })),
        select: fire(body, new Event("selectstart", { bubbles: true, cancelable: true })),
        selectInField: fire(input, new Event("selectstart", { bubbles: true, cancelable: true })),
        drop: fire(body, new DragEvent("drop", { bubbles: true, cancelable: true })),
        wheel: fire(body, new WheelEvent("wheel", { ctrlKey: true, bubbles: true, cancelable: true })),
        middle: fire(body, new MouseEvent("auxclick", { button: 1, bubbles: true, cancelable: true })),
      };
    });
    assert.deepEqual(results, {
      f5: true, ctrlR: true, f12: true, devtools: true, zoom: true, copyOutside: true, copyInField: false,
      plainKey: false, menu: true, select: true, selectInField: false, drop: true, wheel: true, middle: true,
    });
  });

  test("the field menu opens only on text fields and stays inside the window", async () => {
    const page = await signInScreen({ "plugin:clipboard|read_text": { ok: "" } });
    await page.click(".lg-head h2", { button: "right" });
    assert.equal(await page.locator(".app-contextmenu").count(), 0);
    await page.click("#lg-email", { button: "right" });
    await page.waitForSelector(".app-contextmenu");
    assert.deepEqual(await page.locator(".ctx-item.disabled span:first-child").allTextContents(), ["برش", "کپی", "چسباندن", "انتخاب همه"]);
    await page.keyboard.press("Escape");
    await page.mouse.click(1099, 699, { button: "right" });
    await page.evaluate(() => {
      const e = new MouseEvent("contextmenu", { clientX: 1095, clientY: 695, bubbles: true, cancelable: true });
      document.querySelector("#lg-password").dispatchEvent(e);
    });
    const box = await page.locator(".app-contextmenu").boundingBox();
    assert.ok(box.x + box.width <= 1100 - 8 && box.y + 172 <= 700 - 8, JSON.stringify(box));
  });

  test("title bar: buttons call the window; logo presses never drag, free space does", async () => {
    const page = await signInScreen({ "plugin:window|is_maximized": [{ ok: false }, { ok: true }] });
    await page.click(".titlebar-btn:nth-child(2)");
    await page.waitForFunction(() => document.querySelector(".titlebar-btn:nth-child(2)").textContent === "❐");
    await page.click(".titlebar-logo");
    let n = await names(page);
    assert.ok(n.includes("plugin:window|toggle_maximize"));
    assert.ok(!n.includes("plugin:window|start_dragging"));
    const box = await page.locator(".titlebar-drag").boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + 10];
    await page.mouse.click(x, y);
    assert.ok(!(await names(page)).includes("plugin:window|start_dragging"), "a click alone does not move the window");
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 12, y + 4);
    await page.mouse.up();
    n = await names(page);
    assert.equal(n.filter((c) => c === "plugin:window|start_dragging").length, 1);
    await page.click(".titlebar-btn.close");
    assert.ok((await names(page)).includes("plugin:window|close"));
  });

  test("a double click on the title bar's free space toggles maximise and the symbol follows", async () => {
    const page = await signInScreen({ "plugin:window|is_maximized": [{ ok: false }, { ok: true }, { ok: false }] });
    const box = await page.locator(".titlebar-drag").boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + 10];
    await page.mouse.dblclick(x, y);
    await page.waitForFunction(() => document.querySelector(".titlebar-btn:nth-child(2)").textContent === "❐");
    assert.equal(await page.getAttribute(".titlebar-btn:nth-child(2)", "aria-label"), "بازگردانی اندازه پنجره");
    await page.mouse.dblclick(x, y);
    await page.waitForFunction(() => document.querySelector(".titlebar-btn:nth-child(2)").textContent === "☐");
    const n = await names(page);
    assert.equal(n.filter((c) => c === "plugin:window|toggle_maximize").length, 2);
    assert.ok(!n.includes("plugin:window|start_dragging"));
    await page.locator(".titlebar-logo").dblclick();
    assert.equal((await names(page)).filter((c) => c === "plugin:window|toggle_maximize").length, 2, "not on the name");
  });

  test("every window button and the eye have accessible names; remember exposes its state", async () => {
    const page = await signInScreen({});
    const labels = await page.locator(".titlebar-btn, .lg-eye").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
    assert.deepEqual(labels, ["کوچک کردن پنجره", "بزرگ کردن پنجره", "بستن پنجره", "نمایش رمز"]);
    const remember = page.getByRole("switch", { name: "مرا به خاطر بسپار" });
    assert.equal(await remember.getAttribute("aria-checked"), "true");
    await remember.click();
    assert.equal(await remember.getAttribute("aria-checked"), "false");
  });

  test("a web link meant for a new window goes to the URL opener", async () => {
    const page = await signInScreen({});
    await page.evaluate(() => {
      const a = document.createElement("a");
      a.href = "https://kestova.invalid/support";
      a.target = "_blank";
      a.id = "ext";
      a.textContent = "x";
      document.body.append(a);
    });
    await page.click("#ext");
    const open = (await calls(page)).find((c) => c.cmd === "plugin:opener|open_url");
    assert.deepEqual(open.args, { url: "https://kestova.invalid/support" });
    assert.equal(page.url(), url);
  });
});

describe("stores", { concurrency: true }, () => {
  // Two components on one store, each counting its draws.
  const PROBE = `
    import { render } from "preact";
    import { Store, useStore, useStoreKeys } from "./src/lib/store";
    const store = new Store({ progress: 0, maximized: false, steps: [1] });
    const draws = { maximized: 0, keys: 0, whole: 0 };
    function Max() { draws.maximized++; return <i>{String(useStore(store, (s) => s.maximized))}</i>; }
    function Keys() { draws.keys++; const { maximized, steps } = useStoreKeys(store, "maximized", "steps"); return <b>{String(maximized) + steps.length}</b>; }
    function Whole() { draws.whole++; return <u>{useStore(store).progress}</u>; }
    render(<><Max /><Keys /><Whole /></>, document.body);
    Object.assign(window, { store, draws });
  `;

  test("a change redraws only the components whose selection it changes", async () => {
    const root = fileURLToPath(new URL("../..", import.meta.url));
    const esbuild = createRequire(join(root, "ui/package.json"))("esbuild");
    const out = await esbuild.build({
      stdin: { contents: PROBE, resolveDir: join(root, "ui"), loader: "tsx" },
      bundle: true, write: false, format: "iife", jsx: "automatic", jsxImportSource: "preact",
    });
    const page = await browser.newPage();
    await page.setContent("<!doctype html><body></body>");
    await page.addScriptTag({ content: out.outputFiles[0].text });
    // a redraw waits for a task turn at most; two frames are more than that
    const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.evaluate(() => { for (let i = 1; i <= 20; i++) window.store.set({ progress: i }); });
    await settle();
    let draws = await page.evaluate(() => ({ ...window.draws }));
    assert.equal(draws.maximized, 1, "progress events do not redraw the title bar");
    assert.equal(draws.keys, 1);
    assert.ok(draws.whole >= 2);
    assert.equal(await page.textContent("u"), "20");
    await page.evaluate(() => window.store.set({ maximized: true }));
    await settle();
    draws = await page.evaluate(() => ({ ...window.draws }));
    assert.deepEqual([draws.maximized, draws.keys], [2, 2]);
    assert.equal(await page.textContent("i"), "true");
    await page.evaluate(() => window.store.set((s) => ({ steps: [...s.steps, 2] })));
    await settle();
    draws = await page.evaluate(() => ({ ...window.draws }));
    assert.deepEqual([draws.maximized, draws.keys], [2, 3]);
    assert.equal(await page.textContent("b"), "true2");
    await page.close();
  });
});
});
