import { app } from "../../layout/app-state";
import { persianTitle } from "../../layout/pieces";
import { notify } from "../../notify";

export const WEBSITE_ONLY_TEXT = "این بازی باید از وب‌سایت دانلود شود و امکان نصب آن از طریق لانچر وجود ندارد.";

// Opens the install-path wizard for a game of the list (used by the library, this view and the game page).
export function openWizard(gameId: number): void {
  const game = app.get().games.find((g) => g.id === gameId);
  if (!game) return;
  if (game.websiteDownloadOnly) {
    notify(persianTitle(game.title), WEBSITE_ONLY_TEXT);
    return;
  }
  app.set({ wizardGameId: gameId });
}

export function closeWizard(): void {
  app.set({ wizardGameId: null });
}
