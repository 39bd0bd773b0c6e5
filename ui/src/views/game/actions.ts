import { api, apiRead } from "../../lib/bridge";
import { REPLIES } from "../../lib/replies";
import { openSitePage, pathId, SITE_PAGES } from "../../lib/address";
import { shortenError } from "../../lib/errors";
import { ask, openUrl, revealItem } from "../../lib/shell";
import { notify } from "../../notify";
import { persianTitle, ServerGame } from "./common";

export const WEBSITE_ONLY_TEXT = "این بازی باید از وب‌سایت دانلود شود و امکان نصب آن از طریق لانچر وجود ندارد.";

export interface GameActions {
  onRetry(): void;
  onPlay(): void;
  onUninstall(): void;
  onSetPath(): void;
  onOpenFolder(): void;
  onOpenUrl(url: string): void;
  onOpenSite(): void;
  onCopyOrder(): void;
  onCheckUpdate(): void;
  onClearInstall(): void;
}

export async function openGameFolder(game: ServerGame): Promise<void> {
  try {
    const config = await apiRead(REPLIES.installConfig, "GET", `/api/launcher/install?gameId=${pathId(game.id)}`);
    const folder = config?.steps?.main?.path || config?.steps?.mod?.path;
    if (!folder) {
      notify(persianTitle(game.title), "مسیر نصب این بازی هنوز ثبت نشده است.");
      return;
    }
    await revealItem(folder);
  } catch (e) {
    notify("خطا", shortenError(e));
  }
}

async function copyText(text: string): Promise<void> {
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    /* the text-area copy below */
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.left = "-9999px";
  area.style.top = "0";
  document.body.appendChild(area);
  try {
    area.select();
    if (!document.execCommand("copy")) throw new Error("copy refused");
  } finally {
    area.remove();
  }
}

export async function copyOrderNumber(game: ServerGame): Promise<void> {
  const order = String(game.orderNumber ?? "");
  try {
    await copyText(order);
    notify("کپی شد", `شماره سفارش: ${order}`);
  } catch {
    notify("خطا", "کپی شماره سفارش ممکن نبود.");
  }
}

export async function checkGameUpdate(game: ServerGame, reloadGames: () => Promise<void>): Promise<void> {
  const hadPatch = game.hasPatch === true;
  await reloadGames().catch(() => {});
  notify(
    persianTitle(game.title),
    hadPatch
      ? "به‌روزرسانی بررسی شد؛ آخرین نسخه فارسی‌ساز هنگام اجرا اعمال می‌شود."
      : "در حال حاضر به‌روزرسانی‌ای برای این بازی منتشر نشده است.",
  );
}

export async function clearInstallPath(game: ServerGame, reloadGames: () => Promise<void>): Promise<void> {
  try {
    if ((await ask("مسیر نصب این بازی حذف شود؟ فایل‌های بازی پاک نمی‌شوند.")) !== true) return;
    await api("DELETE", `/api/launcher/install?gameId=${pathId(game.id)}`);
    await reloadGames().catch(() => {});
    notify(persianTitle(game.title), "مسیر نصب حذف شد.");
  } catch (e) {
    notify("خطا", shortenError(e));
  }
}

export function openGameSite(game: ServerGame): void {
  try {
    openSitePage(SITE_PAGES.game(game.id));
  } catch {
    /* an id that is not a number has no site page */
  }
}

export function openInBrowser(url: string): void {
  openUrl(url).catch(() => {});
}
