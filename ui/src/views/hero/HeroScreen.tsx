import { ComponentType } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { apiRead, invoke } from "../../lib/bridge";
import { REPLIES, StoreGame } from "../../lib/replies";
import { cssUrl, mediaUrl, pathId, SITE_PAGES } from "../../lib/address";
import { SITE_URL } from "../../lib/config";
import { shortenError } from "../../lib/errors";
import { persianDigits } from "../../lib/format";
import { injectStyle } from "../../lib/inject-style";
import { LayerKind, useLayer } from "../../lib/layers";
import type { User } from "../../state";
import { GameStats, GameTitle, longDuration, persianTitle, ScreenChrome, ServerGame, shortDuration } from "../game/common";
import { IconCart, IconChart, IconCloudOff, IconCrown, IconHome, IconTrophy, IconUser } from "../../icons";
import { isGifAddress, PlayEvent, weekChart } from "./week";
import heroCss from "./hero.lazy.css";
import { MixedText } from "../../layout/MixedText";

injectStyle("hero", heroCss);

export interface HeroAction {
  cta: string;
  CtaIcon: ComponentType<{ size?: number }>;
}

// Time for the motion layer's wait and the week chart; replaceable so both can be pinned.
export interface HeroClock {
  now(): number;
  after(ms: number, run: () => void): () => void;
}

const systemClock: HeroClock = {
  now: () => Date.now(),
  after: (ms, run) => {
    const id = window.setTimeout(run, ms);
    return () => window.clearTimeout(id);
  },
};

export interface HeroScreenProps {
  games: ServerGame[];
  initialGameId?: number | string | null;
  onPlay(game: ServerGame): void;
  action(game: ServerGame): HeroAction;
  onOpenUrl(url: string): void;
  user: User | null;
  onProfile(): void;
  onBack(): void;
  clock?: HeroClock;
  random?: () => number;
}

const MOTION_DELAY_MS = 5000;

interface Loaded {
  stats: GameStats | null;
  error: string | null;
  history: PlayEvent[];
  loading: boolean;
}

function useGameData(game: ServerGame | null): Loaded {
  const [data, setData] = useState<Loaded>({ stats: null, error: null, history: [], loading: false });
  const counter = useRef(0);
  const id = game ? String(game.id) : null;
  useEffect(() => {
    if (id === null) return;
    const mine = ++counter.current;
    setData({ stats: null, error: null, history: [], loading: true });
    let safe: string;
    try {
      safe = pathId(id);
    } catch {
      setData({ stats: null, error: "شناسه بازی نامعتبر است.", history: [], loading: false });
      return;
    }
    const stats = apiRead(REPLIES.gameStats, "GET", `/api/launcher/playtime?gameId=${safe}`).then(
      (s) => ({ stats: s ?? {}, error: null }),
      (e) => ({ stats: null, error: shortenError(e) }),
    );
    const history = invoke("playtime_history", { gameId: Number(safe) }).then(
      (h) => (Array.isArray(h) ? h : []),
      () => [] as PlayEvent[],
    );
    Promise.all([stats, history]).then(([s, h]) => {
      if (mine === counter.current) setData({ ...s, history: h, loading: false });
    });
  }, [id]);
  return data;
}

// Shows the banner video (or GIF) once it is ready and the game has been on screen for 5 s.
function MotionLayer({ url, shownAt, clock }: { url: string; shownAt: number; clock: HeroClock }) {
  const gif = isGifAddress(url);
  const [ready, setReady] = useState(false);
  const [waited, setWaited] = useState(false);
  const video = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    setReady(false);
    setWaited(false);
    const left = Math.max(0, shownAt + MOTION_DELAY_MS - clock.now());
    const cancel = clock.after(left, () => setWaited(true));
    if (!gif) return cancel;
    let alive = true;
    const img = new Image();
    img.onload = () => alive && setReady(true);
    img.src = url;
    return () => {
      alive = false;
      cancel();
    };
  }, [url, shownAt]);
  const shown = ready && waited;
  useEffect(() => {
    const v = video.current;
    if (!shown || gif || !v) return;
    v.currentTime = 0;
    v.play().catch(() => {});
  }, [shown]);
  if (gif) return <img class={"hero-motion" + (shown ? " in" : "")} src={ready ? url : undefined} alt="" draggable={false} />;
  return (
    <video
      ref={video}
      class={"hero-motion" + (shown ? " visible" : "")}
      src={url}
      muted
      loop
      playsInline
      preload="auto"
      onCanPlayThrough={() => setReady(true)}
    />
  );
}

