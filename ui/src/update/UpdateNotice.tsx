import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, listen } from "../lib/bridge";
import { FailureText } from "../layout/FailureText";
import { shortenError } from "../lib/errors";
import { persianDigits } from "../lib/format";
import { injectStyle } from "../lib/inject-style";
import { useLayer } from "../lib/layers";
import { formatSize } from "../views/game/common";
import { IconDownload, IconLoader, IconWarning, IconX } from "../icons";
import { UpdateCheckResult, updates, UpdateStore } from "./store";
import updateCss from "./update.lazy.css";
import { MixedLines, MixedText } from "../layout/MixedText";

injectStyle("update", updateCss);

export interface UpdateProgress {
  downloaded: number;
  total: number;
}

// The whole package is in: the back end checks it, puts it in place and starts it, and this
// window closes.
const RESTARTING = "بسته دریافت شد؛ لانچر دوباره اجرا می‌شود…";

export function updatePercent(p: UpdateProgress | null): number | null {
  if (!p || !(p.total > 0)) return null;
  return Math.min(100, Math.round((p.downloaded / p.total) * 100));
}

// Drawn first in the signed-in screen; `enabled` follows the signed-in flag.
export function UpdateNotice({ enabled, store = updates }: { enabled: boolean; store?: UpdateStore }) {
  const [info, setInfo] = useState<UpdateCheckResult | null>(store.get().info);
  const [dismissed, setDismissed] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!enabled) return;
    store.start();
    const off = store.subscribe((s) => setInfo(s.info));
    return () => {
      off();
      store.stop();
    };
  }, [enabled, store]);

  useEffect(() => {
    let alive = true;
    let off: (() => void) | null = null;
    listen("update-progress", (p: UpdateProgress) => alive && setProgress(p)).then(
      (stop) => (alive ? (off = stop) : stop()),
      () => {},
    );
    return () => {
      alive = false;
      off?.();
    };
  }, []);

  const version = info?.version;
  useEffect(() => setDismissed(false), [version]);
  const overlay = useRef<HTMLDivElement>(null);
  // the mandatory overlay cannot be dismissed, Escape included
  useLayer(overlay, { open: !!(info?.available && info.mandatory) });

  if (!info || !info.available || (!info.mandatory && dismissed)) return null;

  const percent = updatePercent(progress);
  const restarting = installing && percent === 100;
  const install = async () => {
    setError(null);
    setProgress(null);
    setInstalling(true);
    try {
      await invoke("install_update");
    } catch (e) {
      setError(shortenError(e));
      setInstalling(false);
    }
  };
  // without an announced length only the bytes received so far can be told
  const received = progress && progress.downloaded > 0 ? formatSize(progress.downloaded) : null;

  if (info.mandatory) {
    const text = restarting
      ? RESTARTING
      : progress && progress.total > 0
        ? `${formatSize(progress.downloaded)} از ${formatSize(progress.total)}`
        : "در حال دریافت بسته بروزرسانی…" + (received ? ` (${received})` : "");
    return (
      <div class="update-overlay" role="dialog" aria-modal="true" aria-labelledby="update-title" dir="rtl" ref={overlay}>
        <div class="update-card">
          <span class="update-icon">
            <IconWarning size={34} />
          </span>
          <h2 id="update-title">بروزرسانی الزامی</h2>
          <p class="update-versions">
            <MixedText text={`نسخه فعلی ${info.current_version} — نسخه جدید ${info.version}`} />
          </p>
          <p class="update-text">
            برای ادامه استفاده از لانچر باید این بروزرسانی نصب شود. دانلود و نصب به‌صورت خودکار انجام می‌شود و لانچر پس از آن دوباره اجرا
            می‌گردد.
          </p>
          {info.notes && (
            <div class="update-notes">
              <MixedLines text={info.notes} />
            </div>
          )}
          {installing && (
            <div class="update-progress">
              <div class={"update-progress-bar" + (percent === null ? " is-indeterminate" : "")}>
                <div class="update-progress-fill" style={{ width: `${percent ?? 30}%` }} />
              </div>
              <div class="update-progress-text">{text}</div>
            </div>
          )}
          {error && (
            <p class="update-error">
              <FailureText text={error} lead="نصب بروزرسانی ناموفق بود" />
              {/* said once: the back end's failure text may already say it */}
              {!error.includes("دست‌نخورده") && (
                <>
                  <br />
                  نسخه فعلی شما دست‌نخورده باقی مانده است.
                </>
              )}
            </p>
          )}
          <button class="btn-primary" disabled={installing} onClick={install}>
            {installing ? (
              <>
                <span class="update-spin">
                  <IconLoader size={16} />
                </span>{" "}
                در حال بروزرسانی…
              </>
            ) : error ? (
              "تلاش دوباره"
            ) : (
              "دانلود و نصب بروزرسانی"
            )}
          </button>
        </div>
      </div>
    );
  }

  return (
    <div class="update-banner" dir="rtl" role="status">
      <IconDownload size={16} />
      <MixedText class="update-banner-text" text={restarting ? RESTARTING : "نسخه " + info.version + " لانچر منتشر شده است."} />
      <button class="btn-primary sm" disabled={installing} onClick={install}>
        {installing ? (
          <>
            <span class="update-spin">
              <IconLoader size={14} />
            </span>{" "}
            {percent !== null ? persianDigits(percent) + "٪" : "در حال دریافت…" + (received ? ` ${received}` : "")}
          </>
        ) : (
          "بروزرسانی"
        )}
      </button>
      <button class="update-banner-close" aria-label="بستن" disabled={installing} onClick={() => setDismissed(true)}>
        <IconX size={14} />
      </button>
      {error && <MixedText class="update-error" text={error} />}
    </div>
  );
}
