// The page as built for the page tests, with its stores and game actions reachable from a test:
// the game page and the hero that call the actions are drawn by other views.
import * as loadsModule from "../../../ui/src/layout/loads";
import type { Reader } from "../../../ui/src/lib/decode";
import { REPLIES } from "../../../ui/src/lib/replies";
import { startPage } from "../../../ui/src/page";
import { loadLoginAppearance, submitSignIn } from "../../../ui/src/screens/signin-state";
import type { Stores } from "../../../ui/src/stores";
import * as gameActions from "../../../ui/src/views/game/actions";
import { openGamePage } from "../../../ui/src/views/game/state";
import * as dashboardModule from "../../../ui/src/views/home/dashboard";
import * as actionsModule from "../../../ui/src/views/library/actions";
import { openPicker } from "../../../ui/src/views/library/custom-state";
import { convertCoins, signOut } from "../../../ui/src/views/profile/account";
import * as perksModule from "../../../ui/src/views/profile/perks";
import * as devicesModule from "../../../ui/src/views/settings/devices";
import { search } from "../../../ui/src/views/store/store-state";

const stores = startPage(document.getElementById("root")!);

// A module's actions with the page's stores put in, under the names they have there.
function withStores<M extends object>(module: M, names: (keyof M)[]): Record<string, (...args: any[]) => unknown> {
  const out: Record<string, (...args: any[]) => unknown> = {};
  for (const name of names) {
    const f = module[name] as unknown as (stores: Stores, ...args: any[]) => unknown;
    out[name as string] = (...args) => f(stores, ...args);
  }
  return out;
}

// A reader's shape as plain data: the field lists the wrong-type table is made from.
function describe(read: Reader<unknown>): unknown {
  const s = read.shape;
  const base = { kind: s.kind, nullable: read.nullable };
  if (s.kind === "object")
    return { ...base, required: s.required, fields: Object.fromEntries(Object.entries(s.fields).map(([k, f]) => [k, describe(f)])) };
  if (s.kind === "list") return { ...base, item: describe(s.item) };
  return base;
}

(window as any).__views = {
  stores,
  app: stores.app,
  actions: withStores(actionsModule, ["install", "play", "uninstall", "clearActivity"]),
  page: stores.page,
  loads: withStores(loadsModule, ["loadGames", "loadNews", "loadNotifications", "loadDashboard", "rebuildInstalled"]),
  signIn: { store: stores.signIn, submit: () => submitSignIn(stores), loadAppearance: () => loadLoginAppearance(stores) },
  game: { store: stores.gamePage, open: (game: any) => openGamePage(stores, game), openFolder: gameActions.openGameFolder },
  dashboard: { home: stores.home, ...withStores(dashboardModule, ["openBannerEditor", "closeBannerEditor", "saveBanner", "loadReleaseInfo"]) },
  custom: { store: stores.custom, openPicker: () => openPicker(stores) },
  account: { conversion: stores.conversion, convertCoins: () => convertCoins(stores), signOut: () => signOut(stores) },
  perks: { perks: stores.perks, ...withStores(perksModule, ["loadPerks", "submitPerks", "openPerksByHand", "closePerks"]) },
  devices: withStores(devicesModule, ["loadDevices", "signOutDevice", "signOutOthers"]),
  store: { store: stores.storeView, search: (query: string) => search(stores, query) },
  shapes: Object.fromEntries(Object.entries(REPLIES).map(([name, read]) => [name, describe(read)])),
};
if ((window as any).__noHero) stores.app.set({ heroShown: false });
