import { win } from "../lib/shell";
import { useStore } from "../lib/store";
import { readMaximized } from "../startup";
import { drag, noDrag, TitleBarLogo } from "./TitleBarLogo";
import { useStores } from "../stores";

export function TitleBar() {
  const stores = useStores();
  const maximized = useStore(stores.page, (s) => s.maximized);
  const sizeLabel = maximized ? "بازگردانی اندازه پنجره" : "بزرگ کردن پنجره";
  return (
    <header class="titlebar" {...drag}>
      <TitleBarLogo heading />
      <div class="titlebar-actions" {...noDrag}>
        <button class="titlebar-btn" aria-label="کوچک کردن پنجره" title="کوچک کردن پنجره" onClick={() => win.minimize().catch((e) => console.error(e))}>
          —
        </button>
        <button
          class="titlebar-btn"
          aria-label={sizeLabel}
          title={sizeLabel}
          onClick={() =>
            win
              .toggleMaximize()
              .then(() => readMaximized(stores))
              .catch(() => {})
          }
        >
          {maximized ? "❐" : "☐"}
        </button>
        <button class="titlebar-btn close" aria-label="بستن پنجره" title="بستن پنجره" onClick={() => win.close().catch((e) => console.error(e))}>
          ✕
        </button>
      </div>
    </header>
  );
}
