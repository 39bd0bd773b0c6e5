import { api } from "../../lib/bridge";
import { updateDashboard } from "../../layout/app-state";
import type { Stores } from "../../stores";

// A failed post leaves the item unread and says nothing.
export async function markNewsRead(stores: Stores, id: number): Promise<void> {
  try {
    await api("POST", "/api/launcher/news", { newsId: id });
  } catch {
    return;
  }
  stores.app.set((s) => ({ news: s.news.map((n) => (n.id === id ? { ...n, is_read: true } : n)) }));
  updateDashboard(stores, (d) => ({ ...d, hasUnreadAppNews: false }));
}
