import { apiRead } from "../../lib/bridge";
import { REPLIES, StoreGame } from "../../lib/replies";
import type { Stores } from "../../stores";

export type { StoreGame };

export interface StoreState {
  query: string;
  results: StoreGame[];
  searching: boolean;
}


// The pass-through command refuses "%" escapes, so the query goes into the path as typed with
// the characters that would change the query string's shape blanked; the back end encodes it.
export function storePath(query: string): string {
  const q = query.trim().replace(/[&#+=%\\]/g, " ");
  return q ? `/api/launcher/store?limit=60&q=${q}` : "/api/launcher/store?limit=60";
}

let counter = 0;

export async function search(stores: Stores, query: string): Promise<void> {
  const mine = ++counter;
  stores.storeView.set({ searching: true });
  try {
    const reply = await apiRead(REPLIES.store, "GET", storePath(query));
    if (mine === counter) stores.storeView.set({ results: reply?.games ?? [] });
  } catch {
    if (mine === counter) stores.storeView.set({ results: [] });
  } finally {
    if (mine === counter) stores.storeView.set({ searching: false });
  }
}

let wait: ReturnType<typeof setTimeout> | undefined;

// A blank query searches at once; a typed one waits for the typing to pause.
export function scheduleSearch(stores: Stores, query: string): void {
  clearTimeout(wait);
  wait = setTimeout(() => void search(stores, query), query.trim() ? 250 : 0);
}

export function cancelSearch(): void {
  clearTimeout(wait);
}
