import { drag, noDrag, TitleBarLogo } from "../../chrome/TitleBarLogo";
import { win } from "../../lib/shell";

// The title bar of the full-window screens: logo and name, with or without minimise and close.
export function ScreenTitleBar({ className = "", buttons }: { className?: string; buttons: boolean }) {
  return (
    <div class={`titlebar ${className}`.trim()} {...drag}>
      <TitleBarLogo />
      {buttons && (
        <div class="titlebar-actions" {...noDrag}>
          <button class="titlebar-btn" aria-label="کوچک کردن پنجره" onClick={() => win.minimize().catch(() => {})}>
            —
          </button>
          <button class="titlebar-btn close" aria-label="بستن پنجره" onClick={() => win.close().catch(() => {})}>
            ✕
          </button>
        </div>
      )}
    </div>
  );
}
