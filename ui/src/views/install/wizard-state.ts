import { persianTitle } from "../../layout/pieces";
import { notify } from "../../notify";
import type { Stores } from "../../stores";

export const WEBSITE_ONLY_TEXT = "این بازی باید از وب‌سایت دانلود شود و امکان نصب آن از طریق لانچر وجود ندارد.";

// Opens the install-path wizard for a game of the list (used by the library, this view and the game page).
export function openWizard(stores: Stores, gameId: number): void {
  const game = stores.app.get().games.find((g) => g.id === gameId);
  if (!game) return;
  if (game.websiteDownloadOnly) {
    notify(persianTitle(game.title), WEBSITE_ONLY_TEXT);
    return;
  }
  stores.app.set({ wizardGameId: gameId });
}

export function closeWizard(stores: Stores): void {
  stores.app.set({ wizardGameId: null });
}
