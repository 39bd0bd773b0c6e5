import { useEffect } from "preact/hooks";
import { app } from "../../layout/app-state";
import { loadGames } from "../../layout/loads";
import { useStore } from "../../lib/store";
import { GameScreenLoader } from "./lazy";
import { gameActions } from "./play";
import { closeGamePage, gamePage, openGamePage } from "./state";

const openWizard = (game: { id: number }) => app.set({ wizardGameId: game.id });

// The game page in the signed-in screen, drawn while app.gamePageId is set.
export function GamePageSlot() {
  const { gamePageId, games, installed, activity, progress } = useStore(app);
  const { selected } = useStore(gamePage);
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
      progress={progress}
      play={gameActions.play}
      uninstall={gameActions.uninstall}
      openWizard={openWizard}
      reloadGames={loadGames}
    />
  );
}
