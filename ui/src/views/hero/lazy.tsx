import { lazyPiece } from "../../layout/lazy";
import type { HeroScreenProps } from "./HeroScreen";

// The hero screen as the main app mounts it: its script loads when it is first drawn.
export const HeroSlot = lazyPiece<HeroScreenProps>(() => import("./HeroScreen").then((m) => m.default));
