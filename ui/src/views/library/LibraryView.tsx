import type { VNode } from "preact";
import { useMemo } from "preact/hooks";
import { CustomGame, ServerGame } from "../../layout/app-state";
import { shortDuration } from "../../layout/format";
import { IconCheck, IconClock, IconFolder, IconGamepad, IconGift, IconPlay, IconPlus } from "../../icons";
import { GameTitle, persianTitle, SectionHeader } from "../../layout/pieces";
import { cssUrl, mediaUrl } from "../../lib/address";
import { formatNumber } from "../../lib/format";
import { useStoreKeys } from "../../lib/store";
import { useGridWindow } from "../../layout/windowing";
import { CardArt } from "./CardArt";
import { openPicker, selectCustomGame } from "./custom-state";
import { describeGame } from "./descriptor";
import "./library.css";
import { useStores } from "../../stores";

export const coverStyle = (address: string | undefined) => ({ backgroundImage: cssUrl(mediaUrl(address)) });

function ServerCard({ game }: { game: ServerGame }) {
  const stores = useStores();
  const d = describeGame(game);
  const seconds = Number(game.playtimeSeconds) || 0;
  return (
    <button class="lib-card" title={persianTitle(game.title)} data-game={game.id} onClick={() => stores.app.set({ gamePageId: game.id })}>
      <CardArt class="lib-card-art" address={game.coverImage} />
      <span class="lib-card-veil" />
      {seconds > 0 && (
        <span class="lib-card-time">
          <IconClock size={12} />
          {shortDuration(seconds)}
        </span>
      )}
      {game.subscriptionPerk === true && (
        <span class="lib-card-flag">
          <IconGift size={12} />
          اشتراکی
        </span>
      )}
      <span class="lib-card-cta">
        <d.CtaIcon size={16} />
        {d.cta}
      </span>
      <span class="lib-card-info">
        <GameTitle title={game.title} className="lib-card-title" size="xs" />
        <span class={`lib-card-state ${d.kind}`}>
          <d.StateIcon size={12} />
          {d.state}
        </span>
      </span>
    </button>
  );
}

function CustomCard({ game }: { game: CustomGame }) {
  const stores = useStores();
  return (
    <button class="lib-card" title={persianTitle(game.title)} data-custom={game.id} onClick={() => selectCustomGame(stores, game)}>
      <CardArt class="lib-card-art" address={game.coverImage} />
      <span class="lib-card-veil" />
      <span class="lib-card-flag own">
        <IconFolder size={12} />
        شخصی
      </span>
      <span class="lib-card-cta">
        <IconPlay size={16} />
        اجرای بازی
      </span>
      <span class="lib-card-info">
        <GameTitle title={game.title} className="lib-card-title" size="xs" />
        <span class="lib-card-state ready">
          <IconCheck size={12} />
          روی سیستم شما
        </span>
      </span>
    </button>
  );
}

function AddCard() {
  const stores = useStores();
  return (
    <button class="lib-card lib-card-add" title="افزودن بازی از روی سیستم خودتان" onClick={() => void openPicker(stores)}>
      <span class="lib-card-add-plus">
        <IconPlus size={26} />
      </span>
      <span class="lib-card-add-label">افزودن بازی</span>
      <span class="lib-card-add-hint">بازی نصب‌شده روی سیستم خودتان</span>
    </button>
  );
}

const addCard = <AddCard key="add" />;

// A card's drawing, kept for as long as its game is the same object: the page skips the cards it
// has drawn before, so a scrolled frame that moves the window draws only those coming into view.
export function useDrawnCards() {
  const cache = useMemo(() => new WeakMap<object, VNode>(), []);
  return <T extends object>(game: T, draw: (game: T) => VNode): VNode => {
    let card = cache.get(game);
    if (!card) cache.set(game, (card = draw(game)));
    return card;
  };
}

// the cards keep a 3:4 shape
const cardHeight = (width: number) => (width * 4) / 3;

export function LibraryView() {
  const stores = useStores();
  const { games, customGames } = useStoreKeys(stores.app, "games", "customGames");
  const ready = games.filter((g) => g.install?.status === "ready").length;
  // the add card, the custom games, then the server games; only those near the view are drawn
  const count = 1 + customGames.length + games.length;
  const grid = useGridWindow(count, cardHeight);
  const drawn = useDrawnCards();
  const cards = [];
  for (let i = grid.from; i < grid.to; i++) {
    const c = i - 1;
    const s = c - customGames.length;
    if (i === 0) cards.push(addCard);
    else if (s < 0) cards.push(drawn(customGames[c], (g) => <CustomCard key={`c${g.id}`} game={g} />));
    else cards.push(drawn(games[s], (g) => <ServerCard key={`s${g.id}`} game={g} />));
  }
  return (
    <section class="library">
      <SectionHeader
        icon={IconGamepad}
        eyebrow="کتابخانه"
        title="بازی های من"
        subtitle="هر بازی خریداری‌شده روی این قفسه است. روی کاور بزنید تا پنل کنترل آن باز شود."
        stats={[
          { label: `${formatNumber(games.length + customGames.length)} بازی` },
          { label: `${formatNumber(ready)} نصب‌شده`, tone: "accent" },
        ]}
      />
      <div class="lib-grid" ref={grid.ref} style={grid.style}>
        {cards}
      </div>
    </section>
  );
}
