import { apiRead } from "../../lib/bridge";
import { REPLIES } from "../../lib/replies";
import { pathId } from "../../lib/address";
import { shortenError } from "../../lib/errors";
import { Store } from "../../lib/store";
import { app } from "../../layout/app-state";
import type { GameStats, ServerGame } from "./common";

export const INVALID_ID = "شناسه بازی نامعتبر است.";

export interface GamePageState {
  selected: ServerGame | null;
  status: GameStats | null;
  statusError: string | null;
}

export const gamePage = new Store<GamePageState>({ selected: null, status: null, statusError: null });

// Each opening gets a number; an answer for an earlier one (another game, before a Retry) is dropped.
let opening = 0;

export function statsPath(id: unknown): string {
  return `/api/launcher/playtime?gameId=${pathId(id)}`;
}

export function openGamePage(game: ServerGame): void {
  const mine = ++opening;
  gamePage.set({ selected: game, status: null, statusError: null });
  const id = Number(game.id);
  app.set({ gamePageId: Number.isSafeInteger(id) ? id : -1 });
  let path: string;
  try {
    path = statsPath(game.id);
  } catch {
    gamePage.set({ statusError: INVALID_ID });
    return;
  }
  apiRead(REPLIES.gameStats, "GET", path).then(
    (status) => {
      if (mine === opening) gamePage.set({ status: status ?? {} });
    },
    (e) => {
      if (mine === opening) gamePage.set({ statusError: shortenError(e) });
    },
  );
}

export function closeGamePage(): void {
  opening++;
  gamePage.set({ selected: null, status: null, statusError: null });
  if (app.get().gamePageId !== null) app.set({ gamePageId: null });
}

export function retryGamePage(): void {
  const g = gamePage.get().selected;
  if (g) openGamePage(g);
}

// The game shown: the list's entry with the selected id, so reloads of the list update the page.
export function shownGame(selected: ServerGame, games: ServerGame[]): ServerGame {
  return games.find((g) => String(g.id) === String(selected.id)) ?? selected;
}
