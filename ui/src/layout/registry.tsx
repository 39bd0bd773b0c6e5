// Where every view and shared overlay of the signed-in screen plugs in: one line each, the
// component itself or, for a piece loaded on first use, lazyPiece(() => import(...)). A slot left
// `null` shows an empty panel with its heading. Views are drawn with no props and read what they
// need from the stores (useStores, stores.ts).
import { ComponentType } from "preact";
import { InstallView } from "../views/install/InstallView";
import { LibraryView } from "../views/library/LibraryView";
import { lazyPiece } from "./lazy";
import type { ViewId } from "./views";
import { BannerEditor } from "../views/home/BannerEditor";
import { HomeView, HomeWidgets } from "../views/home/HomeView";
import { NewsView } from "../views/news/NewsView";
import { NotificationsView } from "../views/notifications/NotificationsView";
import { PerkModal } from "../views/profile/PerkModal";
import { ProfileView } from "../views/profile/ProfileView";
import { SettingsView } from "../views/settings/SettingsView";
import { StoreView } from "../views/store/StoreView";

type Slot = ComponentType | null;

export const VIEWS: Record<ViewId, Slot> = {
  home: HomeView,
  library: LibraryView,
  news: NewsView,
  install: InstallView,
  store: StoreView,
  notifications: NotificationsView,
  settings: SettingsView,
  profile: ProfileView,
};

// Overlays and pieces of the wrapper, each drawn where the layout places it:
export const SLOTS: Record<SlotId, Slot> = {
  updateNotice: lazyPiece(() => import("../update/slot").then((m) => m.UpdateNoticeSlot)), // top of the wrapper: the update banner and the mandatory update overlay
  homeWidgets: HomeWidgets, // after the view container while the home view shows, outside its animation
  perkModal: PerkModal,
  gamePage: lazyPiece(() => import("../views/game/slot").then((m) => m.GamePageSlot)), // drawn while app.gamePageId is set
  bannerEditor: BannerEditor,
  hero: lazyPiece(() => import("../views/hero/slot").then((m) => m.HeroScreenSlot)), // drawn while app.heroShown is true and the games list is not empty
  installWizard: lazyPiece(() => import("../views/install/Wizard").then((m) => m.Wizard)),
  launchModal: lazyPiece(() => import("../views/install/LaunchModal").then((m) => m.LaunchModal)),
};

export type SlotId =
  | "updateNotice"
  | "homeWidgets"
  | "perkModal"
  | "gamePage"
  | "bannerEditor"
  | "hero"
  | "installWizard"
  | "launchModal";
