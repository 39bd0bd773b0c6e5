// The game actions shared by the library, the game page and the hero start screen.
import { app, askConfirm, closeConfirm, Activity, ActivityMode, LaunchProgress, ServerGame } from "../../layout/app-state";
import { loadGames, rebuildInstalled } from "../../layout/loads";
import { persianTitle } from "../../layout/pieces";
import { invoke } from "../../lib/bridge";
import { shortenError } from "../../lib/errors";
import { notify } from "../../notify";
import { page } from "../../state";
import { openWizard, WEBSITE_ONLY_TEXT } from "../install/wizard-state";

// Actions whose command has not answered yet, by activity id.
const running = new Set<number>();
let nextId = 1;

function begin(mode: ActivityMode, game: ServerGame, orderId?: Activity["orderId"]): number {
  const id = nextId++;
  running.add(id);
  page.set({ lastProgress: null });
  const visible = app.get().gamePageId !== game.id;
  app.set({ progress: null, activity: { id, visible, finished: false, mode, game, ...(mode === "launch" ? { orderId } : {}) } });
  return id;
}

function finish(id: number): void {
  running.delete(id);
  const a = app.get().activity;
  if (a && a.id === id) app.set({ activity: { ...a, finished: true } });
}

function fail(id: number): void {
  running.delete(id);
  clearActivity(id);
}

// Clears the record only when it is still the one `id` made.
export function clearActivity(id: number): void {
  if (app.get().activity?.id === id) app.set({ activity: null, progress: null });
}

// A payload is drawn on the current record only while no earlier action is still running:
// launch-progress names no game, so it could be the earlier one's.
let seen: unknown = null;
page.subscribe(() => {
  const payload = page.get().lastProgress;
  if (payload === seen) return;
  seen = payload;
  const a = app.get().activity;
  if (!payload || !a) return;
  for (const id of running) if (id < a.id) return;
  app.set({ progress: payload as LaunchProgress });
});

export async function install(game: ServerGame): Promise<boolean> {
  const id = begin("install", game);
  try {
    await invoke("install_patch", { gameId: game.id });
  } catch (e) {
    fail(id);
    notify("نصب فارسی‌ساز ناموفق بود", shortenError(e));
    return false;
  }
  finish(id);
  await rebuildInstalled();
  void loadGames();
  return true;
}

async function patchInstalled(game: ServerGame): Promise<boolean> {
  if (app.get().installed[game.id]) return true;
  try {
    const status = await invoke("patch_status", { gameId: game.id });
    return status?.installed === true;
  } catch {
    return false;
  }
}

export async function play(game: ServerGame): Promise<void> {
  if (game.websiteDownloadOnly) {
    notify(persianTitle(game.title), WEBSITE_ONLY_TEXT);
    return;
  }
  if (game.install?.status !== "ready") {
    openWizard(game.id);
    return;
  }
  if (!(await patchInstalled(game)) && !(await install(game))) return;
  const id = begin("launch", game, game.orderNumber);
  try {
    await invoke("prepare_and_play", { gameId: game.id });
  } catch (e) {
    fail(id);
    notify("اجرای بازی ناموفق بود", shortenError(e));
    return;
  }
  finish(id);
  void loadGames();
}

export function uninstall(game: ServerGame): void {
  const message = `فارسی‌ساز «${persianTitle(game.title)}» از روی بازی حذف شود و فایل‌های اصلی بازی برگردند؟ برای نصب دوباره باید فارسی‌ساز را از نو دانلود کنید.`;
  askConfirm(message, () => {
    closeConfirm();
    void runUninstall(game);
  });
}

async function runUninstall(game: ServerGame): Promise<void> {
  const id = begin("uninstall", game);
  try {
    await invoke("uninstall_patch", { gameId: game.id });
  } catch (e) {
    fail(id);
    notify("حذف فارسی‌ساز ناموفق بود", shortenError(e));
    return;
  }
  finish(id);
  await rebuildInstalled();
  await loadGames();
}

// An inline display's record, once finished, goes away by itself; a new record restarts the wait.
const INLINE_CLEAR_MS = { launch: 2500, install: 6000, uninstall: 6000 };
let inlineRecord: Activity | null = null;
let inlineTimer: number | undefined;
app.subscribe(() => {
  const a = app.get().activity;
  if (a === inlineRecord) return;
  inlineRecord = a;
  clearTimeout(inlineTimer);
  if (a && !a.visible && a.finished) inlineTimer = window.setTimeout(() => clearActivity(a.id), INLINE_CLEAR_MS[a.mode]);
});
