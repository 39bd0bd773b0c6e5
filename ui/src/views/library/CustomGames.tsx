// The picker and the custom-game modal of the library.
import { useRef } from "preact/hooks";
import { IconCheck, IconX, IconFolder, IconInfo, IconPlay, IconPlus, IconSearch, IconTerminal, IconTrash } from "../../icons";
import { GameTitle, persianTitle } from "../../layout/pieces";
import { useLayer } from "../../lib/layers";
import { useStoreKeys } from "../../lib/store";
import { chooseCandidate, closePicker, filterCandidates, launchCustom, removeCustom, selectCustomGame } from "./custom-state";
import { coverStyle } from "./LibraryView";
import { useStores } from "../../stores";

function Picker() {
  const stores = useStores();
  const { candidates, loading, query } = useStoreKeys(stores.custom, "candidates", "loading", "query");
  const { customGames } = useStoreKeys(stores.app, "customGames");
  const overlay = useRef<HTMLDivElement>(null);
  useLayer(overlay, { open: candidates !== null, onEscape: () => closePicker(stores) });
  if (candidates === null) return null;
  const shown = filterCandidates(candidates, query);
  const added = new Set(customGames.map((g) => g.id));
  return (
    <div class="status-overlay" ref={overlay} onClick={(e) => e.target === e.currentTarget && closePicker(stores)}>
      <div class="picker-modal spring-in" role="dialog" aria-modal="true" aria-label="افزودن بازی شخصی">
        <button class="status-close" aria-label="بستن" onClick={() => closePicker(stores)}>
          <IconX size={16} />
        </button>
        <div class="picker-head">
          <h3>
            <IconPlus size={18} /> افزودن بازی از سیستم شما
          </h3>
          <p>
            بازی را از فهرست زیر انتخاب کنید، سپس فایل اجرایی آن را روی سیستم خودتان نشان دهید. لانچر فقط مسیر را به خاطر می‌سپارد و
            بازی را اجرا می‌کند — هیچ فایلی دانلود، تغییر یا اضافه نمی‌شود.
          </p>
          <label class="store-search picker-search">
            <IconSearch size={16} />
            <input
              type="search"
              value={query}
              placeholder="جستجوی بازی بر اساس نام…"
              aria-label="جستجوی بازی"
              onInput={(e) => stores.custom.set({ query: (e.target as HTMLInputElement).value })}
            />
          </label>
        </div>
        <div class="picker-body">
          {loading ? (
            <p class="status-empty">در حال دریافت فهرست…</p>
          ) : shown.length === 0 ? (
            <p class="status-empty">بازی‌ای با این نام پیدا نشد.</p>
          ) : (
            <div class="picker-grid">
              {shown.map((c) => {
                const isAdded = added.has(c.id);
                return (
                  <button
                    key={c.id}
                    class={isAdded ? "picker-card added" : "picker-card"}
                    title={isAdded ? "انتخاب دوباره، مسیر فایل را جایگزین می‌کند" : persianTitle(c.title)}
                    onClick={() => void chooseCandidate(stores, c)}
                  >
                    <span class="picker-card-art" style={coverStyle(c.coverImage)} />
                    <GameTitle title={c.title} className="picker-card-title" size="xs" />
                    {isAdded && (
                      <span class="picker-card-added">
                        <IconCheck size={12} />
                        اضافه شده
                      </span>
                    )}
                  </button>
                );
              })}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

function CustomModal() {
  const stores = useStores();
  const { selected: g } = useStoreKeys(stores.custom, "selected");
  const overlay = useRef<HTMLDivElement>(null);
  useLayer(overlay, { open: g !== null, onEscape: () => selectCustomGame(stores, null) });
  if (!g) return null;
  return (
    <div class="status-overlay" ref={overlay} onClick={(e) => e.target === e.currentTarget && selectCustomGame(stores, null)}>
      <div class="custom-modal spring-in" role="dialog" aria-modal="true" aria-label={`بازی شخصی ${persianTitle(g.title)}`}>
        <button class="status-close" aria-label="بستن" onClick={() => selectCustomGame(stores, null)}>
          <IconX size={16} />
        </button>
        <div class="custom-hero" style={coverStyle(g.coverImage)}>
          <span class="custom-hero-veil" />
          <div class="custom-hero-row">
            <span class="custom-hero-cover" style={coverStyle(g.coverImage)} />
            <div class="custom-hero-text">
              <GameTitle title={g.title} as="h2" size="md" />
              <span class="status-chip ok">
                <IconFolder size={12} />
                بازی شخصی شما
              </span>
            </div>
          </div>
        </div>
        <div class="custom-body">
          <div class="custom-path">
            <span class="custom-path-label">
              <IconTerminal size={14} />
              مسیر فایل اجرایی
            </span>
            <code dir="ltr">{g.exePath}</code>
          </div>
          <p class="custom-note">
            <IconInfo size={14} />
            این بازی از روی سیستم خودتان اجرا می‌شود. لانچر هیچ فایلی را تغییر نمی‌دهد، چیزی به بازی اضافه نمی‌کند و فارسی‌سازی روی آن
            اعمال نمی‌شود.
          </p>
        </div>
        <div class="status-actions">
          <button class="btn-primary status-play" onClick={() => void launchCustom(g)}>
            <IconPlay size={16} />
            اجرای بازی
          </button>
          <span class="status-actions-note">اجرا مستقیم از مسیر بالا</span>
          <button class="custom-delete" title="حذف از بازی‌های من" onClick={() => void removeCustom(stores, g)}>
            <IconTrash size={16} />
            حذف از بازی‌های من
          </button>
        </div>
      </div>
    </div>
  );
}

export function CustomGameOverlays() {
  return (
    <>
      <Picker />
      <CustomModal />
    </>
  );
}
