import type { Dashboard, NewsItem, NotificationItem, ServerGame } from "../lib/replies";
import { Store } from "../lib/store";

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
  view: string;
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

export const VIEW_HOME = "خانه";

export const app = new Store<AppState>({
  view: VIEW_HOME,
  games: [],
  customGames: [],
  news: [],
  notifications: [],
  dashboard: null,
  installed: {},
  online: true,
  failedPings: 0,
  restoredNotice: false,
  toast: null,
  confirm: null,
  heroShown: true,
  gamePageId: null,
  wizardGameId: null,
  activity: null,
  progress: null,
});

// The writes the views share; a view reads the store with useStore(app, selector).
export function openView(view: string): void {
  app.set({ view });
}

export function askConfirm(message: string, onConfirm: () => void): void {
  app.set({ confirm: { message, onConfirm } });
}

export function closeConfirm(): void {
  app.set({ confirm: null });
}

export function putToast(title: string, message: string): void {
  app.set({ toast: { title, message } });
}

export function clearToast(): void {
  app.set({ toast: null });
}

export function setDashboard(dashboard: Dashboard | null): void {
  app.set({ dashboard });
}

// Changes the dashboard held, when there is one.
export function updateDashboard(patch: (d: Dashboard) => Dashboard): void {
  app.set((s) => (s.dashboard ? { dashboard: patch(s.dashboard) } : {}));
}
