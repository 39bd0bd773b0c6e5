import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { SITE_PAGES, cssUrl, mediaUrl, openSitePage } from "../lib/address";
import { TELEGRAM_URL } from "../lib/config";
import { openUrl } from "../lib/shell";
import { useStoreKeys } from "../lib/store";
import { openView } from "./app-state";
import { IconMessage, IconQuestion } from "../icons";
import { VIEW_LIST } from "./views";
import { useStores } from "../stores";

function UserWidget() {
  const stores = useStores();
  const { user } = useStoreKeys(stores.page, "user");
  const name = (user?.fullname ?? "").trim();
  const avatar = (user?.avatar ?? "").trim();
  return (
    <div class="user-widget">
      <button
        class="user-avatar"
        aria-label="پروفایل"
        title={name || "پروفایل"}
        style={avatar ? { backgroundImage: cssUrl(mediaUrl(avatar)) } : undefined}
        onClick={() => openView(stores, "profile")}
      >
        {!avatar && (name ? Array.from(name)[0] : "K")}
      </button>
    </div>
  );
}

// Which ends of a scroll box hide some of its content: "start", "end", "both" or "" when all shows.
function useHiddenEnds<E extends HTMLElement>() {
  const ref = useRef<E>(null);
  const [ends, setEnds] = useState("");
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const check = () => {
      const before = el.scrollTop > 1;
      const after = el.scrollTop + el.clientHeight < el.scrollHeight - 1;
      setEnds(before && after ? "both" : before ? "start" : after ? "end" : "");
    };
    // The observer's first call comes once the box is laid out, before it is painted; measured
    // here, the box would be laid out inside the main app's first drawing.
    el.addEventListener("scroll", check, { passive: true });
    const watch = new ResizeObserver(check);
    watch.observe(el);
    return () => {
      el.removeEventListener("scroll", check);
      watch.disconnect();
    };
  }, []);
  return { ref, ends };
}

export function Sidebar() {
  const stores = useStores();
  const { view, dashboard } = useStoreKeys(stores.app, "view", "dashboard");
  const unreadNews = dashboard?.hasUnreadAppNews === true;
  const unread = Number(dashboard?.unreadNotifications) || 0;
  const entries = VIEW_LIST.filter((v) => v.icon);
  // a short window (banners above) scrolls the menu; a fade shows where entries are hidden
  const menu = useHiddenEnds<HTMLUListElement>();
  return (
    <nav class="sidebar" aria-label="منوی اصلی">
      <div class="brand">
        <span class="logo-icon">
          <img src="/logo.png" alt="" draggable={false} />
        </span>
        <div class="brand-text">
          <strong>Kestova</strong>
          <span>فارسی ساز بازی ها</span>
        </div>
      </div>
      <ul class="menu" ref={menu.ref} data-hidden={menu.ends || undefined}>
        {entries.map((v) => {
          const I = v.icon!;
          const alert = v.id === "news" && unreadNews;
          return [
            v.id === "settings" && <li key="spacer" class="menu-spacer" aria-hidden="true" />,
            v.id === "settings" && <li key="divider" class="divider" aria-hidden="true" />,
            <li key={v.id}>
              <button
                class={["menu-item", view === v.id && "active", alert && "danger"].filter(Boolean).join(" ")}
                title={v.label}
                aria-label={v.label}
                aria-current={view === v.id ? "page" : undefined}
                onClick={() => openView(stores, v.id)}
              >
                <I size={20} />
                <span class="menu-text">{v.label}</span>
                {alert && <span class="dot-badge" />}
                {v.id === "notifications" && unread > 0 && <span class="badge">{unread.toLocaleString("fa-IR")}</span>}
              </button>
            </li>,
          ];
        })}
        <li key="help">
          <button class="menu-item" title="راهنما" aria-label="راهنما" onClick={() => openSitePage(SITE_PAGES.support)}>
            <IconQuestion size={20} />
            <span class="menu-text">راهنما</span>
          </button>
        </li>
        <li key="telegram">
          <button
            class="menu-item"
            title="کانال تلگرام کستووا"
            aria-label="تلگرام"
            onClick={() => openUrl(TELEGRAM_URL).catch(() => {})}
          >
            <span class="mirror">
              <IconMessage size={20} />
            </span>
            <span class="menu-text">تلگرام</span>
          </button>
        </li>
      </ul>
      <UserWidget />
    </nav>
  );
}
