// The page as built for the page tests, with its stores and game actions reachable from a test:
// the game page and the hero that call the actions are drawn by other views.
import "../../../ui/src/main";
import { app } from "../../../ui/src/layout/app-state";
import * as actions from "../../../ui/src/views/library/actions";
import { perks } from "../../../ui/src/views/profile/perks";
import { home } from "../../../ui/src/views/home/dashboard";
import { custom } from "../../../ui/src/views/library/custom-state";

(window as any).__views = { app, actions, perks, home, custom };
if ((window as any).__noHero) app.set({ heroShown: false });
