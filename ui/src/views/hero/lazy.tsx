import { lazyView } from "../game/lazy-view";
import type { HeroScreenProps } from "./HeroScreen";

// The hero screen as the main app mounts it: its script loads when it is first drawn.
export const HeroSlot = lazyView<HeroScreenProps>(() => import("./HeroScreen"));
