import { ComponentChildren } from "preact";
import { useMemo } from "preact/hooks";
import type { AppState } from "../../layout/app-state";
import { useStoreKeys } from "../../lib/store";
import { checkGameUpdate, clearInstallPath, copyOrderNumber, GameActions, openGameFolder, openGameSite, openInBrowser } from "./actions";
import type { ServerGame } from "./common";
import { GamePage } from "./GamePage";
import { closeGamePage, retryGamePage, shownGame } from "./state";
import { useStores } from "../../stores";

// What the main app hands the game page: its store's lists and the shared game actions.
export interface GameScreenProps {
  games: AppState["games"];
  installed: AppState["installed"];
  activity: AppState["activity"];
  play(game: ServerGame): void;
  uninstall(game: ServerGame): void;
  openWizard(game: ServerGame): void;
  reloadGames(): Promise<void>;
  progressView?: ComponentChildren;
}

export function GameScreen(props: GameScreenProps) {
  const stores = useStores();
  const state = useStoreKeys(stores.gamePage, "selected", "status", "statusError");
  const selected = state.selected;
  const game = selected ? shownGame(selected, props.games) : null;
  const actions = useMemo<GameActions | null>(() => {
    if (!game) return null;
    return {
      onRetry: () => retryGamePage(stores),
      onPlay: () => props.play(game),
      onUninstall: () => props.uninstall(game),
      onSetPath: () => props.openWizard(game),
      onOpenFolder: () => void openGameFolder(game),
      onOpenUrl: openInBrowser,
      onOpenSite: () => openGameSite(game),
      onCopyOrder: () => void copyOrderNumber(game),
      onCheckUpdate: () => void checkGameUpdate(game, props.reloadGames),
      onClearInstall: () => void clearInstallPath(game, props.reloadGames),
    };
  }, [stores, game, props.play, props.uninstall, props.openWizard, props.reloadGames]);
  if (!game || !actions) return null;
  const a = props.activity;
  const mine = a && !a.visible && String(a.game?.id) === String(game.id) ? { mode: a.mode, finished: a.finished } : null;
  return (
    <GamePage
      game={game}
      status={state.status}
      statusError={state.statusError}
      installedPatch={props.installed[game.id] === true}
      activity={mine}
      actions={actions}
      onBack={() => closeGamePage(stores)}
      progressView={props.progressView}
    />
  );
}

export default GameScreen;
