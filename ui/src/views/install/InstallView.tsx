import { ServerGame } from "../../layout/app-state";
import { longDuration, shortDuration } from "../../layout/format";
import { IconCheck, IconClock, IconDownload, IconFolder, IconGlobe, IconTrash } from "../../icons";
import { loadGames } from "../../layout/loads";
import { GameTitle, SectionHeader } from "../../layout/pieces";
import { openSitePage, pathId, SITE_PAGES } from "../../lib/address";
import { api } from "../../lib/bridge";
import { shortenError } from "../../lib/errors";
import { formatNumber } from "../../lib/format";
import { ask } from "../../lib/shell";
import { useStoreKeys } from "../../lib/store";
import { useGridWindow } from "../../layout/windowing";
import { notify } from "../../notify";
import { CardArt } from "../library/CardArt";
import { useDrawnCards } from "../library/LibraryView";
import { openWizard, WEBSITE_ONLY_TEXT } from "./wizard-state";
import "./install.css";
import "./progress.css";
import { Stores, useStores } from "../../stores";

type CardState = "website" | "ready" | "pending";
const cardState = (g: ServerGame): CardState =>
  g.websiteDownloadOnly ? "website" : g.install?.status === "ready" ? "ready" : "pending";

const BADGE = {
  website: { icon: IconGlobe, badge: "وب‌سایت", line: "دانلود از وب‌سایت" },
  ready: { icon: IconCheck, badge: "نصب شده", line: "فارسی‌ساز نصب شده است" },
  pending: { icon: IconDownload, badge: "آماده نصب", line: "مسیر نصب مشخص نشده" },
};

async function removePath(stores: Stores, game: ServerGame): Promise<void> {
  try {
    if ((await ask("آیا از حذف مسیر فارسی ساز مطمئن هستید؟")) !== true) return;
    await api("DELETE", `/api/launcher/install?gameId=${pathId(game.id)}`);
    await loadGames(stores);
  } catch (e) {
    notify("خطا", shortenError(e));
  }
}

function openGameSite(game: ServerGame): void {
  try {
    openSitePage(SITE_PAGES.game(game.id));
  } catch {
    /* an id that is not a number has no page */
  }
}

function InstallCard({ game }: { game: ServerGame }) {
  const stores = useStores();
  const state = cardState(game);
  const b = BADGE[state];
  const seconds = Number(game.playtimeSeconds) || 0;
  return (
    <article class={`inst-card ${state}`} data-game={game.id}>
      <CardArt class="inst-card-art" address={game.coverImage} />
      <div class="inst-card-veil" />
      <div class="inst-card-head">
        {seconds > 0 && (
          <span class="inst-card-time" title={`زمان بازی شما: ${longDuration(seconds)}`}>
            <IconClock size={12} />
            {shortDuration(seconds)}
          </span>
        )}
        <span class={`inst-card-badge ${state}`}>
          <b.icon size={12} />
          {b.badge}
        </span>
      </div>
      <div class="inst-card-body">
        <GameTitle title={game.title} as="h3" className="inst-card-title" size="xs" />
        <span class={`inst-card-state ${state}`}>
          {state === "pending" && <IconFolder size={12} />}
          {b.line}
        </span>
        <div class="inst-card-actions">
          {state === "website" && [
            <p key="note" class="inst-card-note">
              {WEBSITE_ONLY_TEXT}
            </p>,
            <button key="site" class="btn-outline" onClick={() => openGameSite(game)}>
              <IconGlobe size={15} />
              رفتن به صفحه دانلود
            </button>,
          ]}
          {state === "ready" && [
            <button key="change" class="btn-outline" onClick={() => openWizard(stores, game.id)}>
              <IconFolder size={15} />
              تغییر مسیر
            </button>,
            <button key="remove" class="btn-secondary inst-card-danger" title="حذف مسیر نصب فارسی‌ساز" onClick={() => void removePath(stores, game)}>
              <IconTrash size={15} />
              حذف
            </button>,
          ]}
          {state === "pending" && (
            <button class="btn-primary" onClick={() => openWizard(stores, game.id)}>
              <IconDownload size={15} />
              نصب فارسی ساز
            </button>
          )}
        </div>
      </div>
    </article>
  );
}

// a card is at least this tall (install.css)
const CARD_MIN_HEIGHT = 300;
const cardHeight = () => CARD_MIN_HEIGHT;

export function InstallView() {
  const stores = useStores();
  const { games } = useStoreKeys(stores.app, "games");
  const grid = useGridWindow(games.length, cardHeight);
  const drawn = useDrawnCards();
  const listed = games.filter((g) => !g.websiteDownloadOnly);
  const ready = listed.filter((g) => g.install?.status === "ready").length;
  return (
    <section class="install-view">
      <SectionHeader
        icon={IconDownload}
        eyebrow="فارسی‌ساز"
        title="نصب فارسی ساز"
        subtitle="مسیر نصب هر بازی را یک بار مشخص کنید؛ از آن پس فارسی‌ساز هنگام اجرا به‌صورت خودکار اعمال و به‌روز می‌شود."
        stats={[
          { label: `${formatNumber(ready)} نصب‌شده`, tone: "accent" },
          { label: `${formatNumber(listed.length - ready)} در انتظار نصب` },
        ]}
      />
      {games.length === 0 ? (
        <p class="empty-text">هنوز بازی اضافه نکرده‌اید.</p>
      ) : (
        <div class="inst-grid" ref={grid.ref} style={grid.style}>
          {games.slice(grid.from, grid.to).map((game) => drawn(game, (g) => <InstallCard key={g.id} game={g} />))}
        </div>
      )}
    </section>
  );
}
