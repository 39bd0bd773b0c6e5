import { invoke } from "../../lib/bridge";
import { shortenError } from "../../lib/errors";
import { ask } from "../../lib/shell";
import { readKey, writeKey } from "../../lib/storage";
import { Store } from "../../lib/store";
import { notificationPermission, notify } from "../../notify";
import { page } from "../../state";
import { formatSize } from "../../layout/format";

export interface VaultStats {
  bytes?: number;
  pending_journals?: number;
  verifying?: boolean;
}

export interface Health {
  version?: string;
  activeDeployments?: number;
  pendingJournals?: number;
  serverCooldownSeconds?: number;
  throttleRefusals?: number;
}

export interface SettingsState {
  stats: VaultStats | null;
  storageBusy: boolean;
  notifications: boolean;
  health: Health | null;
  log: string[];
}

export const settings = new Store<SettingsState>({
  stats: null,
  storageBusy: false,
  notifications: readKey("setting_notifications") !== "false",
  health: null,
  log: [],
});

export async function loadStats(): Promise<void> {
  try {
    const stats = await invoke("vault_stats");
    if (stats && typeof stats === "object") settings.set({ stats });
  } catch {
    /* the old figures stay */
  }
}

export async function loadAdmin(): Promise<void> {
  const [lines, health] = await Promise.all([
    invoke("diagnostics", { limit: 200 }).catch(() => [] as string[]),
    invoke("client_health").catch(() => null),
  ]);
  const answered = Array.isArray(lines) ? lines.filter((l) => typeof l === "string") : [];
  settings.set({ log: [...page.get().adminLog, ...answered], health: health && typeof health === "object" ? health : null });
}

// The shown lines go even when the store refuses to clear.
export async function clearLog(): Promise<void> {
  await invoke("diagnostics_clear").catch(() => {});
  page.set({ adminLog: [] });
  settings.set({ log: [] });
}

export async function toggleAutostart(): Promise<void> {
  try {
    const on = await invoke("autostart_set", { enabled: !page.get().autostart });
    page.set({ autostart: on === true });
    writeKey("setting_autostart", on === true ? "true" : "false");
  } catch (e) {
    notify("خطا", shortenError(e));
  }
}

export function toggleNotifications(): void {
  const on = !settings.get().notifications;
  settings.set({ notifications: on });
  writeKey("setting_notifications", on ? "true" : "false");
  if (on) void notificationPermission();
}

async function storageTask(run: () => Promise<void>): Promise<void> {
  if (settings.get().storageBusy) return;
  settings.set({ storageBusy: true });
  try {
    await run();
  } catch (e) {
    notify("خطا", shortenError(e));
  }
  settings.set({ storageBusy: false });
}

export const repairFiles = () =>
  storageTask(async () => {
    const lines = await invoke("repair_game_files", { force: true });
    const list = Array.isArray(lines) ? lines : [];
    notify("ترمیم", list.length > 0 ? list.join(" | ") : "موردی برای ترمیم یافت نشد.");
    void loadStats();
  });

export async function clearStorage(): Promise<void> {
  if (settings.get().storageBusy) return;
  let yes = false;
  try {
    yes = (await ask("حافظه فایل\u200cهای فارسی\u200cساز پاک شود؟ در اجرای بعدی دوباره دانلود می\u200cشوند.")) === true;
  } catch {
    return;
  }
  if (!yes) return;
  await storageTask(async () => {
    const freed = await invoke("clear_vault");
    notify("موفق", `${formatSize(freed)} فضا آزاد شد.`);
    void loadStats();
  });
}
