import "./news.css";
import { useStore } from "../../lib/store";
import { useMemo } from "preact/hooks";
import { mediaUrl } from "../../lib/address";
import { persianDigits } from "../../lib/format";
import { openUrl } from "../../lib/shell";
import { IconBell, IconNewspaper } from "../../icons";
import type { NewsItem } from "../../lib/replies";
import { formatDay } from "../../layout/format";
import { SectionHeader } from "../../layout/pieces";
import { markNewsRead } from "./news-state";
import { cleanNewsHtml } from "./sanitize";
import { CoverImage } from "../../layout/CoverImage";
import { MixedText } from "../../layout/MixedText";
import { useDrawnCount } from "../../layout/windowing";
import { useStores } from "../../stores";

// Links of the description leave through the URL opener; the window stays on the page.
function openLinkOf(e: MouseEvent): void {
  const link = (e.target as Element | null)?.closest?.("a");
  if (!link) return;
  e.preventDefault();
  const href = link.getAttribute("href");
  if (href) openUrl(href).catch(() => {});
}

function NewsCard({ item }: { item: NewsItem }) {
  const stores = useStores();
  const unread = !item.is_read;
  const html = useMemo(() => cleanNewsHtml(item.description), [item.description]);
  const onClick = (e: MouseEvent) => {
    openLinkOf(e);
    if (unread) void markNewsRead(stores, item.id);
  };
  return (
    <article class={"news-item" + (unread ? " unread" : " read")} onClick={onClick}>
      {unread && <span class="news-new">جدید</span>}
      {item.cover_image && <CoverImage class="news-cover" src={mediaUrl(item.cover_image)} alt="" loading="lazy" />}
      <div class="news-body">
        <h3 class="news-title">
          <MixedText text={item.title ?? ""} />
        </h3>
        <div class="news-chips">
          {item.version && <span class="news-chip" dir="ltr">v{item.version}</span>}
          {item.category_name && (
            <span class="news-chip category" style={{ background: item.category_color || "var(--primary)" }}>
              <MixedText text={item.category_name} />
            </span>
          )}
        </div>
        <div class="news-desc" dangerouslySetInnerHTML={{ __html: html }} />
        <time class="news-date">{formatDay(item.created_at)}</time>
      </div>
    </article>
  );
}

export function NewsView() {
  const stores = useStores();
  const news = useStore(stores.app, (s) => s.news);
  const unread = news.filter((n) => !n.is_read).length;
  const drawn = useDrawnCount(news.length);
  const stats = unread > 0 ? [{ icon: IconBell, label: `${persianDigits(unread)} خبر خوانده\u200cنشده`, tone: "accent" as const }] : [];
  return (
    <div class="news-tab">
      <SectionHeader
        icon={IconNewspaper}
        eyebrow="اخبار"
        title="اخبار اختصاصی لانچر"
        subtitle={"انتشار فارسی\u200cسازهای تازه، به\u200cروزرسانی\u200cها و تغییرات لانچر. روی هر خبر بزنید تا خوانده\u200cشده علامت بخورد."}
        stats={stats}
      />
      <div class="news-list">
        {news.length === 0 ? (
          <p class="empty-text">خبری یافت نشد.</p>
        ) : (
          news.slice(0, drawn).map((n) => <NewsCard key={n.id} item={n} />)
        )}
      </div>
    </div>
  );
}
