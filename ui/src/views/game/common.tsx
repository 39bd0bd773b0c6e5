import { JSX } from "preact";
import { formatDate, persianDigits } from "../../lib/format";
import { win } from "../../lib/shell";
import { useStore } from "../../lib/store";
import { DRAG_ATTR } from "../../chrome/drag";
import { page } from "../../state";

// A game of GET /api/launcher/games as the views read it.
export interface ServerGame {
  id: number | string;
  title?: string;
  coverImage?: string;
  iconImage?: string;
  playtimeSeconds?: number;
  subscriptionPerk?: boolean;
  perkExpiresAt?: string | number | null;
  websiteDownloadOnly?: boolean;
  install?: { status?: string } | null;
  orderNumber?: string | number;
  hasPatch?: boolean;
  lastPlayedAt?: string | number | null;
}

// The reply of GET /api/launcher/playtime?gameId=.
export interface GameStats {
  game?: {
    title?: string;
    bannerImage?: string;
    bannerVideo?: string;
    description?: string;
    translationPercent?: number;
    translationType?: string;
    fileSize?: string;
    version?: string;
    genre?: string;
    platforms?: string;
    translator?: string;
    supportedVersions?: string;
    crackStatus?: string;
    trailerUrl?: string;
    tutorialUrl?: string;
    screenshots?: string[];
  };
  you?: { seconds?: number; sessions?: number; rank?: number | null; lastPlayedAt?: string | number | null };
  leaderboard?: { players?: number; top?: LeaderRow[] };
}

export interface LeaderRow {
  rank: number;
  name?: string;
  avatar?: string;
  seconds?: number;
  isYou?: boolean;
}

function wholeSeconds(s: unknown): number {
  const n = typeof s === "number" ? s : Number(s);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

export function shortDuration(seconds: unknown): string {
  const s = wholeSeconds(seconds);
  const h = Math.floor(s / 3600);
  if (h >= 1) return `${persianDigits(h)} ساعت`;
  const m = Math.floor(s / 60);
  if (m >= 1) return `${persianDigits(m)} دقیقه`;
  return "کمتر از ۱ دقیقه";
}

export function longDuration(seconds: unknown): string {
  const s = wholeSeconds(seconds);
  if (s < 60) return "کمتر از یک دقیقه";
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h === 0) return `${persianDigits(m)} دقیقه`;
  if (m === 0) return `${persianDigits(h)} ساعت`;
  return `${persianDigits(h)} ساعت و ${persianDigits(m)} دقیقه`;
}

// Unix seconds, milliseconds or a date text; "—" for anything that is not a date.
export function dateText(value: unknown): string {
  if (value === null || value === undefined || value === "") return "—";
  let ms: number;
  if (typeof value === "number") ms = value < 1e11 ? value * 1000 : value;
  else if (typeof value === "string") ms = /^\d+$/.test(value) ? Number(value) * 1000 : Date.parse(value);
  else return "—";
  if (!Number.isFinite(ms)) return "—";
  return formatDate(ms / 1000);
}

const PERSIAN = /[\u0600-\u06FF]/;
// A title "Persian, Latin" (either comma, either order) into its two parts.
export function splitTitle(title: unknown): { fa: string; en: string | null } {
  const text = typeof title === "string" ? title.trim() : "";
  if (!text) return { fa: "", en: null };
  if (!/[,\u060C]/.test(text)) return { fa: text, en: null };
  const pieces = text.split(/[,\u060C]/).map((p) => p.trim()).filter(Boolean);
  if (pieces.length < 2) return { fa: text, en: null };
  const a = pieces[0];
  const b = pieces.slice(1).join(", ");
  const aFa = PERSIAN.test(a);
  const bFa = PERSIAN.test(b);
  if (aFa && !bFa) return { fa: a, en: b };
  if (!aFa && bFa) return { fa: b, en: a };
  return { fa: text, en: null };
}

export function persianTitle(title: unknown): string {
  return splitTitle(title).fa;
}

export function GameTitle(props: { title: unknown; as?: string; className?: string; size?: "xs" | "sm" | "md" }) {
  const { fa, en } = splitTitle(props.title);
  const Tag = (props.as ?? "span") as keyof JSX.IntrinsicElements;
  const cls = ["game-title-fa", props.className].filter(Boolean).join(" ");
  return (
    <Tag class={cls} title={fa}>
      {fa}
      {en && <span class={`game-title-en game-title-en--${props.size ?? "sm"}`}>{en}</span>}
    </Tag>
  );
}

const drag = { [DRAG_ATTR]: "" };
const noDrag = { [DRAG_ATTR]: "false" };

// The window's own title bar for the full-window screens; `prefix` names its classes.
export function ScreenChrome({ prefix }: { prefix: "gp" | "hero" }) {
  const { maximized } = useStore(page);
  const ignore = () => {};
  return (
    <div class={`${prefix}-chrome`} dir="ltr" {...drag}>
      <div class={`${prefix}-chrome-drag`} {...drag}>
        <img class={`${prefix}-chrome-logo`} src="/logo.png" alt="" draggable={false} />
        <span>Kestova</span>
      </div>
      <div class={`${prefix}-chrome-actions`} {...noDrag}>
        <button class={`${prefix}-chrome-btn`} aria-label="کوچک کردن پنجره" onClick={() => win.minimize().catch(ignore)}>
          —
        </button>
        <button
          class={`${prefix}-chrome-btn`}
          aria-label={maximized ? "بازگردانی اندازه پنجره" : "بزرگ کردن پنجره"}
          onClick={() => win.toggleMaximize().catch(ignore)}
        >
          {maximized ? "❐" : "☐"}
        </button>
        <button class={`${prefix}-chrome-btn close`} aria-label="بستن لانچر" onClick={() => win.close().catch(ignore)}>
          ✕
        </button>
      </div>
    </div>
  );
}

const SIZE_UNITS = ["بایت", "کیلوبایت", "مگابایت", "گیگابایت"];
// Bytes in Latin digits: none in bytes, one decimal in larger units.
export function formatSize(bytes: unknown): string {
  let n = typeof bytes === "number" && Number.isFinite(bytes) ? bytes : 0;
  if (n <= 0) return "۰";
  let unit = 0;
  while (n >= 1024 && unit < SIZE_UNITS.length - 1) {
    n /= 1024;
    unit++;
  }
  return `${unit === 0 ? n.toFixed(0) : n.toFixed(1)} ${SIZE_UNITS[unit]}`;
}
