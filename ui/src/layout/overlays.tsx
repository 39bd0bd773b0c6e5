import { useRef } from "preact/hooks";
import { invoke } from "../lib/bridge";
import { shortenError } from "../lib/errors";
import { persianDigits } from "../lib/format";
import { useLayer } from "../lib/layers";
import { useStoreKeys } from "../lib/store";
import { notify } from "../notify";
import { clearToast, closeConfirm } from "./app-state";
import { IconBell, IconX, IconRefresh, IconWifi, IconWifiOff } from "../icons";
import { OFFLINE_PING_SECONDS, retryPing } from "./loads";
import { MixedText } from "./MixedText";
import { Stores, useStores } from "../stores";

export function Toast() {
  const stores = useStores();
  const { toast } = useStoreKeys(stores.app, "toast");
  if (!toast) return null;
  return (
    <div class="toast slide-in" role="status" aria-live="polite">
      <span class="toast-icon">
        <IconBell size={18} />
      </span>
      <div class="toast-content">
        <strong>
          <MixedText text={toast.title} />
        </strong>
        <div class="toast-message">
          <MixedText text={toast.message} />
        </div>
      </div>
      <button class="toast-close" aria-label="بستن" onClick={() => clearToast(stores)}>
        <IconX size={14} />
      </button>
    </div>
  );
}

export function ConfirmModal() {
  const stores = useStores();
  const { confirm } = useStoreKeys(stores.app, "confirm");
  const overlay = useRef<HTMLDivElement>(null);
  useLayer(overlay, { open: confirm !== null, onEscape: () => closeConfirm(stores) });
  if (!confirm) return null;
  return (
    <div class="modal-overlay confirm-overlay" ref={overlay}>
      <div class="modal-content" role="dialog" aria-modal="true" aria-label="تایید درخواست">
        <h3>تایید درخواست</h3>
        <p>
          <MixedText text={confirm.message} />
        </p>
        <div class="modal-actions">
          <button class="btn-primary" onClick={() => confirm.onConfirm()}>
            بله، تایید می‌کنم
          </button>
          <button class="btn-secondary" data-autofocus onClick={() => closeConfirm(stores)}>
            انصراف
          </button>
        </div>
      </div>
    </div>
  );
}

export function ConnectionOverlay() {
  const stores = useStores();
  const { online, failedPings, restoredNotice } = useStoreKeys(stores.app, "online", "failedPings", "restoredNotice");
  const overlay = useRef<HTMLDivElement>(null);
  // no way out by Escape: the overlay goes when the connection is back
  useLayer(overlay, { open: !online });
  return (
    <>
      {!online && (
        <div class="conn-overlay" key="conn" ref={overlay}>
          <div class="conn-modal" role="alertdialog" aria-label="اتصال اینترنت قطع شد">
            <span class="conn-icon">
              <IconWifiOff size={30} />
            </span>
            <h3>اتصال اینترنت قطع شد</h3>
            <p>در حال تلاش برای اتصال مجدد…</p>
            <div class="conn-bar">
              <span />
            </div>
            <small class="conn-note">
              هر {OFFLINE_PING_SECONDS} ثانیه یک‌بار تلاش می‌شود
              {failedPings > 1 && ` — ${persianDigits(failedPings)} تلاش ناموفق`}
            </small>
            <button class="btn-primary conn-retry" onClick={() => void retryPing(stores)}>
              <IconRefresh size={16} />
              تلاش مجدد
            </button>
          </div>
        </div>
      )}
      {restoredNotice && (
        <div class="conn-restored" key="restored" role="status">
          <IconWifi size={16} />
          اینترنت دوباره وصل شد.
        </div>
      )}
    </>
  );
}

async function clearRecovery(stores: Stores): Promise<void> {
  try {
    await invoke("clear_recovery_state");
    stores.page.set({ recovery: [] });
    notify("موفق", "خطاهای بازیابی با موفقیت پاک‌سازی شدند.");
  } catch (e) {
    notify("خطا", shortenError(e));
  }
}

export function RecoveryBanner() {
  const stores = useStores();
  const { recovery, user } = useStoreKeys(stores.page, "recovery", "user");
  if (recovery.length === 0) return null;
  return (
    <div class="recovery-banner" dir="rtl" role="alert">
      <button class="recovery-close" aria-label="بستن" onClick={() => stores.page.set({ recovery: [] })}>
        <IconX size={14} />
      </button>
      <h4>بازیابی فایل‌های بازی</h4>
      {user?.is_admin === 1 ? (
        <div class="recovery-lines" dir="ltr">
          {recovery.map((line, i) => (
            <div key={i}>
              <MixedText text={line} />
            </div>
          ))}
        </div>
      ) : (
        <p>
          برخی فایل‌های آسیب‌دیده با موفقیت بازیابی شدند، اما تعدادی از بکاپ‌ها مفقود شده است. لطفاً برای رفع مشکل روی دکمه زیر
          کلیک کنید.
        </p>
      )}
      <button class="recovery-fix" onClick={() => void clearRecovery(stores)}>
        رفع مشکل و پاک‌سازی لاگ
      </button>
    </div>
  );
}
