// The signed-in part of the page as one script, fetched at start beside the first screen.
import type { Stores } from "../stores";
import { loadReleaseInfo } from "../views/home/dashboard";
import { watchActivity } from "../views/library/actions";
import { watchPerkPrompt } from "../views/profile/perks";
import { loadAfterSignIn } from "./loads";

export { MainApp } from "./MainApp";

const watched = new WeakSet<Stores>();

// The watchers of the signed-in screen, started once for each set of stores.
export function watchStores(stores: Stores): void {
  if (watched.has(stores)) return;
  watched.add(stores);
  watchActivity(stores);
  watchPerkPrompt(stores);
}

// The loads of a fresh sign-in, named here so that none depends on which module ran first.
export function startAfterSignIn(stores: Stores): void {
  watchStores(stores);
  void loadAfterSignIn(stores);
  void loadReleaseInfo(stores);
}
