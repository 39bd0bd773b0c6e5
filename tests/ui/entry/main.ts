// The page as built for the page tests, with its stores and game actions reachable from a test:
// the game page and the hero that call the actions are drawn by other views.
import "../../../ui/src/main";
import { app } from "../../../ui/src/layout/app-state";
import * as actions from "../../../ui/src/views/library/actions";

(window as any).__views = { app, actions };
if ((window as any).__noHero) app.set({ heroShown: false });
