import "./layout-link.css";
import { ComponentChildren, JSX } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { Store } from "../../lib/store";
import { formatNumber, persianDigits } from "../../lib/format";
import { Icon } from "./icons";

// What the account views take from the main layout: the shared lists, the dashboard, the toast
// and confirmation slots, the view key and the loads. Kept in one place so the views do not
// reach into the layout's files.

export interface ServerGame {
  id: number;
  title?: string;
  coverImage?: string;
  iconImage?: string;
  playtimeSeconds?: number;
  subscriptionPerk?: boolean;
  perkExpiresAt?: string | null;
  websiteDownloadOnly?: boolean;
  install?: { status?: string };
  orderNumber?: number;
  hasPatch?: boolean;
  lastPlayedAt?: unknown;
}

export interface NewsItem {
  id: number;
  title?: string;
  version?: string;
  category_name?: string;
  category_color?: string;
  cover_image?: string;
  description?: string;
  created_at?: unknown;
  is_read?: boolean;
}

export interface NotificationItem {
  id: number;
  type?: string;
  title?: string;
  body?: string;
  created_at?: unknown;
  is_read?: boolean;
}

export interface Subscription {
  active?: boolean;
  plan?: string;
  daysLeft?: number;
  expiresAt?: string;
  discountPercent?: number;
  freeGamesRemaining?: number;
  freeGamesClaimed?: number;
}

export interface Dashboard {
  unreadNotifications?: number;
  hasUnreadAppNews?: boolean;
  bannerUrl?: string | null;
  appearance?: { background?: string; panel?: string; banner?: Record<string, unknown> };
  libraryRevision?: unknown;
  subscription?: Subscription;
  kcoinConversionEnabled?: boolean;
  latestNews?: { title?: string; cover_image?: string };
}

export interface Toast {
  title: string;
  message: string;
}

export interface ConfirmRequest {
  message: string;
  onConfirm: () => void;
}

export interface AppShared {
  view: string;
  games: ServerGame[];
  customGames: unknown[];
  news: NewsItem[];
  notifications: NotificationItem[];
  dashboard: Dashboard | null;
  online: boolean;
  toast: Toast | null;
  confirm: ConfirmRequest | null;
}

export const app = new Store<AppShared>({
  view: "خانه",
  games: [],
  customGames: [],
  news: [],
  notifications: [],
  dashboard: null,
  online: true,
  toast: null,
  confirm: null,
});

export const setView = (view: string) => app.set({ view });
export const putToast = (title: string, message: string) => app.set({ toast: { title, message } });
export const clearToast = () => app.set({ toast: null });
export const askConfirm = (message: string, onConfirm: () => void) => app.set({ confirm: { message, onConfirm } });
export const closeConfirm = () => app.set({ confirm: null });
export const setDashboard = (dashboard: Dashboard | null) => app.set({ dashboard });
export const updateDashboard = (patch: (d: Dashboard) => Dashboard) =>
  app.set((s) => (s.dashboard ? { dashboard: patch(s.dashboard) } : {}));

type Load = () => void;
const loads: Record<"games" | "news" | "notifications" | "dashboard", Load> = {
  games: () => {},
  news: () => {},
  notifications: () => {},
  dashboard: () => {},
};
export function provideLoads(given: Partial<typeof loads>): void {
  Object.assign(loads, given);
}
export const reloadGames = () => loads.games();
export const reloadNews = () => loads.news();
export const reloadNotifications = () => loads.notifications();
export const reloadDashboard = () => loads.dashboard();

// Reads one slice of a store; the component redraws only when that slice changes.
export function useSelect<T extends object, R>(store: Store<T>, pick: (s: T) => R): R {
  const [, force] = useState(0);
  const pickRef = useRef(pick);
  pickRef.current = pick;
  const value = pick(store.get());
  const seen = useRef(value);
  seen.current = value;
  useLayoutEffect(() => {
    const check = () => {
      if (!Object.is(pickRef.current(store.get()), seen.current)) force((n) => n + 1);
    };
    const stop = store.subscribe(check);
    check();
    return stop;
  }, [store]);
  return value;
}

// Shared view pieces.

export interface Stat {
  icon?: Icon;
  label: string;
  tone?: "accent";
}

