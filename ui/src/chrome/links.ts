import { openUrl } from "../lib/shell";

const SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

// Links meant for a new window go to the user's browser instead.
export function installLinkOpener(): void {
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find((n): n is HTMLAnchorElement => n instanceof HTMLAnchorElement && !!n.href);
    if (!link) return;
    if (link.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    let scheme: string;
    try {
      scheme = new URL(link.href).protocol;
    } catch {
      return;
    }
    if (!SCHEMES.has(scheme)) return;
    e.preventDefault();
    openUrl(link.href).catch(() => {});
  });
}
