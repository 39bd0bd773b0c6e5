import { lazyPiece } from "../../layout/lazy";
import type { GameScreenProps } from "./GameScreen";
import { gamePage } from "./state";
import { useStore } from "../../lib/store";

export { openGamePage, closeGamePage } from "./state";

const LazyGameScreen = lazyPiece<GameScreenProps>(() => import("./GameScreen").then((m) => m.default));

// The game page with its props given: its script loads only once a game is opened.
export function GameScreenLoader(props: GameScreenProps) {
  const selected = useStore(gamePage, (s) => s.selected);
  return selected ? <LazyGameScreen {...props} /> : null;
}
