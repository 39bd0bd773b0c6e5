import { apiRead } from "../../lib/bridge";
import { REPLIES } from "../../lib/replies";
import { pathId } from "../../lib/address";
import { shortenError } from "../../lib/errors";
import type { GameStats, ServerGame } from "./common";
import type { Stores } from "../../stores";

export const INVALID_ID = "شناسه بازی نامعتبر است.";

export interface GamePageState {
  selected: ServerGame | null;
  status: GameStats | null;
  statusError: string | null;
}


// Each opening gets a number; an answer for an earlier one (another game, before a Retry) is dropped.
let opening = 0;

export function statsPath(id: unknown): string {
  return `/api/launcher/playtime?gameId=${pathId(id)}`;
}

export function openGamePage(stores: Stores, game: ServerGame): void {
  const mine = ++opening;
  stores.gamePage.set({ selected: game, status: null, statusError: null });
  const id = Number(game.id);
  stores.app.set({ gamePageId: Number.isSafeInteger(id) ? id : -1 });
  let path: string;
  try {
    path = statsPath(game.id);
  } catch {
    stores.gamePage.set({ statusError: INVALID_ID });
    return;
  }
  apiRead(REPLIES.gameStats, "GET", path).then(
    (status) => {
      if (mine === opening) stores.gamePage.set({ status: status ?? {} });
    },
    (e) => {
      if (mine === opening) stores.gamePage.set({ statusError: shortenError(e) });
    },
  );
}

export function closeGamePage(stores: Stores): void {
  opening++;
  stores.gamePage.set({ selected: null, status: null, statusError: null });
  if (stores.app.get().gamePageId !== null) stores.app.set({ gamePageId: null });
}

export function retryGamePage(stores: Stores): void {
  const g = stores.gamePage.get().selected;
  if (g) openGamePage(stores, g);
}

// The game shown: the list's entry with the selected id, so reloads of the list update the page.
export function shownGame(selected: ServerGame, games: ServerGame[]): ServerGame {
  return games.find((g) => String(g.id) === String(selected.id)) ?? selected;
}
