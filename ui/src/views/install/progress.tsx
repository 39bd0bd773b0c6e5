// The two displays of a running install, launch or uninstall: the modal and the game page's inline one.
import { useRef } from "preact/hooks";
import { Activity, LaunchProgress } from "../../layout/app-state";
import { IconCheck, IconCloudDownload, IconDownload, IconGauge, IconLock, IconRocket, IconTimer } from "../../icons";
import { GameTitle } from "../../layout/pieces";
import { cssUrl, mediaUrl } from "../../lib/address";
import { persianDigits } from "../../lib/format";
import { useLayer } from "../../lib/layers";
import { useStoreKeys } from "../../lib/store";
import { clearActivity } from "../library/actions";
import { DONE_COPY, stageView } from "./stages";
import { MixedText } from "../../layout/MixedText";
import { persianNumerals } from "../../layout/bidi";
import { useStores } from "../../stores";

// The mark that a "script" payload was seen belongs to one display instance.
function useScriptSeen(progress: LaunchProgress | null): boolean {
  const seen = useRef(false);
  if (progress?.stage === "script") seen.current = true;
  return seen.current;
}

export function LaunchModalCard({ activity, progress }: { activity: Activity; progress: LaunchProgress | null }) {
  const stores = useStores();
  const scriptSeen = useScriptSeen(progress);
  const { mode, finished, game } = activity;
  const v = stageView(mode, finished, progress, scriptSeen);
  const done = DONE_COPY[mode];
  const line = finished ? done.headline : (v.active?.active ?? "در حال آماده‌سازی…");
  const cover = (game.coverImage ?? "").trim();
  const overlay = useRef<HTMLDivElement>(null);
  // a running action cannot be left; its finished state closes like its button
  useLayer(overlay, { open: true, onEscape: () => finished && clearActivity(stores, activity.id) });
  return (
    <div class="modal-overlay launch-overlay" ref={overlay}>
      <div class="launch-card" role="dialog" aria-modal="true" aria-label={line}>
        <span class={finished ? "launch-aura is-settled" : "launch-aura"} />
        <div class="launch-head">
          <span class={finished ? "launch-cover is-done" : "launch-cover"} style={cover ? { backgroundImage: cssUrl(mediaUrl(cover)) } : undefined}>
            {!cover && <IconRocket size={26} />}
            {!finished && <span class="launch-cover-ring" />}
          </span>
          <div class="launch-head-text">
            {game.title ? <GameTitle title={game.title} as="h3" size="xs" /> : <h3 class="game-title-fa">اجرای بازی</h3>}
            <p class="launch-line">{line}</p>
          </div>
          {v.percent !== null && (
            <span class={finished ? "launch-percent is-done" : "launch-percent"}>
              {persianDigits(v.percent)}
              <small>٪</small>
            </span>
          )}
        </div>
        <div class={v.percent === null ? "launch-bar is-indeterminate" : "launch-bar"}>
          <span class="launch-bar-fill" style={{ width: `${v.percent ?? 100}%` }} />
          <span class="launch-bar-sheen" />
        </div>
        {v.downloading && (
          <div class="launch-metrics">
            <span class="launch-metric is-primary">
              <IconCloudDownload size={14} />
              {v.amount}
            </span>
            {v.speed && (
              <span class="launch-metric">
                <IconGauge size={14} />
                {v.speed}
              </span>
            )}
            {v.time && (
              <span class="launch-metric">
                <IconTimer size={14} />
                {v.time} باقی‌مانده
              </span>
            )}
          </div>
        )}
        <ol class="launch-stages">
          {v.entries.map((e, i) => {
            const I = e.icon;
            return (
              <li key={e.id} class={`launch-stage is-${e.state}`} style={{ animationDelay: `${i * 0.05}s` }}>
                <span class="launch-stage-badge">{e.state === "done" ? <IconCheck size={13} /> : <I size={13} />}</span>
                <span class="launch-stage-label">{e[e.state === "waiting" ? "pending" : e.state]}</span>
                {e.state === "active" && (
                  <span class="launch-stage-dots" aria-hidden="true">
                    <i />
                    <i />
                    <i />
                  </span>
                )}
              </li>
            );
          })}
        </ol>
        {finished && (
          <div class="launch-done">
            {done.note && (
              <p class="launch-note">
                <IconLock size={14} />
                {done.note}
              </p>
            )}
            <button class="btn-primary launch-close" onClick={() => clearActivity(stores, activity.id)}>
              باشه
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

// The game page places this in its action bar for an activity that is not visible.
export function InlineProgress() {
  const stores = useStores();
  const { activity, progress } = useStoreKeys(stores.app, "activity", "progress");
  const scriptSeen = useScriptSeen(progress);
  if (!activity || activity.visible) return null;
  const { mode, finished } = activity;
  const v = stageView(mode, finished, progress, scriptSeen);
  const done = DONE_COPY[mode];
  const Icon = finished ? IconCheck : (v.active?.icon ?? IconDownload);
  const message = persianNumerals(progress?.message ?? "");
  const headline = finished ? done.headline : (v.active?.active ?? (message || "در حال آماده‌سازی…"));
  let meta: string;
  if (finished) meta = done.note || "انجام شد.";
  else {
    const items = [v.time && `تا پایان دانلود: ${v.time}`, v.speed, v.downloading && v.amount].filter(Boolean);
    meta = items.length ? items.join(" · ") : message || "لطفاً منتظر بمانید…";
  }
  return (
    <div class={finished ? "gp-progress is-done" : "gp-progress"} role="status" aria-live="polite">
      <span class="gp-progress-icon">
        <Icon size={18} />
      </span>
      <div class="gp-progress-main">
        <div class="gp-progress-head">
          <strong>
            <MixedText text={headline} />
          </strong>
          {v.percent !== null && <span class="gp-progress-percent">{persianDigits(v.percent)}٪</span>}
        </div>
        <div class={v.percent === null ? "gp-progress-track is-sweeping" : "gp-progress-track"}>
          <span class="gp-progress-fill" style={{ width: `${v.percent ?? 100}%` }} />
        </div>
        <div class="gp-progress-foot">
          <span class="gp-progress-meta">
            <MixedText text={meta} />
          </span>
        </div>
        {v.entries.length > 1 && (
          <ol class="gp-steps">
            {v.entries.map((e) => (
              <li key={e.id} class={`gp-step is-${e.state === "waiting" ? "todo" : e.state}`}>
                <span class="gp-step-dot" />
                {e[e.state === "waiting" ? "pending" : e.state]}
              </li>
            ))}
          </ol>
        )}
      </div>
    </div>
  );
}
