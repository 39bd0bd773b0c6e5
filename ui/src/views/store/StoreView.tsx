import "./store.css";
import { useStore } from "../../lib/store";
import { useEffect } from "preact/hooks";
import { mediaUrl, openSitePage, SITE_PAGES } from "../../lib/address";
import { persianDigits } from "../../lib/format";
import { IconBag, IconCart, IconGlobe, IconSearch, IconX } from "../../icons";
import { numberText } from "../../layout/format";
import { GameTitle, SectionHeader, splitTitle } from "../../layout/pieces";
import { cancelSearch, scheduleSearch, StoreGame } from "./store-state";
import { CoverImage } from "../../layout/CoverImage";
import { MixedText } from "../../layout/MixedText";
import { useStores } from "../../stores";

function openGame(id: unknown): void {
  try {
    openSitePage(SITE_PAGES.game(id));
  } catch {
    /* an id that is not a number has no page */
  }
}

function StoreCard({ game }: { game: StoreGame }) {
  const fa = splitTitle(game.title).fa;
  const label = game.owned ? "مشاهده در سایت" : "خرید در سایت";
  return (
    <div class="game-card">
      <CoverImage class="game-cover" src={mediaUrl(game.coverImage)} alt="" loading="lazy" />
      <GameTitle title={game.title} as="h3" className="game-title" enClassName="is-centered" size="xs" />
      {game.websiteDownloadOnly ? (
        <div class="game-status website-only">
          <IconGlobe size={13} />
          دانلود از وب{"\u200c"}سایت
        </div>
      ) : (
        <div class="game-status">{numberText(game.price)} تومان</div>
      )}
      <div class="game-actions">
        <button type="button" class="game-cart-btn" title={fa} aria-label={label} onClick={() => openGame(game.id)}>
          <IconCart size={15} />
          <span>{label}</span>
        </button>
      </div>
    </div>
  );
}

function SearchBox() {
  const stores = useStores();
  const query = useStore(stores.storeView, (s) => s.query);
  const set = (q: string) => stores.storeView.set({ query: q });
  return (
    <div class="store-search">
      <span class="store-search-icon">
        <IconSearch size={16} />
      </span>
      <input
        type="search"
        class="store-search-input"
        placeholder="جستجوی بازی بر اساس نام…"
        aria-label="جستجوی بازی"
        value={query}
        onInput={(e) => set((e.currentTarget as HTMLInputElement).value)}
      />
      {query !== "" && (
        <button type="button" class="store-search-clear" aria-label="پاک کردن جستجو" onClick={() => set("")}>
          <IconX size={14} />
        </button>
      )}
    </div>
  );
}

function Results() {
  const stores = useStores();
  const results = useStore(stores.storeView, (s) => s.results);
  const searching = useStore(stores.storeView, (s) => s.searching);
  const query = useStore(stores.storeView, (s) => s.query.trim());
  if (results.length === 0) {
    const text = searching
      ? "در حال جستجو…"
      : query
        ? `بازی\u200cای با نام «${query}» پیدا نشد.`
        : "در حال حاضر بازی\u200cای در فروشگاه موجود نیست.";
    return (
      <p class="empty-text">
        <MixedText text={text} />
      </p>
    );
  }
  return (
    <div class={"games-grid" + (searching ? " is-searching" : "")}>
      {results.map((g) => (
        <StoreCard key={g.id} game={g} />
      ))}
    </div>
  );
}

export function StoreView() {
  const stores = useStores();
  const query = useStore(stores.storeView, (s) => s.query);
  const count = useStore(stores.storeView, (s) => s.results.length);
  useEffect(() => {
    scheduleSearch(stores, query);
  }, [query]);
  useEffect(() => cancelSearch, []);
  const stats = query.trim() ? [{ icon: IconSearch, label: `${persianDigits(count)} نتیجه` }] : [];
  return (
    <div class="store-tab">
      <SectionHeader
        icon={IconBag}
        eyebrow="فروشگاه"
        title={"فروشگاه بازی\u200cها"}
        subtitle={"فارسی\u200cسازهای منتشرشده کستووا. خرید در وب\u200cسایت انجام می\u200cشود و بازی بلافاصله به کتابخانه اضافه می\u200cگردد."}
        stats={stats}
      >
        <SearchBox />
      </SectionHeader>
      <Results />
    </div>
  );
}
