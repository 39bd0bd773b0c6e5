import { win } from "../lib/shell";
import { useStore } from "../lib/store";
import { readMaximized } from "../startup";
import { page } from "../state";
import { DRAG_ATTR } from "./drag";

const drag = { [DRAG_ATTR]: "" };
const noDrag = { [DRAG_ATTR]: "false" };

export function TitleBar() {
  const { maximized } = useStore(page);
  return (
    <div class="titlebar" {...drag}>
      <div class="titlebar-drag" {...drag}>
        <img class="titlebar-logo-img" src="/logo.png" alt="" draggable={false} {...noDrag} />
        <span class="titlebar-logo" {...noDrag}>
          Kestova
        </span>
      </div>
      <div class="titlebar-actions" {...noDrag}>
        <button class="titlebar-btn" onClick={() => win.minimize().catch((e) => console.error(e))}>
          —
        </button>
        <button
          class="titlebar-btn"
          aria-label={maximized ? "بازگردانی اندازه پنجره" : "بزرگ کردن پنجره"}
          onClick={() =>
            win
              .toggleMaximize()
              .then(readMaximized)
              .catch(() => {})
          }
        >
          {maximized ? "❐" : "☐"}
        </button>
        <button class="titlebar-btn close" onClick={() => win.close().catch((e) => console.error(e))}>
          ✕
        </button>
      </div>
    </div>
  );
}
