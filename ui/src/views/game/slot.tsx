import { useEffect, useMemo } from "preact/hooks";
import { loadGames } from "../../layout/loads";
import { useStore, useStoreKeys } from "../../lib/store";
import { InlineProgress } from "../install/progress";
import { openWizard } from "../install/wizard-state";
import { play, uninstall } from "../library/actions";
import type { ServerGame } from "./common";
import { GameScreenLoader } from "./lazy";
import { closeGamePage, openGamePage } from "./state";
import { useStores } from "../../stores";

// The game page in the signed-in screen, drawn while app.gamePageId is set.
export function GamePageSlot() {
  const stores = useStores();
  // progress events are drawn by the inline progress display itself, so they do not redraw the page
  const { gamePageId, games, installed, activity } = useStoreKeys(stores.app, "gamePageId", "games", "installed", "activity");
  const selected = useStore(stores.gamePage, (s) => s.selected);
  // the game page's actions are remade only with the stores, so it is not redrawn for them
  const calls = useMemo(
    () => ({
      play: (game: ServerGame) => void play(stores, game),
      uninstall: (game: ServerGame) => uninstall(stores, game),
      openWizard: (game: ServerGame) => openWizard(stores, game.id),
      reloadGames: () => loadGames(stores),
    }),
    [stores],
  );
  useEffect(() => {
    // a card may open the page by setting the id alone
    if (gamePageId === null || (selected && String(selected.id) === String(gamePageId)) || gamePageId === -1) return;
    const game = games.find((g) => g.id === gamePageId);
    if (game) openGamePage(stores, game);
  }, [gamePageId]);
  useEffect(() => () => closeGamePage(stores), []);
  return (
    <GameScreenLoader
      games={games}
      installed={installed}
      activity={activity}
      play={calls.play}
      uninstall={calls.uninstall}
      openWizard={calls.openWizard}
      reloadGames={calls.reloadGames}
      // a new action gets a new display, without the marks of the one before
      progressView={activity && <InlineProgress key={activity.id} />}
    />
  );
}
