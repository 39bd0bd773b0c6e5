import { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { cssUrl, mediaUrl, pathId } from "../../lib/address";
import { persianDigits } from "../../lib/format";
import { injectStyle } from "../../lib/inject-style";
import { LayerKind, useLayer } from "../../lib/layers";
import { GameActions, WEBSITE_ONLY_TEXT } from "./actions";
import { formatDay, GameStats, GameTitle, persianTitle, ScreenChrome, ServerGame, shortDuration } from "./common";
import {
  IconArrowRight, IconCalendar, IconChevronLeft, IconChevronRight, IconClock, IconDots, IconDownload, IconDrive,
  IconFilm, IconGlobe, IconImage, IconLanguage, IconPlay, IconTrash, IconTrophy, IconUsers,
} from "../../icons";
import { MediaItem, mediaItems, useVideo, VideoKind } from "./media";
import { VideoPlayer } from "./VideoPlayer";
import gamePageCss from "./game-page.lazy.css";
import type { Activity } from "../../layout/app-state";
import { CoverImage } from "../../layout/CoverImage";
import { MixedLines, MixedText } from "../../layout/MixedText";

injectStyle("game-page", gamePageCss);

export interface GamePageProps {
  game: ServerGame;
  status: GameStats | null;
  statusError: string | null;
  installedPatch: boolean;
  activity: Pick<Activity, "mode" | "finished"> | null;
  actions: GameActions;
  onBack(): void;
  // The inline progress display of a running action, drawn in place of the action bar.
  progressView?: ComponentChildren;
}


function videoGameId(game: ServerGame): number | null {
  try {
    return Number(pathId(game.id));
  } catch {
    return null;
  }
}

const clamp = (n: unknown) => Math.max(0, Math.min(100, Number(n) || 0));
const blank = (v: unknown) => v === null || v === undefined || String(v).trim() === "";

function VideoSlot({ gameId, kind, className }: { gameId: number | null; kind: VideoKind; className?: string }) {
  const slot = useVideo(gameId, kind, true);
  return <VideoPlayer {...slot} className={className} />;
}

function Offsite({ url, onOpenUrl, text, className }: { url: string; onOpenUrl(u: string): void; text: string; className: string }) {
  return (
    <div class={className}>
      <IconPlay size={40} />
      <p>{text}</p>
      <button class="gp-btn ghost" onClick={() => onOpenUrl(url)}>
        <IconGlobe size={16} /> تماشا در مرورگر
      </button>
    </div>
  );
}

function Slider({ items, gameId, onOpenUrl }: { items: MediaItem[]; gameId: number | null; onOpenUrl(u: string): void }) {
  const [index, setIndex] = useState(0);
  const at = Math.min(index, items.length - 1);
  const item = items[at];
  const step = (d: number) => setIndex((at + d + items.length) % items.length);
  return (
    <div class="gp-slider">
      <div class="gp-slide">
        {item.type === "image" ? (
          <CoverImage key={"img" + at} class="gp-slide-media" src={item.url} alt={item.label} draggable={false} placeholder={false} />
        ) : item.playable ? (
          <VideoSlot key={"v" + item.kind} gameId={gameId} kind={item.kind} className="sv-fill" />
        ) : (
          <Offsite
            key={"o" + item.kind}
            url={item.url}
            onOpenUrl={onOpenUrl}
            className="gp-slide-offsite"
            text="این ویدئو روی سرویس دیگری منتشر شده و در لانچر پخش نمی‌شود."
          />
        )}
        {items.length > 1 && (
          <>
            <button class="gp-slide-nav prev" aria-label="قبلی" onClick={() => step(-1)}>
              <IconChevronRight />
            </button>
            <button class="gp-slide-nav next" aria-label="بعدی" onClick={() => step(1)}>
              <IconChevronLeft />
            </button>
          </>
        )}
      </div>
      <div class="gp-slide-caption">
        <span class="gp-slide-kind">
          {item.type === "video" ? <IconFilm size={15} /> : <IconImage size={15} />}
          {item.label}
        </span>
        <span class="gp-slide-count">
          {persianDigits(at + 1)} از {persianDigits(items.length)}
        </span>
      </div>
      {items.length > 1 && (
        <div class="gp-slide-dots" role="tablist" aria-label="تصاویر و ویدئوها">
          {items.map((it, i) => (
            <button
              key={it.label}
              class={"gp-slide-dot" + (i === at ? " is-active" : "")}
              role="tab"
              aria-selected={i === at}
              title={it.label}
              aria-label={it.label}
              onClick={() => setIndex(i)}
            />
          ))}
        </div>
      )}
    </div>
  );
}

function VideoFigure({ item, gameId, onOpenUrl }: { item: Extract<MediaItem, { type: "video" }>; gameId: number | null; onOpenUrl(u: string): void }) {
  const [started, setStarted] = useState(false);
  const caption = item.kind === "trailer" ? "تریلر بازی" : "آموزش نصب فارسی‌ساز";
  return (
    <figure class="gp-video">
      {!item.playable ? (
        <Offsite url={item.url} onOpenUrl={onOpenUrl} className="gp-video-offsite" text="روی سرویس دیگری منتشر شده است." />
      ) : started ? (
        <VideoSlot gameId={gameId} kind={item.kind} />
      ) : (
        <button class="gp-video-start" onClick={() => setStarted(true)}>
          <IconPlay size={38} />
          <span>پخش</span>
        </button>
      )}
      <figcaption>{caption}</figcaption>
    </figure>
  );
}

function Stat(p: { icon: ComponentChildren; label: string; value: ComponentChildren; note: ComponentChildren; accent?: boolean; meter?: number }) {
  return (
    <div class={"gp-stat" + (p.accent ? " is-accent" : "")}>
      <span class="gp-stat-icon">{p.icon}</span>
      <span class="gp-stat-label">{p.label}</span>
      <strong class="gp-stat-value">{p.value}</strong>
      <span class="gp-stat-note">{p.note}</span>
      {p.meter !== undefined && (
        <span class="gp-stat-meter">
          <span style={{ width: `${p.meter}%` }} />
        </span>
      )}
    </div>
  );
}

function Stats({ status }: { status: GameStats }) {
  const g = status.game ?? {};
  const you = status.you ?? {};
  const players = status.leaderboard?.players ?? 0;
  const percent = clamp(g.translationPercent);
  const hasRank = you.rank !== null && you.rank !== undefined;
  return (
    <div class="gp-stats">
      <Stat icon={<IconClock />} label="زمان بازی شما" value={shortDuration(you.seconds)} note={`${persianDigits(you.sessions ?? 0)} بار اجرا`} accent />
      {hasRank ? (
        <Stat icon={<IconTrophy />} label="رتبهٔ شما" value={"#" + persianDigits(you.rank as number)} note={`از ${persianDigits(players)} بازیکن`} />
      ) : (
        <Stat icon={<IconUsers />} label="بازیکنان" value={persianDigits(players)} note="این بازی را اجرا کرده‌اند" />
      )}
      <Stat
        icon={<IconLanguage />}
        label="پیشرفت ترجمه"
        value={persianDigits(Number(g.translationPercent) || 0) + "٪"}
        note={<MixedText text={g.translationType || "فارسی‌سازی"} />}
        meter={percent}
      />
      <Stat
        icon={<IconDrive />}
        label="حجم"
        value={<MixedText text={g.fileSize || "—"} />}
        note={g.version ? <MixedText text={`نسخهٔ ${g.version}`} /> : "فارسی‌ساز"}
      />
      <Stat
        icon={<IconCalendar />}
        label="آخرین اجرا"
        value={formatDay(you.lastPlayedAt)}
        note={you.lastPlayedAt?.ms == null ? "هنوز اجرا نشده" : "روی این حساب"}
      />
    </div>
  );
}

function Leaderboard({ status }: { status: GameStats }) {
  const board = status.leaderboard ?? {};
  const top = Array.isArray(board.top) ? board.top : [];
  const rank = status.you?.rank;
  const listed = top.some((r) => r.isYou);
  return (
    <section class="gp-card">
      <h2 class="gp-card-title">
        برترین بازیکنان <span class="gp-card-aside">{persianDigits(board.players ?? 0)} بازیکن</span>
      </h2>
      {top.length === 0 ? (
        <p class="gp-empty">هنوز کسی این بازی را اجرا نکرده است. اولین نفر باشید!</p>
      ) : (
        <ol class="gp-board">
          {top.map((row) => {
            const name = row.name ?? "";
            return (
              <li key={`${row.rank}-${name}`} class={row.isYou ? "you" : undefined}>
                <span class={"gp-board-rank " + (row.rank >= 1 && row.rank <= 3 ? "r" + row.rank : "rn")}>{persianDigits(row.rank)}</span>
                {row.avatar ? (
                  <span class="gp-board-art" style={{ backgroundImage: cssUrl(mediaUrl(row.avatar)) }} />
                ) : (
                  <span class="gp-board-art letter">{name.trim().charAt(0)}</span>
                )}
                <span class="gp-board-name">
                  <MixedText text={name} />
                  {row.isYou && <em>شما</em>}
                </span>
                <span class="gp-board-time">{shortDuration(row.seconds)}</span>
              </li>
            );
          })}
        </ol>
      )}
      {rank !== null && rank !== undefined && !listed && <p class="gp-your-rank">شما در رتبهٔ {persianDigits(rank)} هستید.</p>}
    </section>
  );
}

const FACTS: Array<[string, keyof NonNullable<GameStats["game"]>]> = [
  ["ژانر", "genre"],
  ["پلتفرم", "platforms"],
  ["نوع ترجمه", "translationType"],
  ["مترجم", "translator"],
  ["نسخهٔ بازی", "version"],
  ["حجم", "fileSize"],
  ["نسخه‌های پشتیبانی‌شده", "supportedVersions"],
  ["وضعیت کرک", "crackStatus"],
];

function Body({ status, gameId, actions }: { status: GameStats; gameId: number | null; actions: GameActions }) {
  const g = status.game ?? {};
  const items = mediaItems(status);
  const videos = items.filter((i): i is Extract<MediaItem, { type: "video" }> => i.type === "video");
  const facts = FACTS.filter(([, k]) => !blank(g[k]));
  const percent = clamp(g.translationPercent);
  return (
    <div class="gp-body">
      <div class="gp-col">
        {items.length > 0 && <Slider items={items} gameId={gameId} onOpenUrl={actions.onOpenUrl} />}
        <section class="gp-card">
          <h2 class="gp-card-title">دربارهٔ این بازی</h2>
          <p class="gp-desc">
            <MixedLines text={g.description || "توضیحی برای این بازی ثبت نشده است."} />
          </p>
          <div class="gp-translation">
            <span>پیشرفت ترجمه</span>
            <span class="gp-translation-track">
              <span class="gp-translation-fill" style={{ width: `${percent}%` }} />
            </span>
            <span>{persianDigits(percent)}٪</span>
          </div>
        </section>
        {facts.length > 0 && (
          <section class="gp-card">
            <h2 class="gp-card-title">مشخصات</h2>
            <dl class="gp-facts">
              {facts.map(([label, key]) => (
                <div class="gp-fact" key={key}>
                  <dt>{label}</dt>
                  <dd>
                    <MixedText text={String(g[key])} />
                  </dd>
                </div>
              ))}
            </dl>
          </section>
        )}
        {videos.length > 0 && (
          <section class="gp-card">
            <h2 class="gp-card-title">ویدئوها</h2>
            <div class="gp-videos">
              {videos.map((v) => (
                <VideoFigure key={v.kind} item={v} gameId={gameId} onOpenUrl={actions.onOpenUrl} />
              ))}
            </div>
          </section>
        )}
      </div>
      <div class="gp-col gp-col-side">
        <Leaderboard status={status} />
      </div>
    </div>
  );
}

function ActionBar({ game, installed, actions }: { game: ServerGame; installed: boolean; actions: GameActions }) {
  const [menu, setMenu] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
  const website = game.websiteDownloadOnly === true;
  const ready = game.install?.status === "ready";
  useEffect(() => {
    if (!menu) return;
    const away = (e: Event) => {
      if (!wrap.current?.contains(e.target as Node)) setMenu(false);
    };
    const esc = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopImmediatePropagation();
        setMenu(false);
      }
    };
    document.addEventListener("mousedown", away, true);
    window.addEventListener("keydown", esc, true);
    return () => {
      document.removeEventListener("mousedown", away, true);
      window.removeEventListener("keydown", esc, true);
    };
  }, [menu]);
  const item = (label: string, run: () => void, extra: { disabled?: boolean; danger?: boolean } = {}) => (
    <button
      key={label}
      role="menuitem"
      class={"gp-menu-item" + (extra.danger ? " danger" : "")}
      disabled={extra.disabled}
      onClick={() => {
        setMenu(false);
        run();
      }}
    >
      {label}
    </button>
  );
  let note: string;
  if (website) note = WEBSITE_ONLY_TEXT;
  else if (ready && installed)
    note = game.lastPlayedAt?.ms == null ? "فارسی‌ساز نصب است و آمادهٔ اجراست." : `فارسی‌ساز نصب است · آخرین اجرا: ${formatDay(game.lastPlayedAt)}`;
  else if (ready) note = "فارسی‌ساز هنوز نصب نشده — با زدن «اجرای بازی» ابتدا دانلود و نصب می‌شود.";
  else note = "برای اجرا، ابتدا مسیر نصب فارسی‌ساز این بازی را مشخص کنید.";
  return (
    <div class="gp-actionbar">
      <div class="gp-actions">
        {website ? (
          <button class="gp-btn primary" onClick={actions.onOpenSite}>
            <IconGlobe /> دانلود از سایت
          </button>
        ) : ready ? (
          <>
            <button class="gp-btn primary" onClick={actions.onPlay}>
              <IconPlay /> اجرای بازی
            </button>
            {installed && (
              <button class="gp-btn ghost" onClick={actions.onUninstall}>
                <IconTrash /> حذف فارسی‌ساز
              </button>
            )}
          </>
        ) : (
          <button class="gp-btn primary" onClick={actions.onSetPath}>
            <IconDownload /> نصب فارسی‌ساز
          </button>
        )}
        <div class="gp-menu-wrap" ref={wrap}>
          <button class="gp-btn icon" title="گزینه‌های بیشتر" aria-label="گزینه‌های بیشتر" aria-expanded={menu} onClick={() => setMenu(!menu)}>
            <IconDots />
          </button>
          {menu && (
            <div class="gp-menu" role="menu">
              {item("مشاهده در وب‌سایت", actions.onOpenSite)}
              {!website && item("باز کردن پوشهٔ بازی", actions.onOpenFolder, { disabled: !ready })}
              {!website && item(ready ? "تغییر مسیر نصب" : "تنظیم مسیر نصب", actions.onSetPath)}
              {!website && item("بررسی به‌روزرسانی", actions.onCheckUpdate)}
              {item("کپی شمارهٔ سفارش", actions.onCopyOrder)}
              {!website && ready && item("حذف مسیر نصب", actions.onClearInstall, { danger: true })}
            </div>
          )}
        </div>
      </div>
      <p class="gp-action-note">{note}</p>
    </div>
  );
}

