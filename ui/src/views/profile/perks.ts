import { apiRead } from "../../lib/bridge";
import { PerkGame, PerkState, REPLIES } from "../../lib/replies";
import { shortenError } from "../../lib/errors";
import { persianDigits } from "../../lib/format";
import { readKey, writeKey } from "../../lib/storage";
import { Store } from "../../lib/store";
import { notify } from "../../notify";
import { page } from "../../state";
import { app } from "../../layout/app-state";
import { loadDashboard, loadGames } from "../../layout/loads";

export type { PerkGame, PerkState };

export interface PerkModalState {
  open: boolean;
  state: PerkState | null;
  chosen: number[];
  search: string;
  submitting: boolean;
}

export const perks = new Store<PerkModalState>({ open: false, state: null, chosen: [], search: "", submitting: false });

const PROMPTED_KEY = "perk_prompted_subscription";

export async function loadPerks(): Promise<PerkState | null> {
  let state: PerkState | null;
  try {
    state = (await apiRead(REPLIES.perks, "GET", "/api/launcher/subscription/perks")) ?? null;
  } catch {
    state = null;
  }
  perks.set({ state });
  return state;
}

export function openPerksByHand(): void {
  perks.set({ open: true, chosen: [], search: "", state: null });
  void loadPerks();
}

export function closePerks(): void {
  if (!perks.get().submitting) perks.set({ open: false });
}

export function togglePerk(id: number): void {
  const s = perks.get();
  if (s.submitting) return;
  if (s.chosen.includes(id)) {
    perks.set({ chosen: s.chosen.filter((c) => c !== id) });
    return;
  }
  const remaining = Number(s.state?.remaining) || 0;
  if (s.chosen.length >= remaining) {
    notify("محدودیت انتخاب", `شما فقط می\u200cتوانید ${persianDigits(remaining)} بازی انتخاب کنید.`);
    return;
  }
  perks.set({ chosen: [...s.chosen, id] });
}

export async function submitPerks(): Promise<void> {
  const s = perks.get();
  if (s.submitting || s.chosen.length === 0) return;
  perks.set({ submitting: true });
  try {
    const reply = await apiRead(REPLIES.perksClaimed, "POST", "/api/launcher/subscription/perks", { gameIds: s.chosen });
    notify("هدیه اشتراک فعال شد", reply?.message ?? "");
    perks.set({ open: false, chosen: [], submitting: false });
    void loadGames();
    void loadDashboard();
    void loadPerks();
  } catch (e) {
    perks.set({ submitting: false });
    notify("خطا", shortenError(e));
  }
}

// Opens the modal by itself once per subscription period on this computer.
async function promptOnce(): Promise<void> {
  const sub = app.get().dashboard?.subscription;
  if (!page.get().signedIn || sub?.active !== true || !(Number(sub.freeGamesRemaining) > 0)) return;
  const period = sub.expiresAt === undefined ? "" : String(sub.expiresAt.raw);
  if (!period || period === readKey(PROMPTED_KEY)) return;
  const state = await loadPerks();
  if (!state?.hasSubscription || !(Number(state.remaining) > 0) || !(state.candidates?.length)) return;
  writeKey(PROMPTED_KEY, period);
  perks.set({ open: true, chosen: [] });
}

let lastWatch = "";
function watch(): void {
  const sub = app.get().dashboard?.subscription;
  const now = JSON.stringify([page.get().signedIn, sub?.active, sub?.expiresAt?.raw, sub?.freeGamesRemaining]);
  if (now === lastWatch) return;
  lastWatch = now;
  void promptOnce();
}
page.subscribe(watch);
app.subscribe(watch);
