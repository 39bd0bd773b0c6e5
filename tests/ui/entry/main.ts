// The page as built for the page tests, with its stores and game actions reachable from a test:
// the game page and the hero that call the actions are drawn by other views.
import "../../../ui/src/main";
import { app } from "../../../ui/src/layout/app-state";
import * as loads from "../../../ui/src/layout/loads";
import type { Reader } from "../../../ui/src/lib/decode";
import { REPLIES } from "../../../ui/src/lib/replies";
import { signIn, loadLoginAppearance, submitSignIn } from "../../../ui/src/screens/signin-state";
import { page } from "../../../ui/src/state";
import * as gameActions from "../../../ui/src/views/game/actions";
import { gamePage, openGamePage } from "../../../ui/src/views/game/state";
import * as dashboard from "../../../ui/src/views/home/dashboard";
import * as actions from "../../../ui/src/views/library/actions";
import { custom, openPicker } from "../../../ui/src/views/library/custom-state";
import { conversion, convertCoins, signOut } from "../../../ui/src/views/profile/account";
import * as perks from "../../../ui/src/views/profile/perks";
import * as devices from "../../../ui/src/views/settings/devices";
import { search, storeView } from "../../../ui/src/views/store/store-state";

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
  app,
  actions,
  page,
  loads,
  signIn: { store: signIn, submit: submitSignIn, loadAppearance: loadLoginAppearance },
  game: { store: gamePage, open: openGamePage, openFolder: gameActions.openGameFolder },
  dashboard,
  custom: { store: custom, openPicker },
  account: { conversion, convertCoins, signOut },
  perks,
  devices,
  store: { store: storeView, search },
  shapes: Object.fromEntries(Object.entries(REPLIES).map(([name, read]) => [name, describe(read)])),
};
if ((window as any).__noHero) app.set({ heroShown: false });
