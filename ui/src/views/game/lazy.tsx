import { lazyPiece } from "../../layout/lazy";
import type { GameScreenProps } from "./GameScreen";
import { useStore } from "../../lib/store";
import { useStores } from "../../stores";

export { openGamePage, closeGamePage } from "./state";

const LazyGameScreen = lazyPiece<GameScreenProps>(() => import("./GameScreen").then((m) => m.default));

// The game page with its props given: its script loads only once a game is opened.
export function GameScreenLoader(props: GameScreenProps) {
  const stores = useStores();
  const selected = useStore(stores.gamePage, (s) => s.selected);
  return selected ? <LazyGameScreen {...props} /> : null;
}