function useScrollers(area: { current: HTMLDivElement | null }, deps: unknown[]) {
  const [can, setCan] = useState({ up: false, down: false });
  const measure = () => {
    const el = area.current;
    if (!el) return;
    const up = el.scrollTop > 2;
    const down = el.scrollHeight - el.clientHeight - el.scrollTop > 2;
    setCan((c) => (c.up === up && c.down === down ? c : { up, down }));
  };
  useLayoutEffect(measure, deps);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    for (const child of Array.from(el.children)) watch.observe(child);
    el.addEventListener("scroll", measure, { passive: true });
    return () => {
      watch.disconnect();
      el.removeEventListener("scroll", measure);
    };
  }, deps);
  const by = (sign: number) => {
    const el = area.current;
    if (!el) return;
    const smooth = !window.matchMedia("(prefers-reduced-motion: reduce)").matches;
    el.scrollBy({ top: sign * el.clientHeight * 0.8, behavior: smooth ? "smooth" : "auto" });
  };
  return { can, by };
}

export function GamePage(props: GamePageProps) {
  const { game, status, statusError, installedPatch, activity, actions, onBack } = props;
  const scroll = useRef<HTMLDivElement>(null);
  const { can, by } = useScrollers(scroll, [status, statusError, activity]);
  const screen = useRef<HTMLElement>(null);
  useLayer(screen, { open: true, kind: LayerKind.Screen, onEscape: onBack });
  const g = status?.game;
  const banner = mediaUrl(g?.bannerImage || game.coverImage);
  const title = g?.title || game.title;
  const ready = game.install?.status === "ready";
  const gameId = videoGameId(game);
  return (
    <section class="gp-screen" dir="rtl" ref={screen} aria-label={persianTitle(title)}>
      <ScreenChrome prefix="gp" />
      <div class="gp-scroll" ref={scroll}>
        <header class="gp-banner" style={{ backgroundImage: cssUrl(banner) }}>
          <div class="gp-banner-veil" />
          <button class="gp-back" title="بازگشت به کتابخانه" aria-label="بازگشت به کتابخانه" onClick={onBack}>
            <IconArrowRight />
          </button>
          <div class="gp-banner-row">
            <CoverImage class="gp-cover" src={mediaUrl(game.coverImage)} alt="" draggable={false} />
            <div class="gp-banner-text">
              <div class="gp-title-wrap">
                <GameTitle as="h1" title={title} className="gp-title" size="md" />
              </div>
              <div class="gp-chips">
                {ready &&
                  (installedPatch ? (
                    <span key="inst" class="gp-chip ok">فارسی‌ساز نصب شده</span>
                  ) : (
                    <span key="path" class="gp-chip">مسیر نصب مشخص شده</span>
                  ))}
                {game.subscriptionPerk && (
                  <span key="perk" class="gp-chip perk">رایگان با اشتراک تا {formatDay(game.perkExpiresAt)}</span>
                )}
                {game.websiteDownloadOnly && <span key="web" class="gp-chip">دانلود از وب‌سایت</span>}
                {(game.playtimeSeconds ?? 0) > 0 && (
                  <span key="time" class="gp-chip">
                    <IconClock size={14} /> {shortDuration(game.playtimeSeconds)}
                  </span>
                )}
                <span key="order" class="gp-chip">سفارش {persianDigits(String(game.orderNumber ?? ""))}</span>
              </div>
            </div>
          </div>
        </header>
        {activity ? (
          <div class="gp-actionbar">{props.progressView}</div>
        ) : (
          <ActionBar game={game} installed={installedPatch} actions={actions} />
        )}
        {statusError ? (
          <div class="gp-message">
            <p>
              <MixedText text={statusError} />
            </p>
            <button class="gp-btn ghost" onClick={actions.onRetry}>
              تلاش مجدد
            </button>
          </div>
        ) : !status ? (
          <div class="gp-message">
            <span class="sv-spin" aria-hidden="true" />
            <p>در حال دریافت اطلاعات…</p>
          </div>
        ) : (
          <>
            <Stats status={status} />
            <Body status={status} gameId={gameId} actions={actions} />
          </>
        )}
        <div class="gp-tail" />
      </div>
      {(can.up || can.down) && (
        <div class="gp-scrollers">
          <button class="gp-scroller" aria-label="اسکرول به بالا" disabled={!can.up} onClick={() => by(-1)}>
            بالا
          </button>
          <button class="gp-scroller" aria-label="اسکرول به پایین" disabled={!can.down} onClick={() => by(1)}>
            پایین
          </button>
        </div>
      )}
    </section>
  );
}
