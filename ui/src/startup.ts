import { invoke, listen } from "./lib/bridge";
import { appVersion, win } from "./lib/shell";
import { readKey, removeLegacyKeys } from "./lib/storage";
import { freshSteps, setStep } from "./state";
import { notificationPermission, notificationsOn } from "./notify";
import { loadLoginAppearance } from "./screens/signin-state";
import type { Stores } from "./stores";

// The store check's own line when it had nothing to repair.
const STORE_CHECKED_NOTHING_FOUND = "حافظه محتوا بررسی شد؛ موردی برای ترمیم یافت نشد.";

interface StartupReport {
  recovery?: string[];
  health_check_due?: boolean;
  pending_journals?: number;
}

export const STARTUP_FAILED = "راه‌اندازی لانچر ناموفق بود. لطفاً لانچر را دوباره اجرا کنید.";

export async function runStartup(stores: Stores): Promise<void> {
  if (stores.page.get().startupRunning) return;
  stores.page.set({ startupRunning: true, steps: freshSteps(), startupError: null });
  setStep(stores, "device", "active");
  let report: StartupReport;
  try {
    report = (await invoke("startup_report")) ?? {};
    if (report.recovery && report.recovery.length > 0) stores.page.set({ recovery: report.recovery });
    setStep(stores, "device", "done");
  } catch {
    setStep(stores, "device", "failed");
    stores.page.set({ startupError: STARTUP_FAILED, startupRunning: false });
    return;
  }
  setStep(stores, "session", "active");
  try {
    const user = await invoke("auth_restore");
    if (user) {
      stores.page.set({ user, signedIn: true });
    }
  } catch {
    /* signed out without a message */
  }
  setStep(stores, "session", "done");
  stores.page.set({ startingUp: false, startupRunning: false });
  if (report.health_check_due === true || (report.pending_journals ?? 0) > 0) {
    invoke("repair_game_files", { force: false })
      .then((lines) => {
        // A check that found nothing is not a recovery: without this every first start would
        // warn of lost backups.
        const told = Array.isArray(lines) ? lines.filter((line) => line !== STORE_CHECKED_NOTHING_FOUND) : [];
        if (told.length > 0 && stores.page.get().recovery.length === 0) stores.page.set({ recovery: told });
      })
      .catch(() => {});
  }
}

export function retryStartup(stores: Stores): void {
  stores.page.set({ startupError: null, startingUp: true, startupRunning: false });
  void runStartup(stores);
}

async function refreshAutostart(stores: Stores): Promise<void> {
  try {
    let on = await invoke("autostart_status");
    if (on === false && readKey("setting_autostart") === "true") {
      await invoke("autostart_set", { enabled: true }).catch(() => {});
      on = await invoke("autostart_status");
    }
    stores.page.set({ autostart: on === true });
  } catch {
    /* keeps its start value */
  }
}

const LOG_LINES_KEPT = 500;

// The page's own "[web]" lines; the newest are kept.
export function logLine(stores: Stores, line: string): void {
  stores.page.set((s) => ({ adminLog: [...s.adminLog.slice(-(LOG_LINES_KEPT - 1)), line] }));
}

export async function readMaximized(stores: Stores): Promise<void> {
  try {
    stores.page.set({ maximized: (await win.isMaximized()) === true });
  } catch {
    /* ignored */
  }
}

// What the page starts once it is mounted; none waits for another. The first screen waits for
// is_installed, so it is asked first, and for its faces (`faces`), so it is laid out once.
export function mountFrame(stores: Stores, faces: Promise<void>): void {
  const installed = invoke("is_installed").then(
    (v) => v !== false,
    () => true,
  );
  void Promise.all([installed, faces]).then(([v]) => onInstalled(stores, v));
  window.addEventListener("error", (e) => logLine(stores, `[web] window error: ${e.message} at ${e.filename}:${e.lineno}`));
  window.addEventListener("unhandledrejection", (e) => logLine(stores, `[web] unhandled rejection: ${String(e.reason)}`));
  if (!stores.page.get().user) void loadLoginAppearance(stores);
  void refreshAutostart(stores);
  removeLegacyKeys();
  if (notificationsOn()) void notificationPermission();
  listen("launch-progress", (p) => stores.page.set({ lastProgress: p })).catch(() => {});
  void readMaximized(stores);
  listen("window-resized", () => void readMaximized(stores)).catch(() => {});
  appVersion()
    .then((v) => stores.page.set({ launcherVersion: typeof v === "string" ? v : "" }))
    .catch(() => stores.page.set({ launcherVersion: "" }));
  invoke("installed_patches")
    .then((list) => stores.page.set({ hasInstalledPatches: Array.isArray(list) && list.length > 0 }))
    .catch(() => stores.page.set({ hasInstalledPatches: false }));
}

async function onInstalled(stores: Stores, installed: boolean): Promise<void> {
  stores.page.set({ installed });
  if (!installed) return;
  void runStartup(stores);
  try {
    await win.setSize(1100, 700);
    await win.center();
  } catch {
    /* the window keeps its size */
  }
}
