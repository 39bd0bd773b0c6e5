import { apiRead } from "../../lib/bridge";
import { darken, validColour } from "../../lib/colour";
import { REPLIES, ReleaseInfo } from "../../lib/replies";
import { cssUrl, mediaUrl } from "../../lib/address";
import { shortenError } from "../../lib/errors";
import { writeKey } from "../../lib/storage";
import { notify } from "../../notify";
import { Banner, BANNER_DEFAULTS, BannerSettings } from "./banner";
import type { Stores } from "../../stores";

export { BANNER_DEFAULTS };
export type { Banner, BannerSettings };
export type { ReleaseInfo };

export interface HomeState {
  banner: Banner;
  bannerUrl: string;
  release: ReleaseInfo | null;
  editor: { banner: Banner; bannerUrl: string; saving: boolean } | null;
}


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

export async function loadReleaseInfo(stores: Stores): Promise<void> {
  try {
    const info = await apiRead(REPLIES.releaseInfo, "GET", "/api/launcher/release/info?platform=windows&arch=x86_64");
    stores.home.set({ release: info ?? null });
  } catch {
    /* the rows keep their dashes */
  }
}

export function openBannerEditor(stores: Stores): void {
  const s = stores.home.get();
  stores.home.set({ editor: { banner: { ...s.banner }, bannerUrl: s.bannerUrl, saving: false } });
}

export function closeBannerEditor(stores: Stores): void {
  if (!stores.home.get().editor?.saving) stores.home.set({ editor: null });
}

export function editBanner(stores: Stores, patch: Partial<BannerSettings>): void {
  stores.home.set((s) => (s.editor ? { editor: { ...s.editor, banner: { ...s.editor.banner, ...patch } } } : {}));
}

export function editBannerUrl(stores: Stores, bannerUrl: string): void {
  stores.home.set((s) => (s.editor ? { editor: { ...s.editor, bannerUrl } } : {}));
}

const setSaving = (stores: Stores, saving: boolean) => stores.home.set((s) => (s.editor ? { editor: { ...s.editor, saving } } : {}));

export async function saveBanner(stores: Stores): Promise<void> {
  const editor = stores.home.get().editor;
  if (!editor || editor.saving) return;
  setSaving(stores, true);
  const appearance = stores.app.get().dashboard?.appearance;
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
    stores.home.set({ banner });
    if (reply && "bannerUrl" in reply) stores.home.set({ bannerUrl: typeof reply.bannerUrl === "string" ? reply.bannerUrl : "" });
    stores.home.set({ editor: null });
    notify("موفق", "بنر لانچر به\u200cروز شد.");
  } catch (e) {
    setSaving(stores, false);
    notify("خطا", shortenError(e));
  }
}
