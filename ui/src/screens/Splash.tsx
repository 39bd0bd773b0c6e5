import { useStoreKeys } from "../lib/store";
import { retryStartup } from "../startup";
import { StartupStep } from "../state";
import { useStores } from "../stores";

export function progressPercent(steps: StartupStep[]): number {
  if (steps.length === 0) return 0;
  const done = steps.filter((s) => s.state === "done").length;
  const active = steps.filter((s) => s.state === "active").length;
  return Math.round(((done + 0.5 * active) / steps.length) * 100);
}

export function currentStep(steps: StartupStep[]): StartupStep | undefined {
  return steps.find((s) => s.state === "active") ?? steps.find((s) => s.state === "pending") ?? steps[steps.length - 1];
}

export function Splash() {
  const stores = useStores();
  const s = useStoreKeys(stores.page, "steps", "startupError", "hasInstalledPatches");
  const percent = progressPercent(s.steps);
  const status = s.startupError ? "Error occurred." : currentStep(s.steps)?.label || "Loading core modules...";
  return (
    <div class="splash-redesigned">
      <div class="splash-bg" />
      <div class="splash-content">
        <div class="splash-logo-tile">
          <img src="/logo.png" alt="" draggable={false} />
        </div>
        <h1 class="splash-title">KESTOVA</h1>
        <div class="splash-subtitle">LAUNCHER</div>
        <div class="splash-progress">
          <div class="splash-progress-fill" style={{ width: `${percent}%` }} />
          <div class="splash-progress-dot" style={{ left: `${percent}%` }} />
        </div>
        <div class="splash-status">
          <span class="splash-status-text">{status}</span>
          <span class="splash-percent">{percent}%</span>
        </div>
        <div class="splash-dots">
          {s.steps.map((st) => (
            <span key={st.key} class={`splash-dot is-${st.state}`} data-step={st.key} />
          ))}
        </div>
        {s.startupError && (
          <div class="splash-error" dir="rtl">
            <p class="splash-error-text">{s.startupError}</p>
            <div class="splash-actions">
              <button class="splash-btn" onClick={() => retryStartup(stores)}>
                تلاش مجدد
              </button>
              {s.hasInstalledPatches && (
                <button class="splash-btn ghost" onClick={() => stores.page.set({ startingUp: false, offline: true })}>
                  ادامه به‌صورت آفلاین
                </button>
              )}
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
