import { invoke } from "../../lib/bridge";
import { shortenError } from "../../lib/errors";
import { ask } from "../../lib/shell";
import { writeKey } from "../../lib/storage";
import { notificationPermission, notify } from "../../notify";
import { formatSize } from "../../layout/format";
import type { Stores } from "../../stores";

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


export async function loadStats(stores: Stores): Promise<void> {
  try {
    const stats = await invoke("vault_stats");
    if (stats && typeof stats === "object") stores.settings.set({ stats });
  } catch {
    /* the old figures stay */
  }
}

export async function loadAdmin(stores: Stores): Promise<void> {
  const [lines, health] = await Promise.all([
    invoke("diagnostics", { limit: 200 }).catch(() => [] as string[]),
    invoke("client_health").catch(() => null),
  ]);
  const answered = Array.isArray(lines) ? lines.filter((l) => typeof l === "string") : [];
  stores.settings.set({ log: [...stores.page.get().adminLog, ...answered], health: health && typeof health === "object" ? health : null });
}

// The shown lines go even when the store refuses to clear.
export async function clearLog(stores: Stores): Promise<void> {
  await invoke("diagnostics_clear").catch(() => {});
  stores.page.set({ adminLog: [] });
  stores.settings.set({ log: [] });
}

export async function toggleAutostart(stores: Stores): Promise<void> {
  try {
    const on = await invoke("autostart_set", { enabled: !stores.page.get().autostart });
    stores.page.set({ autostart: on === true });
    writeKey("setting_autostart", on === true ? "true" : "false");
  } catch (e) {
    notify("خطا", shortenError(e));
  }
}

export function toggleNotifications(stores: Stores): void {
  const on = !stores.settings.get().notifications;
  stores.settings.set({ notifications: on });
  writeKey("setting_notifications", on ? "true" : "false");
  if (on) void notificationPermission();
}

async function storageTask(stores: Stores, run: () => Promise<void>): Promise<void> {
  if (stores.settings.get().storageBusy) return;
  stores.settings.set({ storageBusy: true });
  try {
    await run();
  } catch (e) {
    notify("خطا", shortenError(e));
  }
  stores.settings.set({ storageBusy: false });
}

export const repairFiles = (stores: Stores) =>
  storageTask(stores, async () => {
    const lines = await invoke("repair_game_files", { force: true });
    const list = Array.isArray(lines) ? lines : [];
    notify("ترمیم", list.length > 0 ? list.join(" | ") : "موردی برای ترمیم یافت نشد.");
    void loadStats(stores);
  });

export async function clearStorage(stores: Stores): Promise<void> {
  if (stores.settings.get().storageBusy) return;
  let yes = false;
  try {
    yes = (await ask("حافظه فایل\u200cهای فارسی\u200cساز پاک شود؟ در اجرای بعدی دوباره دانلود می\u200cشوند.")) === true;
  } catch {
    return;
  }
  if (!yes) return;
  await storageTask(stores, async () => {
    const freed = await invoke("clear_vault");
    notify("موفق", `${formatSize(freed)} فضا آزاد شد.`);
    void loadStats(stores);
  });
}
