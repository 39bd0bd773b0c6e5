import { formatNumber } from "../../lib/format";
import type { Dashboard, NewsItem, NotificationItem } from "../../lib/replies";
import { app as layoutApp, askConfirm, openView, ServerGame } from "../../layout/app-state";
import { formatDay, formatSize, longDuration, shortDuration } from "../../layout/format";
import { loadDashboard, loadGames, loadNews, loadNotifications } from "../../layout/loads";
import { GameTitle, PanelHeader, SectionHeader, splitTitle } from "../../layout/pieces";

// What the account views take from the main layout, in one place: the shared lists, the
// dashboard, the toast and confirmation slots, the view key and the loads.

export type { Dashboard, NewsItem, NotificationItem, ServerGame };
export type Subscription = NonNullable<Dashboard["subscription"]>;
export { askConfirm, GameTitle, PanelHeader, SectionHeader, splitTitle, longDuration, shortDuration };

export const app = layoutApp;

export const setView = openView;
export const putToast = (title: string, message: string) => app.set({ toast: { title, message } });
export const clearToast = () => app.set({ toast: null });
export const closeConfirm = () => app.set({ confirm: null });
export const setDashboard = (dashboard: Dashboard | null) => app.set({ dashboard });
export const updateDashboard = (patch: (d: Dashboard) => Dashboard) =>
  app.set((s) => (s.dashboard ? { dashboard: patch(s.dashboard) } : {}));

export const reloadGames = () => void loadGames();
export const reloadNews = () => void loadNews();
export const reloadNotifications = () => void loadNotifications();
export const reloadDashboard = () => void loadDashboard();

// A server time (Unix seconds, milliseconds or a date text) as a Date, or null.
export function toDate(value: unknown): Date | null {
  if (value === null || value === undefined || value === "") return null;
  let d: Date;
  if (typeof value === "number") d = new Date(value < 1e12 ? value * 1000 : value);
  else if (typeof value === "string") d = /^\d+$/.test(value) ? new Date(Number(value) * 1000) : new Date(value);
  else return null;
  return Number.isNaN(d.getTime()) ? null : d;
}

export const dateText = formatDay;
export const sizeText = formatSize;
export const numberText = (n: unknown) => formatNumber(Number(n) || 0);
