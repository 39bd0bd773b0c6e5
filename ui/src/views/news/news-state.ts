import { api } from "../../lib/bridge";
import { app, updateDashboard } from "../../layout/app-state";

// A failed post leaves the item unread and says nothing.
export async function markNewsRead(id: number): Promise<void> {
  try {
    await api("POST", "/api/launcher/news", { newsId: id });
  } catch {
    return;
  }
  app.set((s) => ({ news: s.news.map((n) => (n.id === id ? { ...n, is_read: true } : n)) }));
  updateDashboard((d) => ({ ...d, hasUnreadAppNews: false }));
}
