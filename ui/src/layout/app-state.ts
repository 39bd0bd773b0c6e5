import type { Dashboard, NewsItem, NotificationItem, ServerGame } from "../lib/replies";
import type { ViewId } from "./views";
import type { Stores } from "../stores";

export type { ServerGame };

export interface CustomGame {
  id: number;
  title: string;
  coverImage: string;
  exePath: string;
  addedAt: number;
}

export type ActivityMode = "install" | "launch" | "uninstall";

// The one install, launch or uninstall the progress displays draw. `id` tells actions apart:
// only the action that made a record may finish or clear it.
export interface Activity {
  id: number;
  visible: boolean;
  finished: boolean;
  mode: ActivityMode;
  game: ServerGame;
  orderId?: string | number | null;
}

export interface LaunchProgress {
  stage: string;
  message: string;
  current: number;
  total: number;
  bytesDone: number;
  bytesTotal: number;
  bytesPerSecond: number;
}

export interface ConfirmRequest {
  message: string;
  onConfirm: () => void;
}

export interface AppState {
  view: ViewId;
  games: ServerGame[];
  customGames: CustomGame[];
  news: NewsItem[];
  notifications: NotificationItem[];
  dashboard: Dashboard | null;
  installed: Record<number, true>;
  online: boolean;
  failedPings: number;
  restoredNotice: boolean;
  toast: { title: string; message: string } | null;
  confirm: ConfirmRequest | null;
  heroShown: boolean;
  // the game whose game page is open, or null
  gamePageId: number | null;
  // the game the install-path wizard was opened for, or null
  wizardGameId: number | null;
  activity: Activity | null;
  // the last launch-progress payload that may be drawn on the current activity
  progress: LaunchProgress | null;
}


// The writes the views share; a view reads the store with useStore(stores.app, selector).
export function openView(stores: Stores, view: ViewId): void {
  stores.app.set({ view });
}

export function askConfirm(stores: Stores, message: string, onConfirm: () => void): void {
  stores.app.set({ confirm: { message, onConfirm } });
}

export function closeConfirm(stores: Stores): void {
  stores.app.set({ confirm: null });
}

export function putToast(stores: Stores, title: string, message: string): void {
  stores.app.set({ toast: { title, message } });
}

export function clearToast(stores: Stores): void {
  stores.app.set({ toast: null });
}

export function setDashboard(stores: Stores, dashboard: Dashboard | null): void {
  stores.app.set({ dashboard });
}

// Changes the dashboard held, when there is one.
export function updateDashboard(stores: Stores, patch: (d: Dashboard) => Dashboard): void {
  stores.app.set((s) => (s.dashboard ? { dashboard: patch(s.dashboard) } : {}));
}
