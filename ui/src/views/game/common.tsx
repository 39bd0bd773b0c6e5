import type { GameStats } from "../../lib/replies";
import { win } from "../../lib/shell";
import { useStore } from "../../lib/store";
import { DRAG_ATTR } from "../../chrome/drag";
import { injectStyle } from "../../lib/inject-style";
import chromeCss from "./screen-chrome.lazy.css";
import { useStores } from "../../stores";

injectStyle("screen-chrome", chromeCss);

export type { ServerGame } from "../../layout/app-state";
export { GameTitle, persianTitle } from "../../layout/pieces";
export { formatDay, formatSize, longDuration, shortDuration } from "../../layout/format";

// The reply of GET /api/launcher/playtime?gameId=.
export type { GameStats };
export type LeaderRow = NonNullable<NonNullable<GameStats["leaderboard"]>["top"]>[number];

const drag = { [DRAG_ATTR]: "" };
const noDrag = { [DRAG_ATTR]: "false" };

// The window's own title bar for the full-window screens; `prefix` names its classes.
export function ScreenChrome({ prefix }: { prefix: "gp" | "hero" }) {
  const stores = useStores();
  const maximized = useStore(stores.page, (s) => s.maximized);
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

