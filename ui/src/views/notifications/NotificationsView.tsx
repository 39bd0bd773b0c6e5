import "./notifications.css";
import { useStore } from "../../lib/store";
import { api } from "../../lib/bridge";
import { persianDigits } from "../../lib/format";
import { IconBell } from "../../icons";
import type { NotificationItem } from "../../lib/replies";
import { updateDashboard } from "../../layout/app-state";
import { formatDay } from "../../layout/format";
import { SectionHeader } from "../../layout/pieces";
import { kindOf } from "./kinds";
import { MixedText } from "../../layout/MixedText";
import { Stores, useStores } from "../../stores";

export async function markNotificationRead(stores: Stores, id: number): Promise<void> {
  try {
    await api("POST", "/api/launcher/notifications", { notificationId: id });
  } catch {
    return;
  }
  stores.app.set((s) => ({ notifications: s.notifications.map((n) => (n.id === id ? { ...n, is_read: true } : n)) }));
  updateDashboard(stores, (d) => ({ ...d, unreadNotifications: Math.max(0, (Number(d.unreadNotifications) || 0) - 1) }));
}

function NotificationCard({ item }: { item: NotificationItem }) {
  const stores = useStores();
  const unread = !item.is_read;
  const kind = kindOf(item.type, item.title);
  const Ic = kind.icon;
  return (
    <div
      class={"notif-item" + (unread ? " unread" : "")}
      style={{ "--notif-tone": kind.tone }}
      onClick={() => unread && void markNotificationRead(stores, item.id)}
    >
      <span class="notif-ghost" aria-hidden="true">
        <Ic size={104} stroke={1} />
      </span>
      <span class="notif-icon">
        <Ic size={18} />
      </span>
      <div class="notif-text">
        <h3>
          <MixedText text={item.title ?? ""} />
        </h3>
        <p>
          <MixedText text={item.body ?? ""} />
        </p>
        <time>{formatDay(item.created_at)}</time>
      </div>
      {unread && <span class="notif-new">جدید</span>}
    </div>
  );
}

export function NotificationsView() {
  const stores = useStores();
  const list = useStore(stores.app, (s) => s.notifications);
  const unread = list.filter((n) => !n.is_read).length;
  const stats = unread > 0 ? [{ label: `${persianDigits(unread)} خوانده\u200cنشده`, tone: "accent" as const }] : [];
  return (
    <div class="notif-tab">
      <SectionHeader
        icon={IconBell}
        eyebrow={"اعلان\u200cها"}
        title={"اعلان\u200cهای سیستم"}
        subtitle={"پیام\u200cهای حساب کاربری، سفارش\u200cها و کیف پول شما. با یک کلیک روی هر اعلان، خوانده\u200cشده علامت می\u200cخورد."}
        stats={stats}
      />
      <div class="notif-list">
        {list.length === 0 ? (
          <p class="empty-text">اعلانی یافت نشد.</p>
        ) : (
          list.map((n) => <NotificationCard key={n.id} item={n} />)
        )}
      </div>
    </div>
  );
}
