import { useRef } from "preact/hooks";
import { useLayer } from "../../lib/layers";
import { useStore } from "../../lib/store";
import { cssUrl, mediaUrl, openSitePage, SITE_PAGES } from "../../lib/address";
import { persianDigits } from "../../lib/format";
import { IconCalendar, IconCheck, IconClock, IconGift, IconLoader, IconX } from "../../icons";
import { formatDay, numberText } from "../../layout/format";
import { closePerks, PerkGame, PerkState, submitPerks, togglePerk } from "./perks";
import { CoverImage } from "../../layout/CoverImage";
import { MixedText } from "../../layout/MixedText";
import { useStores } from "../../stores";

function Tile({ game, chosen, full, disabled }: { game: PerkGame; chosen: boolean; full: boolean; disabled: boolean }) {
  const stores = useStores();
  return (
    <button
      type="button"
      class={"perk-card" + (chosen ? " picked" : "") + (full ? " full" : "")}
      disabled={disabled}
      aria-pressed={chosen}
      aria-label={game.title || String(game.id)}
      onClick={() => togglePerk(stores, game.id)}
    >
      <div class="perk-cover" style={{ backgroundImage: cssUrl(mediaUrl(game.coverImage)) }}>
        {chosen && (
          <span class="perk-check">
            <IconCheck size={14} />
          </span>
        )}
      </div>
      <div class="perk-card-body">
        <MixedText text={game.title ?? ""} />
        <span class="perk-price">
          <s>{numberText(game.price)} تومان</s> <em>رایگان</em>
        </span>
      </div>
    </button>
  );
}

function Body({ state }: { state: PerkState | null }) {
  const stores = useStores();
  const chosen = useStore(stores.perks, (s) => s.chosen);
  const search = useStore(stores.perks, (s) => s.search);
  const submitting = useStore(stores.perks, (s) => s.submitting);
  if (!state) return <p class="perk-empty">در حال دریافت فهرست بازی{"\u200c"}ها…</p>;
  const limit = persianDigits(state.limit ?? 0);
  if (!state.hasSubscription) {
    return (
      <div class="perk-empty-cta">
        <p>با تهیه اشتراک ویژه، هر ماه تا {limit} بازی رایگان انتخاب کنید.</p>
        <button type="button" class="btn-primary" onClick={() => openSitePage(SITE_PAGES.subscription)}>
          تهیه اشتراک ویژه
        </button>
      </div>
    );
  }
  const remaining = Number(state.remaining) || 0;
  if (remaining <= 0) {
    return (
      <p class="perk-empty">
        شما همه {limit} انتخاب خود را در این دوره استفاده کرده{"\u200c"}اید. پس از تمدید اشتراک می{"\u200c"}توانید دوباره انتخاب کنید.
      </p>
    );
  }
  const candidates = state.candidates ?? [];
  if (candidates.length === 0) return <p class="perk-empty">در حال حاضر بازی واجد شرایطی برای انتخاب موجود نیست.</p>;
  const needle = search.trim().toLowerCase();
  const shown = candidates.filter((c) => (c.title ?? "").toLowerCase().includes(needle));
  const full = chosen.length >= remaining;
  return (
    <>
      <input
        type="search"
        class="perk-search"
        placeholder={"جستجو در بازی\u200cهای قابل انتخاب…"}
        aria-label={"جستجو در بازی\u200cهای قابل انتخاب"}
        value={search}
        onInput={(e) => stores.perks.set({ search: (e.currentTarget as HTMLInputElement).value })}
      />
      <div class="perk-grid">
        {shown.map((g) => (
          <Tile key={g.id} game={g} chosen={chosen.includes(g.id)} full={full && !chosen.includes(g.id)} disabled={submitting} />
        ))}
      </div>
      <div class="perk-footer">
        <p>انتخاب شما در این دوره قابل تغییر نیست و پس از پایان اشتراک، بازی{"\u200c"}ها دوباره قفل می{"\u200c"}شوند.</p>
        <div class="perk-footer-actions">
          <button type="button" class="btn-outline" disabled={submitting} onClick={() => closePerks(stores)}>
            بعداً
          </button>
          <button type="button" class="btn-primary perk-submit" disabled={submitting || chosen.length === 0} onClick={() => void submitPerks(stores)}>
            {submitting ? (
              <>
                <IconLoader size={15} class="spin" /> در حال ثبت…
              </>
            ) : (
              <>
                <IconGift size={15} /> فعال{"\u200c"}سازی {persianDigits(chosen.length)} بازی رایگان
              </>
            )}
          </button>
        </div>
      </div>
    </>
  );
}

export function PerkModal() {
  const stores = useStores();
  const open = useStore(stores.perks, (s) => s.open);
  const state = useStore(stores.perks, (s) => s.state);
  const chosen = useStore(stores.perks, (s) => s.chosen.length);
  const overlay = useRef<HTMLDivElement>(null);
  useLayer(overlay, { open, onEscape: () => closePerks(stores) });
  if (!open) return null;
  return (
    <div class="perk-overlay" dir="rtl" ref={overlay} onClick={(e) => e.target === e.currentTarget && closePerks(stores)}>
      <div class="perk-modal" role="dialog" aria-modal="true" aria-label="هدیه اشتراک ویژه">
        <button type="button" class="perk-close" aria-label="بستن" onClick={() => closePerks(stores)}>
          <IconX size={16} />
        </button>
        <div class="perk-head">
          <span class="perk-badge">
            <IconGift size={22} />
          </span>
          <h2>هدیه اشتراک ویژه</h2>
          <p>
            {state?.hasSubscription
              ? `تا ${persianDigits(state.limit ?? 0)} بازی از میان بازی\u200cهای اختصاصی لانچر انتخاب کنید و تا پایان اشتراک رایگان اجرا کنید.`
              : "برای دریافت این هدیه ابتدا اشتراک ویژه تهیه کنید."}
          </p>
        </div>
        {state?.subscription && (
          <div class="perk-meta">
            <span>
              <IconClock size={13} /> {persianDigits(state.subscription.daysLeft ?? 0)} روز باقی{"\u200c"}مانده
            </span>
            <span>
              <IconCalendar size={13} /> تا {formatDay(state.subscription.expiresAt)}
            </span>
            <span class="perk-counter">
              {persianDigits(chosen)} از {persianDigits(state.remaining ?? 0)} انتخاب شد
            </span>
          </div>
        )}
        {state?.claimed && state.claimed.length > 0 && (
          <div class="perk-claimed">
            <h4>بازی{"\u200c"}های رایگان فعلی شما</h4>
            <div class="perk-claimed-list">
              {state.claimed.map((g) => (
                <div key={g.id} class="perk-claimed-item">
                  <CoverImage class="perk-claimed-cover" src={mediaUrl(g.coverImage)} alt="" />
                  <MixedText text={g.title ?? ""} />
                </div>
              ))}
            </div>
          </div>
        )}
        <Body state={state} />
      </div>
    </div>
  );
}
