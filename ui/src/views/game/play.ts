import { invoke } from "../../lib/bridge";
import { shortenError } from "../../lib/errors";
import { app, askConfirm } from "../../layout/app-state";
import { notify } from "../../notify";
import { openGameSite, WEBSITE_ONLY_TEXT } from "./actions";
import { persianTitle, ServerGame } from "./common";

export interface SharedGameActions {
  play(game: ServerGame): void;
  uninstall(game: ServerGame): void;
}

// Until the library registers the shared game actions, the page plays and uninstalls directly.
const direct: SharedGameActions = {
  play(game) {
    if (game.websiteDownloadOnly) {
      notify(persianTitle(game.title), WEBSITE_ONLY_TEXT);
      openGameSite(game);
      return;
    }
    if (game.install?.status !== "ready") {
      app.set({ wizardGameId: game.id });
      return;
    }
    invoke("prepare_and_play", { gameId: game.id }).catch((e) => notify("اجرای بازی ناموفق بود", shortenError(e)));
  },
  uninstall(game) {
    askConfirm(
      `فارسی‌ساز «${persianTitle(game.title)}» از روی بازی حذف شود و فایل‌های اصلی بازی برگردند؟ برای نصب دوباره باید فارسی‌ساز را از نو دانلود کنید.`,
      () => {
        app.set({ confirm: null });
        invoke("uninstall_patch", { gameId: game.id }).catch((e) => notify("حذف فارسی‌ساز ناموفق بود", shortenError(e)));
      },
    );
  },
};

let shared: SharedGameActions = direct;
export function setGameActions(actions: SharedGameActions): void {
  shared = actions;
}
export const gameActions: SharedGameActions = {
  play: (g) => shared.play(g),
  uninstall: (g) => shared.uninstall(g),
};
