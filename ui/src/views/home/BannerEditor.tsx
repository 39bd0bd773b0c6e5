import { useRef } from "preact/hooks";
import { useLayer } from "../../lib/layers";
import { persianDigits } from "../../lib/format";
import { useStore } from "../../lib/store";
import { bannerBackground, closeBannerEditor, editBanner, editBannerUrl, saveBanner } from "./dashboard";
import { BannerContent } from "./HomeView";
import { IconImage } from "../../icons";
import { useStores } from "../../stores";

const value = (e: Event) => (e.currentTarget as HTMLInputElement).value;

export function BannerEditor() {
  const stores = useStores();
  const editor = useStore(stores.home, (s) => s.editor);
  const overlay = useRef<HTMLDivElement>(null);
  useLayer(overlay, { open: editor !== null, onEscape: () => closeBannerEditor(stores) });
  if (!editor) return null;
  const b = editor.banner;
  const off = !b.showText;
  const busy = editor.saving;
  return (
    <div class="modal-overlay banner-editor-overlay" ref={overlay}>
      <div class="modal-content banner-editor" role="dialog" aria-modal="true" aria-label="ویرایش بنر لانچر">
        <h3 class="banner-editor-title">
          <IconImage size={18} />
          ویرایش بنر لانچر
        </h3>
        <div class="banner-editor-preview" style={bannerBackground(b, editor.bannerUrl)}>
          <BannerContent banner={b} />
        </div>
        <div class="banner-editor-grid">
          <label class="banner-field banner-field-wide">
            <span>آدرس تصویر</span>
            <input
              type="text"
              dir="ltr"
              placeholder="https://... یا /uploads/banner.gif"
              value={editor.bannerUrl}
              onInput={(e) => editBannerUrl(stores, value(e))}
            />
            <small class="banner-field-hint">JPG، PNG، WebP و GIF متحرک پشتیبانی می{"\u200c"}شوند.</small>
          </label>
          <label class="banner-toggle-row banner-field-wide">
            <input type="checkbox" checked={b.showText} onChange={(e) => editBanner(stores, { showText: (e.currentTarget as HTMLInputElement).checked })} />
            <span>
              نمایش متن و سایه روی بنر
              <small>خاموش کردن این گزینه، بنر را فقط به{"\u200c"}صورت تصویر نشان می{"\u200c"}دهد.</small>
            </span>
          </label>
          <label class="banner-field">
            <span>خط اول</span>
            <input type="text" disabled={off} value={b.title} onInput={(e) => editBanner(stores, { title: value(e) })} />
          </label>
          <label class="banner-field">
            <span>خط دوم (رنگی)</span>
            <input type="text" disabled={off} value={b.highlight} onInput={(e) => editBanner(stores, { highlight: value(e) })} />
          </label>
          <label class="banner-field banner-field-wide">
            <span>توضیح</span>
            <textarea rows={2} disabled={off} value={b.description} onInput={(e) => editBanner(stores, { description: value(e) })} />
          </label>
          <label class="banner-field banner-field-wide">
            <span>متن دکمه — خالی بگذارید تا دکمه حذف شود</span>
            <input type="text" disabled={off} value={b.buttonLabel} onInput={(e) => editBanner(stores, { buttonLabel: value(e) })} />
          </label>
          <label class="banner-field">
            <span>شدت سایه — {persianDigits(b.scrim ?? "")}٪</span>
            <input type="range" min={0} max={100} disabled={off} value={b.scrim} onInput={(e) => editBanner(stores, { scrim: Number(value(e)) })} />
          </label>
          <label class="banner-field">
            <span>گستردگی سایه — {persianDigits(b.scrimSpread ?? "")}٪</span>
            <input type="range" min={20} max={100} disabled={off} value={b.scrimSpread} onInput={(e) => editBanner(stores, { scrimSpread: Number(value(e)) })} />
          </label>
        </div>
        <div class="banner-editor-actions">
          <button type="button" class="btn-primary" disabled={busy} onClick={() => void saveBanner(stores)}>
            {busy ? "در حال ذخیره…" : "ذخیره بنر"}
          </button>
          <button type="button" class="btn-outline" disabled={busy} onClick={() => editBanner(stores, { title: "", highlight: "", description: "", buttonLabel: "" })}>
            پاک کردن متن
          </button>
          <button type="button" class="btn-outline" disabled={busy} onClick={() => closeBannerEditor(stores)}>
            انصراف
          </button>
        </div>
      </div>
    </div>
  );
}
