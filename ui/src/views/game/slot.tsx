import { useEffect } from "preact/hooks";
import { app } from "../../layout/app-state";
import { loadGames } from "../../layout/loads";
import { useStore, useStoreKeys } from "../../lib/store";
import { InlineProgress } from "../install/progress";
import { openWizard } from "../install/wizard-state";
import { play, uninstall } from "../library/actions";
import type { ServerGame } from "./common";
import { GameScreenLoader } from "./lazy";
import { closeGamePage, gamePage, openGamePage } from "./state";

const playGame = (game: ServerGame) => void play(game);
const openWizardFor = (game: ServerGame) => openWizard(game.id);

// The game page in the signed-in screen, drawn while app.gamePageId is set.
export function GamePageSlot() {
  // progress events are drawn by the inline progress display itself, so they do not redraw the page
  const { gamePageId, games, installed, activity } = useStoreKeys(app, "gamePageId", "games", "installed", "activity");
  const selected = useStore(gamePage, (s) => s.selected);
  useEffect(() => {
    // a card may open the page by setting the id alone
    if (gamePageId === null || (selected && String(selected.id) === String(gamePageId)) || gamePageId === -1) return;
    const game = games.find((g) => g.id === gamePageId);
    if (game) openGamePage(game);
  }, [gamePageId]);
  useEffect(() => () => closeGamePage(), []);
  return (
    <GameScreenLoader
      games={games}
      installed={installed}
      activity={activity}
      play={playGame}
      uninstall={uninstall}
      openWizard={openWizardFor}
      reloadGames={loadGames}
      // a new action gets a new display, without the marks of the one before
      progressView={activity && <InlineProgress key={activity.id} />}
    />
  );
}
