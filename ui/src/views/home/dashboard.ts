import { apiRead } from "../../lib/bridge";
import { darken, validColour } from "../../lib/colour";
import { REPLIES, ReleaseInfo } from "../../lib/replies";
import { cssUrl, mediaUrl } from "../../lib/address";
import { shortenError } from "../../lib/errors";
import { writeKey } from "../../lib/storage";
import { Store } from "../../lib/store";
import { notify } from "../../notify";
import type { Dashboard } from "../../lib/replies";
import { app, clearToast, putToast, setDashboard } from "../../layout/app-state";
import { loadGames, loadNews, loadNotifications } from "../../layout/loads";

export interface BannerSettings {
  title: string;
  highlight: string;
  description: string;
  buttonLabel: string;
  showText: boolean;
  scrim: number;
  scrimSpread: number;
}

// The settings as the server last sent them back: a field may be absent.
export type Banner = Partial<BannerSettings>;

export const BANNER_DEFAULTS: BannerSettings = {
  title: "نصب فارسی ساز بازی ها",
  highlight: "ساده، سریع و مطمئن",
  description: "فارسی ساز بازی های محبوب خود را\nبا یک کلیک نصب و تجربه کنید.",
  buttonLabel: "بازی\u200cهای من",
  showText: true,
  scrim: 92,
  scrimSpread: 62,
};

export type { ReleaseInfo };

export interface HomeState {
  banner: Banner;
  bannerUrl: string;
  release: ReleaseInfo | null;
  editor: { banner: Banner; bannerUrl: string; saving: boolean } | null;
}

export const home = new Store<HomeState>({ banner: BANNER_DEFAULTS, bannerUrl: "", release: null, editor: null });

export const DEFAULT_BACKGROUND = "#191B1F";
export const DEFAULT_PANEL = "#252830";

export { darken, validColour };

export function applyAppearance(appearance: { background?: unknown; panel?: unknown }): void {
  const background = validColour(appearance.background) ?? DEFAULT_BACKGROUND;
  const panel = validColour(appearance.panel) ?? DEFAULT_PANEL;
  const root = document.documentElement.style;
  root.setProperty("--bg-main", background);
  root.setProperty("--bg-panel", panel);
  root.setProperty("--bg-deep", darken(background, 0.4));
  writeKey("launcher_body_colors", JSON.stringify({ background, panel }));
}

const TRANSPARENT_SHADE = "linear-gradient(to left, rgba(9,10,13,0) 0%, rgba(9,10,13,0) 100%)";

export function bannerShade(b: Pick<Banner, "showText" | "scrim" | "scrimSpread">): string {
  const scrim = Number(b.scrim);
  if (!b.showText || !(scrim > 0)) return TRANSPARENT_SHADE;
  const a = scrim / 100;
  const s = Number(b.scrimSpread);
  return `linear-gradient(to left, rgba(9,10,13,${a.toFixed(2)}) 0%, rgba(9,10,13,${(0.72 * a).toFixed(2)}) ${Math.round(0.45 * s)}%, rgba(9,10,13,0) ${s}%)`;
}

export function bannerBackground(b: Banner, address: string): Record<string, string> {
  const shade = bannerShade(b);
  if (!address) return { backgroundImage: shade };
  return {
    backgroundImage: `${shade}, ${cssUrl(mediaUrl(address))}`,
    backgroundSize: "cover",
    backgroundPosition: "center",
    backgroundRepeat: "no-repeat",
  };
}

function withDefaults(banner: Banner | undefined): BannerSettings {
  return { ...BANNER_DEFAULTS, ...banner };
}

let rememberedRevision: unknown = null;
export function forgetLibraryRevision(): void {
  rememberedRevision = null;
}

// The notices clear whatever toast shows when their time is up.
function timedToast(title: string, message: string, ms: number): void {
  putToast(title, message);
  setTimeout(clearToast, ms);
}

// Every dashboard reply, compared with the dashboard held so far.
export function handleDashboard(reply: Dashboard | null | undefined): void {
  if (!reply || typeof reply !== "object") {
    setDashboard(null);
    return;
  }
  const previous = app.get().dashboard;
  const before = Number(previous?.unreadNotifications) || 0;
  if (Number(reply.unreadNotifications) > before) {
    timedToast("پیام جدید!", "یک اعلان جدید دریافت کردید!", 8000);
    void loadNotifications();
  }
  if (reply.hasUnreadAppNews === true && previous?.hasUnreadAppNews !== true) {
    timedToast("خبر جدید!", "یک خبر جدید در لانچر منتشر شد!", 8000);
    void loadNews();
  }
  if ("bannerUrl" in reply) home.set({ bannerUrl: typeof reply.bannerUrl === "string" ? reply.bannerUrl : "" });
  if (reply.appearance && typeof reply.appearance === "object") {
    home.set({ banner: withDefaults(reply.appearance.banner) });
    applyAppearance(reply.appearance);
  }
  const revision = reply.libraryRevision;
  if (revision !== undefined && revision !== null && revision !== rememberedRevision) {
    const hadOne = rememberedRevision !== null;
    rememberedRevision = revision;
    if (hadOne) {
      void loadGames();
      timedToast("کتابخانه بروزرسانی شد", "بازی\u200cهای شما تغییر کرده\u200cاند و «بازی\u200cهای من» بروز شد.", 6000);
    }
  }
  setDashboard(reply);
}

export async function loadReleaseInfo(): Promise<void> {
  try {
    const info = await apiRead(REPLIES.releaseInfo, "GET", "/api/launcher/release/info?platform=windows&arch=x86_64");
    home.set({ release: info ?? null });
  } catch {
    /* the rows keep their dashes */
  }
}

export function openBannerEditor(): void {
  const s = home.get();
  home.set({ editor: { banner: { ...s.banner }, bannerUrl: s.bannerUrl, saving: false } });
}

export function closeBannerEditor(): void {
  if (!home.get().editor?.saving) home.set({ editor: null });
}

export function editBanner(patch: Partial<BannerSettings>): void {
  home.set((s) => (s.editor ? { editor: { ...s.editor, banner: { ...s.editor.banner, ...patch } } } : {}));
}

export function editBannerUrl(bannerUrl: string): void {
  home.set((s) => (s.editor ? { editor: { ...s.editor, bannerUrl } } : {}));
}

const setSaving = (saving: boolean) => home.set((s) => (s.editor ? { editor: { ...s.editor, saving } } : {}));

export async function saveBanner(): Promise<void> {
  const editor = home.get().editor;
  if (!editor || editor.saving) return;
  setSaving(true);
  const appearance = app.get().dashboard?.appearance;
  try {
    const reply = await apiRead(REPLIES.bannerSaved, "POST", "/api/launcher/banner", {
      bannerUrl: editor.bannerUrl,
      appearance: {
        background: appearance?.background ?? DEFAULT_BACKGROUND,
        panel: appearance?.panel ?? DEFAULT_PANEL,
        banner: editor.banner,
      },
    });
    const banner = reply?.appearance?.banner;
    if (!banner) throw "پاسخ نامعتبر از سرور دریافت شد.";
    home.set({ banner });
    if (reply && "bannerUrl" in reply) home.set({ bannerUrl: typeof reply.bannerUrl === "string" ? reply.bannerUrl : "" });
    home.set({ editor: null });
    notify("موفق", "بنر لانچر به\u200cروز شد.");
  } catch (e) {
    setSaving(false);
    notify("خطا", shortenError(e));
  }
}
