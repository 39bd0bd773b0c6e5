import { useEffect, useState } from "preact/hooks";
import { IconDrive, IconGamepad, IconPlay, IconRefresh, IconTrophy, IconWifiOff, Spinner } from "../../icons";
import { GameTitle, persianTitle } from "../../layout/pieces";
import { cssUrl, mediaUrl } from "../../lib/address";
import { api, invoke } from "../../lib/bridge";
import { shortenError } from "../../lib/errors";
import { formatNumber } from "../../lib/format";
import { useStoreKeys } from "../../lib/store";
import { notify } from "../../notify";
import { runStartup } from "../../startup";
import { ScreenTitleBar } from "../installer/ScreenTitleBar";
import { MixedText } from "../../layout/MixedText";
import { Stores, useStores } from "../../stores";

interface Patch {
  game_id: number;
  title?: string;
  cover_image?: string;
  file_count?: number;
  package_version?: string;
}

// The frame's retry: once the server answers, start-up runs again from the splash.
export async function retryOnline(stores: Stores): Promise<boolean> {
  try {
    await api("GET", "/api/launcher/ping");
  } catch {
    return false;
  }
  stores.page.set({ offline: false, startupError: null, startingUp: true, startupRunning: false });
  void runStartup(stores);
  return true;
}

// The toast belongs to the main app: a failure here reaches the user as a desktop notification.
async function playOffline(stores: Stores, gameId: number): Promise<void> {
  stores.page.set({ startingGame: gameId });
  try {
    await invoke("prepare_and_play", { gameId });
  } catch (e) {
    notify("اجرای بازی ناموفق بود", shortenError(e));
  } finally {
    stores.page.set({ startingGame: null });
  }
}

function OfflineCard({ patch, starting }: { patch: Patch; starting: number | null }) {
  const stores = useStores();
  const cover = (patch.cover_image ?? "").trim();
  const title = (patch.title ?? "").trim();
  const version = (patch.package_version ?? "").trim();
  return (
    <li class="offline-card">
      <span class="offline-cover" style={cover ? { backgroundImage: cssUrl(mediaUrl(cover)) } : undefined}>
        {!cover && <IconGamepad size={24} />}
      </span>
      <div class="offline-card-text">
        {title ? <GameTitle title={title} as="strong" size="xs" /> : <strong class="game-title-fa">بازی {String(patch.game_id)}</strong>}
        <small>
          <IconDrive size={12} />
          <MixedText text={`${formatNumber(Number(patch.file_count) || 0)} فایل${version && ` · نسخه ${version}`}`} />
        </small>
      </div>
      <button
        class="btn-primary offline-play"
        aria-label={`اجرای ${persianTitle(title) || `بازی ${patch.game_id}`}`}
        disabled={starting !== null}
        onClick={() => void playOffline(stores, patch.game_id)}
      >
        {starting === patch.game_id ? <Spinner size={16} /> : <IconPlay size={16} />}
        اجرا
      </button>
    </li>
  );
}

export function OfflineScreen() {
  const stores = useStores();
  const { startingGame } = useStoreKeys(stores.page, "startingGame");
  const [patches, setPatches] = useState<Patch[] | null>(null);
  const [retrying, setRetrying] = useState(false);
  useEffect(() => {
    invoke("installed_patches")
      .then((list) => setPatches(list ? list.filter((p): p is Patch => p.game_id !== undefined) : []))
      .catch(() => setPatches([]));
  }, []);
  const retry = async () => {
    setRetrying(true);
    try {
      await retryOnline(stores);
    } finally {
      setRetrying(false);
    }
  };
  return (
    <div class="offline-shell offline-screen" dir="rtl">
      <ScreenTitleBar buttons={false} />
      <div class="offline-body">
        <div class="offline-head">
          <span class="offline-badge">
            <IconWifiOff size={26} />
          </span>
          <div class="offline-head-text">
            <h1>حالت آفلاین</h1>
            <p>ارتباط با سرور کستووا برقرار نشد. بازی‌هایی که فارسی‌ساز آن‌ها قبلاً نصب شده همچنان قابل اجرا هستند.</p>
          </div>
          <button class="btn-primary offline-retry" disabled={retrying} onClick={() => void retry()}>
            {retrying ? <Spinner size={16} /> : <IconRefresh size={16} />}
            {retrying ? "در حال بررسی…" : "تلاش دوباره"}
          </button>
        </div>
        <p class="offline-note">
          <IconTrophy size={16} />
          زمان بازی شما در این حالت روی همین دستگاه ثبت می‌شود، اما تا وقتی لانچر دوباره به سرور وصل نشود در جدول رتبه‌بندی و پروفایل شما نمایش
          داده نمی‌شود.
        </p>
        <section class="offline-list">
          <h2>
            <IconGamepad size={18} /> بازی‌های قابل اجرا
            {patches && patches.length > 0 && <span class="offline-count">{formatNumber(patches.length)}</span>}
          </h2>
          {patches === null ? (
            <p class="offline-empty">
              <Spinner size={16} /> در حال خواندن بازی‌های نصب‌شده…
            </p>
          ) : patches.length === 0 ? (
            <p class="offline-empty">
              هیچ بازی‌ای با فارسی‌ساز نصب‌شده روی این دستگاه پیدا نشد. برای نصب فارسی‌ساز باید به اینترنت وصل باشید.
            </p>
          ) : (
            <ul class="offline-cards">
              {patches.map((p) => (
                <OfflineCard key={p.game_id} patch={p} starting={startingGame} />
              ))}
            </ul>
          )}
        </section>
      </div>
    </div>
  );
}