function Backdrop({ url }: { url: string }) {
  // the previous picture stays underneath while the new one fades in
  const [layers, setLayers] = useState<string[]>([url]);
  useEffect(() => setLayers((l) => (l[l.length - 1] === url ? l : [...l.slice(-1), url])), [url]);
  return (
    <div class="hero-backdrop">
      {layers.map((u) => (
        <div key={u} class="hero-backdrop-layer" style={{ backgroundImage: cssUrl(u) }} />
      ))}
    </div>
  );
}

export function HeroScreen(props: HeroScreenProps) {
  const { games, user } = props;
  const clock = props.clock ?? systemClock;
  const [firstId] = useState(() => {
    if (props.initialGameId !== undefined && props.initialGameId !== null) return String(props.initialGameId);
    if (!games.length) return null;
    const pick = Math.min(games.length - 1, Math.floor((props.random ?? Math.random)() * games.length));
    return String(games[pick].id);
  });
  const [selectedId, setSelectedId] = useState<string | null>(firstId);
  const [storeGames, setStoreGames] = useState<StoreGame[]>([]);
  const game = games.find((g) => String(g.id) === selectedId) ?? games[0] ?? null;
  useEffect(() => {
    apiRead(REPLIES.store, "GET", "/api/launcher/store?limit=120").then(
      (r) => setStoreGames(r?.games ?? []),
      () => setStoreGames([]),
    );
  }, []);
  const screen = useRef<HTMLDivElement>(null);
  useLayer(screen, { open: game !== null, kind: LayerKind.Screen, onEscape: props.onBack });
  const shownAt = useMemo(() => clock.now(), [game ? String(game.id) : null]);
  const data = useGameData(game);


  const chart = useMemo(() => weekChart(data.history, clock.now()), [data.history]);
  if (!game) return null;

  const owned = new Set(games.map((g) => String(g.id)));
  const rail = [
    ...games.map((g) => ({ game: g as StoreGame, owned: true })),
    ...storeGames.filter((s) => !owned.has(String(s.id))).map((s) => ({ game: s, owned: false })),
  ];
  const g = data.stats?.game;
  const you = data.stats?.you;
  const board = data.stats?.leaderboard;
  const top = (Array.isArray(board?.top) ? board!.top! : []).slice(0, 3);
  const total = chart.reduce((n, d) => n + d.seconds, 0);
  const action = props.action(game);
  const name = (user?.fullname ?? "").trim();
  const Play = action.CtaIcon;
  const openLocked = (id: StoreGame["id"]) => {
    try {
      props.onOpenUrl(SITE_URL + SITE_PAGES.game(id));
    } catch {
      /* an id that is not a number has no page */
    }
  };

  return (
    <div class="hero-screen" dir="rtl" ref={screen}>
      <Backdrop url={mediaUrl(g?.bannerImage || game.coverImage)} />
      {g?.bannerVideo && <MotionLayer key={String(game.id)} url={mediaUrl(g.bannerVideo)} shownAt={shownAt} clock={clock} />}
      <div class="hero-shade" />
      <ScreenChrome prefix="hero" />
      <div class="hero-top">
        <button class="hero-home" title="صفحهٔ اصلی لانچر" aria-label="صفحهٔ اصلی لانچر" onClick={props.onBack}>
          <IconHome />
        </button>
        <button class="hero-profile" title={name || "حساب کاربری"} aria-label="حساب کاربری" onClick={props.onProfile}>
          {user?.avatar ? (
            <span class="hero-profile-art" style={{ backgroundImage: cssUrl(mediaUrl(user.avatar)) }} />
          ) : name ? (
            <span class="hero-profile-initial">{name.charAt(0)}</span>
          ) : (
            <IconUser />
          )}
        </button>
      </div>
      <div class="hero-main">
        <div class="hero-headline">
          <span class="hero-eyebrow">{String(game.id) === firstId ? "پیشنهاد امروز" : "از کتابخانهٔ شما"}</span>
          <div class="hero-name-wrap">
            <GameTitle as="h1" title={game.title} className="hero-name" size="md" />
          </div>
          <button class="hero-play" title={action.cta} onClick={() => props.onPlay(game)}>
            <Play size={20} /> {action.cta}
          </button>
        </div>
        <div class="hero-cards">
          <section class="hero-card">
            <h3>
              <IconChart size={16} /> فعالیت هفتهٔ گذشته
            </h3>
            <div class="hero-chart" role="img" aria-label="نمودار فعالیت هفت روز گذشته">
              {chart.map((d, i) => (
                <div key={d.date.getTime()} class="hero-chart-col" title={d.seconds > 0 ? longDuration(d.seconds) : "بازی نشده"}>
                  <div class="hero-chart-track">
                    <div class={"hero-chart-bar" + (i === 6 ? " today" : "")} style={{ height: `${d.height}%` }} />
                  </div>
                  <span class="hero-chart-label">{d.label}</span>
                </div>
              ))}
            </div>
            <p class="hero-card-note">{total > 0 ? `مجموع این هفته: ${longDuration(total)}` : "هنوز اجرایی روی این دستگاه ثبت نشده است."}</p>
          </section>
          <section class="hero-card">
            <h3>آمار شما</h3>
            <div class="hero-stats">
              <div class="hero-stat">
                <span>زمان بازی</span>
                <strong>{shortDuration(you?.seconds ?? game.playtimeSeconds ?? 0)}</strong>
              </div>
              <div class="hero-stat">
                <span>حجم بازی</span>
                <strong>
                  <MixedText text={g?.fileSize || "—"} />
                </strong>
              </div>
            </div>
            <p class="hero-card-note">
              {you?.rank
                ? `رتبهٔ ${persianDigits(you.rank)} از ${persianDigits(board?.players ?? 0)} بازیکن`
                : `${persianDigits(you?.sessions ?? 0)} بار اجرا شده`}
            </p>
          </section>
          <section class="hero-card">
            <h3>
              <IconTrophy size={16} /> برترین بازیکنان
            </h3>
            {top.length === 0 ? (
              <p class="hero-card-note tall">{data.loading ? "در حال دریافت…" : "هنوز کسی برای این بازی زمانی ثبت نکرده است."}</p>
            ) : (
              <ol class="hero-leaders">
                {top.map((r) => (
                  <li key={`${r.rank}-${r.name}`} class={r.isYou ? "you" : undefined}>
                    <span class="hero-leader-rank">{r.rank === 1 ? <IconCrown size={16} /> : persianDigits(r.rank)}</span>
                    <span class="hero-leader-art" style={r.avatar ? { backgroundImage: cssUrl(mediaUrl(r.avatar)) } : undefined}>
                      {r.avatar ? null : (r.name ?? "").trim().charAt(0)}
                    </span>
                    <span class="hero-leader-text">
                      <b>{r.isYou ? "شما" : <MixedText text={r.name ?? ""} />}</b>
                      <small>{shortDuration(r.seconds)}</small>
                    </span>
                  </li>
                ))}
              </ol>
            )}
          </section>
        </div>
      </div>
      <nav class="hero-rail" aria-label="بازی‌های شما">
        {rail.map(({ game: item, owned: mine }) => {
          const fa = persianTitle(item.title);
          const active = mine && String(item.id) === String(game.id);
          return (
            <button
              key={(mine ? "own-" : "shop-") + item.id}
              class={"hero-rail-item" + (active ? " active" : "") + (mine ? "" : " locked")}
              title={fa}
              aria-label={fa}
              onClick={() => (mine ? setSelectedId(String(item.id)) : openLocked(item.id))}
            >
              {item.iconImage ? (
                <span class="hero-rail-art" style={{ backgroundImage: cssUrl(mediaUrl(item.iconImage)) }} />
              ) : (
                <span class="hero-rail-art empty" aria-label="بدون تصویر">
                  <IconCloudOff size={18} />
                </span>
              )}
              {!mine && (
                <span class="hero-rail-tag">
                  <IconCart size={12} />
                </span>
              )}
              <MixedText class="hero-rail-name" text={fa} />
            </button>
          );
        })}
      </nav>
      <div class="hero-foot">
        {data.loading ? (
          <p class="hero-note">
            <span class="hero-spin" aria-hidden="true" /> <MixedText text={`در حال به‌روزرسانی آمار ${persianTitle(game.title)}…`} />
          </p>
        ) : data.error ? (
          <p class="hero-note error">
            <MixedText text={data.error} />
          </p>
        ) : null}
      </div>
    </div>
  );
}

export default HeroScreen;