export function SectionHeader(props: {
  icon: Icon;
  eyebrow: string;
  title: string;
  subtitle?: string;
  stats?: Stat[];
  children?: ComponentChildren;
}) {
  const Ic = props.icon;
  const stats = props.stats ?? [];
  return (
    <div class="sec-head">
      <div class="sec-head-ic">
        <Ic size={22} />
      </div>
      <div class="sec-head-text">
        <div class="sec-head-eyebrow">{props.eyebrow}</div>
        <h2>{props.title}</h2>
        {props.subtitle && <p class="sec-head-sub">{props.subtitle}</p>}
      </div>
      {stats.length > 0 && (
        <ul class="sec-head-stats">
          {stats.map((s) => {
            const SIc = s.icon;
            return (
              <li key={s.label} class={s.tone === "accent" ? "accent" : undefined}>
                {SIc && <SIc size={13} />}
                <span>{s.label}</span>
              </li>
            );
          })}
        </ul>
      )}
      {props.children && <div class="sec-head-actions">{props.children}</div>}
    </div>
  );
}

export function PanelHeader(props: { icon: Icon; title: string; hint?: string; aside?: ComponentChildren }) {
  const Ic = props.icon;
  return (
    <div class="panel-head">
      <div class="panel-head-ic">
        <Ic size={17} />
      </div>
      <div class="panel-head-text">
        <h3>{props.title}</h3>
        {props.hint && <p>{props.hint}</p>}
      </div>
      {props.aside && <div class="panel-head-aside">{props.aside}</div>}
    </div>
  );
}

const PERSIAN = /[\u0600-\u06FF]/;
export function splitTitle(title: string | undefined): { fa: string; en: string | null } {
  const text = (title ?? "").trim();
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

export function GameTitle(props: {
  title?: string;
  as?: keyof JSX.IntrinsicElements;
  className?: string;
  enClassName?: string;
  size?: "xs" | "sm" | "md";
}) {
  const { fa, en } = splitTitle(props.title);
  const Tag = (props.as ?? "span") as any;
  const size = props.size ?? "sm";
  return (
    <Tag class={["game-title-fa", props.className].filter(Boolean).join(" ")} title={fa}>
      {fa}
      {en !== null && <span class={["game-title-en", `game-title-en--${size}`, props.enClassName].filter(Boolean).join(" ")}>{en}</span>}
    </Tag>
  );
}

export function shortDuration(seconds: unknown): string {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(s / 3600);
  if (h >= 1) return `${persianDigits(h)} ساعت`;
  const m = Math.floor(s / 60);
  if (m >= 1) return `${persianDigits(m)} دقیقه`;
  return "کمتر از ۱ دقیقه";
}

export function longDuration(seconds: unknown): string {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  if (s < 60) return "کمتر از یک دقیقه";
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h === 0) return `${persianDigits(m)} دقیقه`;
  if (m === 0) return `${persianDigits(h)} ساعت`;
  return `${persianDigits(h)} ساعت و ${persianDigits(m)} دقیقه`;
}

const UNITS = ["بایت", "کیلوبایت", "مگابایت", "گیگابایت"];
export function sizeText(bytes: unknown): string {
  let v = Number(bytes) || 0;
  if (v === 0) return "۰";
  let unit = 0;
  while (v >= 1024 && unit < UNITS.length - 1) {
    v /= 1024;
    unit++;
  }
  return `${unit === 0 ? v.toFixed(0) : v.toFixed(1)} ${UNITS[unit]}`;
}

// A server time (Unix seconds, milliseconds or a date text) as a Date, or null.
export function toDate(value: unknown): Date | null {
  if (value === null || value === undefined || value === "") return null;
  let d: Date;
  if (typeof value === "number") d = new Date(value < 1e12 ? value * 1000 : value);
  else if (typeof value === "string") d = /^\d+$/.test(value) ? new Date(Number(value) * 1000) : new Date(value);
  else return null;
  return Number.isNaN(d.getTime()) ? null : d;
}

const dateFormat = new Intl.DateTimeFormat("fa-IR-u-ca-persian", { year: "numeric", month: "long", day: "numeric" });
export function dateText(value: unknown): string {
  const d = toDate(value);
  return d ? dateFormat.format(d) : "—";
}

export const numberText = (n: unknown) => formatNumber(Number(n) || 0);
