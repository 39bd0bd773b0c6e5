// axe-core over the screens a user spends time on: sign-in, library, game page, install wizard,
// settings. Nothing serious, critical or moderate may be found.
import "./views-page.mjs";
import { describe } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { openApp, openView, settled, shareBrowser, test } from "./views-harness.mjs";
import { gamesApi, SINGLE_PENDING } from "./views-fixtures.mjs";

const require = createRequire(fileURLToPath(new URL("../../ui/package.json", import.meta.url)));
const AXE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

let browser, url;
shareBrowser((b, u) => ((browser = b), (url = u)));

// The violations at moderate impact or above, one line each with the nodes it names.
async function violations(page) {
  // run as the test's own script: the page's policy refuses inline scripts
  await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    // fades still running would be read half-way (contrast of a fading text)
    await Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity).map((a) => a.finished.catch(() => {})));
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(" ")) }));
  });
  return found.filter((v) => ["critical", "serious", "moderate"].includes(v.impact)).map((v) => `${v.impact} ${v.id}: ${v.nodes.join(", ")}`);
}

const SCREENS = [
  ["sign-in", { script: { auth_restore: { ok: null } } }, async (page) => page.waitForSelector(".lg-form")],
  ["library", {}, async (page) => {
    await openView(page, "بازی های من");
    await page.waitForSelector(".lib-card[data-game]");
  }],
  ["game page", { api: { "GET /api/launcher/playtime": { ok: { game: {}, you: {}, leaderboard: { players: 0, top: [] } } } } }, async (page) => {
    await page.waitForFunction(() => window.__views.app.get().games.length > 0);
    await page.evaluate(() => window.__views.app.set({ gamePageId: 1 }));
    await page.waitForSelector(".gp-screen .gp-title-wrap");
  }],
  ["install wizard", { api: { "GET /api/launcher/install": { ok: { ...SINGLE_PENDING, steps: { main: { ...SINGLE_PENDING.steps.main, hint: "پوشه‌ای که فایل اجرایی بازی در آن است." } } } } } }, async (page) => {
    await page.waitForFunction(() => window.__views.app.get().games.length > 0);
    await page.evaluate(() => window.__views.app.set({ wizardGameId: 2 }));
    await page.waitForSelector(".wizard-hint");
  }],
  ["settings", {}, async (page) => {
    await openView(page, "تنظیمات");
    await page.waitForSelector(".settings-tab, .view-anim.is-entering section");
  }],
];

describe("accessibility", { concurrency: true }, () => {
  for (const [name, options, reach] of SCREENS) {
    test(`${name}: no serious or moderate violations`, async () => {
      const page = await openApp(browser, url, { ...options, api: { ...gamesApi, ...options.api } });
      await reach(page);
      await settled(page);
      assert.deepEqual(await violations(page), []);
    });
  }
});
