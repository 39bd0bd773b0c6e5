import { invoke, listen } from "./lib/bridge";
import { appVersion, win } from "./lib/shell";
import { readKey, removeLegacyKeys } from "./lib/storage";
import { freshSteps, page, setStep } from "./state";
import { notificationPermission, notificationsOn } from "./notify";
import { loadLoginAppearance } from "./screens/signin-state";
import { afterSignIn, loadMainAppSoon } from "./session";

// The store check's own line when it had nothing to repair.
const STORE_CHECKED_NOTHING_FOUND = "حافظه محتوا بررسی شد؛ موردی برای ترمیم یافت نشد.";

interface StartupReport {
  recovery?: string[];
  health_check_due?: boolean;
  pending_journals?: number;
}

export const STARTUP_FAILED = "راه‌اندازی لانچر ناموفق بود. لطفاً لانچر را دوباره اجرا کنید.";

export async function runStartup(): Promise<void> {
  if (page.get().startupRunning) return;
  page.set({ startupRunning: true, steps: freshSteps(), startupError: null });
  setStep("device", "active");
  let report: StartupReport;
  try {
    report = (await invoke("startup_report")) ?? {};
    if (report.recovery && report.recovery.length > 0) page.set({ recovery: report.recovery });
    setStep("device", "done");
  } catch {
    setStep("device", "failed");
    page.set({ startupError: STARTUP_FAILED, startupRunning: false });
    return;
  }
  setStep("session", "active");
  try {
    const user = await invoke("auth_restore");
    if (user) {
      page.set({ user, signedIn: true });
      afterSignIn();
    }
  } catch {
    /* signed out without a message */
  }
  setStep("session", "done");
  page.set({ startingUp: false, startupRunning: false });
  if (report.health_check_due === true || (report.pending_journals ?? 0) > 0) {
    invoke("repair_game_files", { force: false })
      .then((lines) => {
        // A check that found nothing is not a recovery: without this every first start would
        // warn of lost backups.
        const told = Array.isArray(lines) ? lines.filter((line) => line !== STORE_CHECKED_NOTHING_FOUND) : [];
        if (told.length > 0 && page.get().recovery.length === 0) page.set({ recovery: told });
      })
      .catch(() => {});
  }
}

export function retryStartup(): void {
  page.set({ startupError: null, startingUp: true, startupRunning: false });
  void runStartup();
}

async function refreshAutostart(): Promise<void> {
  try {
    let on = await invoke("autostart_status");
    if (on === false && readKey("setting_autostart") === "true") {
      await invoke("autostart_set", { enabled: true }).catch(() => {});
      on = await invoke("autostart_status");
    }
    page.set({ autostart: on === true });
  } catch {
    /* keeps its start value */
  }
}

const LOG_LINES_KEPT = 500;

// The page's own "[web]" lines; the newest are kept.
export function logLine(line: string): void {
  page.set((s) => ({ adminLog: [...s.adminLog.slice(-(LOG_LINES_KEPT - 1)), line] }));
}

export async function readMaximized(): Promise<void> {
  try {
    page.set({ maximized: (await win.isMaximized()) === true });
  } catch {
    /* ignored */
  }
}

// What the page starts once it is mounted; none waits for another.
export function mountFrame(): void {
  window.addEventListener("error", (e) => logLine(`[web] window error: ${e.message} at ${e.filename}:${e.lineno}`));
  window.addEventListener("unhandledrejection", (e) => logLine(`[web] unhandled rejection: ${String(e.reason)}`));
  if (!page.get().user) void loadLoginAppearance();
  void refreshAutostart();
  removeLegacyKeys();
  if (notificationsOn()) void notificationPermission();
  listen("launch-progress", (p) => page.set({ lastProgress: p })).catch(() => {});
  void readMaximized();
  listen("window-resized", () => void readMaximized()).catch(() => {});
  appVersion()
    .then((v) => page.set({ launcherVersion: typeof v === "string" ? v : "" }))
    .catch(() => page.set({ launcherVersion: "" }));
  invoke("installed_patches")
    .then((list) => page.set({ hasInstalledPatches: Array.isArray(list) && list.length > 0 }))
    .catch(() => page.set({ hasInstalledPatches: false }));
  invoke("is_installed")
    .then((v) => onInstalled(v !== false))
    .catch(() => onInstalled(true));
}

async function onInstalled(installed: boolean): Promise<void> {
  page.set({ installed });
  loadMainAppSoon();
  if (!installed) return;
  void runStartup();
  try {
    await win.setSize(1100, 700);
    await win.center();
  } catch {
    /* the window keeps its size */
  }
}
