import { apiRead } from "../../lib/bridge";
import { PerkGame, PerkState, REPLIES } from "../../lib/replies";
import { shortenError } from "../../lib/errors";
import { persianDigits } from "../../lib/format";
import { readKey, writeKey } from "../../lib/storage";
import { notify } from "../../notify";
import { loadDashboard, loadGames } from "../../layout/loads";
import type { Stores } from "../../stores";

export type { PerkGame, PerkState };

export interface PerkModalState {
  open: boolean;
  state: PerkState | null;
  chosen: number[];
  search: string;
  submitting: boolean;
}


const PROMPTED_KEY = "perk_prompted_subscription";

export async function loadPerks(stores: Stores): Promise<PerkState | null> {
  let state: PerkState | null;
  try {
    state = (await apiRead(REPLIES.perks, "GET", "/api/launcher/subscription/perks")) ?? null;
  } catch {
    state = null;
  }
  stores.perks.set({ state });
  return state;
}

export function openPerksByHand(stores: Stores): void {
  stores.perks.set({ open: true, chosen: [], search: "", state: null });
  void loadPerks(stores);
}

export function closePerks(stores: Stores): void {
  if (!stores.perks.get().submitting) stores.perks.set({ open: false });
}

export function togglePerk(stores: Stores, id: number): void {
  const s = stores.perks.get();
  if (s.submitting) return;
  if (s.chosen.includes(id)) {
    stores.perks.set({ chosen: s.chosen.filter((c) => c !== id) });
    return;
  }
  const remaining = Number(s.state?.remaining) || 0;
  if (s.chosen.length >= remaining) {
    notify("محدودیت انتخاب", `شما فقط می\u200cتوانید ${persianDigits(remaining)} بازی انتخاب کنید.`);
    return;
  }
  stores.perks.set({ chosen: [...s.chosen, id] });
}

export async function submitPerks(stores: Stores): Promise<void> {
  const s = stores.perks.get();
  if (s.submitting || s.chosen.length === 0) return;
  stores.perks.set({ submitting: true });
  try {
    const reply = await apiRead(REPLIES.perksClaimed, "POST", "/api/launcher/subscription/perks", { gameIds: s.chosen });
    notify("هدیه اشتراک فعال شد", reply?.message ?? "");
    stores.perks.set({ open: false, chosen: [], submitting: false });
    void loadGames(stores);
    void loadDashboard(stores);
    void loadPerks(stores);
  } catch (e) {
    stores.perks.set({ submitting: false });
    notify("خطا", shortenError(e));
  }
}

// Opens the modal by itself once per subscription period on this computer.
async function promptOnce(stores: Stores): Promise<void> {
  const sub = stores.app.get().dashboard?.subscription;
  if (!stores.page.get().signedIn || sub?.active !== true || !(Number(sub.freeGamesRemaining) > 0)) return;
  const period = sub.expiresAt === undefined ? "" : String(sub.expiresAt.raw);
  if (!period || period === readKey(PROMPTED_KEY)) return;
  const state = await loadPerks(stores);
  if (!state?.hasSubscription || !(Number(state.remaining) > 0) || !(state.candidates?.length)) return;
  writeKey(PROMPTED_KEY, period);
  stores.perks.set({ open: true, chosen: [] });
}

export function watchPerkPrompt(stores: Stores): void {
  let last = "";
  const watch = () => {
    const sub = stores.app.get().dashboard?.subscription;
    const now = JSON.stringify([stores.page.get().signedIn, sub?.active, sub?.expiresAt?.raw, sub?.freeGamesRemaining]);
    if (now === last) return;
    last = now;
    void promptOnce(stores);
  };
  stores.page.subscribe(watch);
  stores.app.subscribe(watch);
}
