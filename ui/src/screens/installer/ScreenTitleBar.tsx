import { DRAG_ATTR } from "../../chrome/drag";
import { win } from "../../lib/shell";

const drag = { [DRAG_ATTR]: "" };
const noDrag = { [DRAG_ATTR]: "false" };

// The title bar of the full-window screens: logo and name, with or without minimise and close.
export function ScreenTitleBar({ className = "", buttons }: { className?: string; buttons: boolean }) {
  return (
    <div class={`titlebar ${className}`.trim()} {...drag}>
      <div class="titlebar-drag" {...drag}>
        <img class="titlebar-logo-img" src="/logo.png" alt="" draggable={false} {...noDrag} />
        <span class="titlebar-logo" {...noDrag}>
          Kestova
        </span>
      </div>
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
