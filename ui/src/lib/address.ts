import { SITE_URL } from "./config";
import { openUrl } from "./shell";

// Resolves an image or video address sent by the server to one the page may load.
export function mediaUrl(address: string | null | undefined, site: string = SITE_URL): string {
  let url = (address ?? "").trim();
  if (!url) return `${site}/assets/no-image.svg`;
  const host = new URL(site).host.replace(/^www\./, "");
  const plain = new RegExp(`^http://(?:www\\.)?${host.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}(?=[/?#]|$)`, "i");
  if (plain.test(url)) url = site + url.replace(plain, "");
  if (/^(https?:|data:|blob:)/i.test(url)) return url;
  const path = url.replace(/^\/+/, "");
  if (path.startsWith("api/media/")) return `${site}/${path}`;
  if (path.startsWith("uploads/")) return `${site}/api/media/${path}`;
  return `${site}/${path}`;
}

// A server id placed into a path: digits only, anything else is refused.
export function pathId(id: unknown): string {
  const text = typeof id === "number" ? String(id) : typeof id === "string" ? id : "";
  if (!/^[0-9]+$/.test(text)) throw new Error("invalid id");
  return text;
}

// A server address placed into CSS: quoted and escaped so it cannot end the url().
export function cssUrl(address: string): string {
  return `url("${address.replace(/[\\"'\n\r\f()]/g, (c) => "\\" + c.charCodeAt(0).toString(16) + " ")}")`;
}

export const SITE_PAGES = {
  support: "/support",
  subscription: "/subscription",
  blog: "/blog",
  login: "/login",
  article: (slug: string) => `/blog/${encodeURIComponent(slug)}`,
  game: (id: unknown) => `/game/${pathId(id)}`,
};

export function openSitePage(path: string): void {
  openUrl(SITE_URL + path).catch(() => {});
}
