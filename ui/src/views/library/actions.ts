// The game actions shared by the library, the game page and the hero start screen.
import { askConfirm, closeConfirm, Activity, ActivityMode, LaunchProgress, ServerGame } from "../../layout/app-state";
import { loadGames, rebuildInstalled } from "../../layout/loads";
import { persianTitle } from "../../layout/pieces";
import { invoke } from "../../lib/bridge";
import { shortenError } from "../../lib/errors";
import { notify } from "../../notify";
import { openWizard, WEBSITE_ONLY_TEXT } from "../install/wizard-state";
import type { Stores } from "../../stores";

// Actions whose command has not answered yet, by activity id.
const running = new Set<number>();
let nextId = 1;

function begin(stores: Stores, mode: ActivityMode, game: ServerGame, orderId?: Activity["orderId"]): number {
  const id = nextId++;
  running.add(id);
  stores.page.set({ lastProgress: null });
  const visible = stores.app.get().gamePageId !== game.id;
  stores.app.set({ progress: null, activity: { id, visible, finished: false, mode, game, ...(mode === "launch" ? { orderId } : {}) } });
  return id;
}

function finish(stores: Stores, id: number): void {
  running.delete(id);
  const a = stores.app.get().activity;
  if (a && a.id === id) stores.app.set({ activity: { ...a, finished: true } });
}

function fail(stores: Stores, id: number): void {
  running.delete(id);
  clearActivity(stores, id);
}

// Clears the record only when it is still the one `id` made.
export function clearActivity(stores: Stores, id: number): void {
  if (stores.app.get().activity?.id === id) stores.app.set({ activity: null, progress: null });
}

// A payload is drawn on the current record only while no earlier action is still running:
// launch-progress names no game, so it could be the earlier one's.
function watchProgress(stores: Stores): void {
  let seen: unknown = null;
  stores.page.subscribe(() => {
    const payload = stores.page.get().lastProgress;
    if (payload === seen) return;
    seen = payload;
    const a = stores.app.get().activity;
    if (!payload || !a) return;
    for (const id of running) if (id < a.id) return;
    stores.app.set({ progress: payload as LaunchProgress });
  });
}

export async function install(stores: Stores, game: ServerGame): Promise<boolean> {
  const id = begin(stores, "install", game);
  try {
    await invoke("install_patch", { gameId: game.id });
  } catch (e) {
    fail(stores, id);
    notify("نصب فارسی‌ساز ناموفق بود", shortenError(e));
    return false;
  }
  finish(stores, id);
  await rebuildInstalled(stores);
  void loadGames(stores);
  return true;
}

async function patchInstalled(stores: Stores, game: ServerGame): Promise<boolean> {
  if (stores.app.get().installed[game.id]) return true;
  try {
    const status = await invoke("patch_status", { gameId: game.id });
    return status?.installed === true;
  } catch {
    return false;
  }
}

export async function play(stores: Stores, game: ServerGame): Promise<void> {
  if (game.websiteDownloadOnly) {
    notify(persianTitle(game.title), WEBSITE_ONLY_TEXT);
    return;
  }
  if (game.install?.status !== "ready") {
    openWizard(stores, game.id);
    return;
  }
  if (!(await patchInstalled(stores, game)) && !(await install(stores, game))) return;
  const id = begin(stores, "launch", game, game.orderNumber);
  try {
    await invoke("prepare_and_play", { gameId: game.id });
  } catch (e) {
    fail(stores, id);
    notify("اجرای بازی ناموفق بود", shortenError(e));
    return;
  }
  finish(stores, id);
  void loadGames(stores);
}

export function uninstall(stores: Stores, game: ServerGame): void {
  const message = `فارسی‌ساز «${persianTitle(game.title)}» از روی بازی حذف شود و فایل‌های اصلی بازی برگردند؟ برای نصب دوباره باید فارسی‌ساز را از نو دانلود کنید.`;
  askConfirm(stores, message, () => {
    closeConfirm(stores);
    void runUninstall(stores, game);
  });
}

async function runUninstall(stores: Stores, game: ServerGame): Promise<void> {
  const id = begin(stores, "uninstall", game);
  try {
    await invoke("uninstall_patch", { gameId: game.id });
  } catch (e) {
    fail(stores, id);
    notify("حذف فارسی‌ساز ناموفق بود", shortenError(e));
    return;
  }
  finish(stores, id);
  await rebuildInstalled(stores);
  await loadGames(stores);
}

// An inline display's record, once finished, goes away by itself; a new record restarts the wait.
const INLINE_CLEAR_MS = { launch: 2500, install: 6000, uninstall: 6000 };
function watchInlineRecord(stores: Stores): void {
  let inlineRecord: Activity | null = null;
  let inlineTimer: number | undefined;
  stores.app.subscribe(() => {
    const a = stores.app.get().activity;
    if (a === inlineRecord) return;
    inlineRecord = a;
    clearTimeout(inlineTimer);
    if (a && !a.visible && a.finished) inlineTimer = window.setTimeout(() => clearActivity(stores, a.id), INLINE_CLEAR_MS[a.mode]);
  });
}

// What follows the activity record for as long as the stores live.
export function watchActivity(stores: Stores): void {
  watchProgress(stores);
  watchInlineRecord(stores);
}
