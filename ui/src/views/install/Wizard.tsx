import { useEffect, useRef, useState } from "preact/hooks";
import { loadGames } from "../../layout/loads";
import { IconCheck, IconX, IconFolder, Spinner } from "../../icons";
import { GameTitle } from "../../layout/pieces";
import { pathId } from "../../lib/address";
import { apiRead, invoke } from "../../lib/bridge";
import { InstallConfig, REPLIES } from "../../lib/replies";
import { shortenError } from "../../lib/errors";
import { useLayer } from "../../lib/layers";
import { pickPath } from "../../lib/shell";
import { useStore, useStoreKeys } from "../../lib/store";
import { install } from "../library/actions";
import { closeWizard } from "./wizard-state";
import { MixedText } from "../../layout/MixedText";
import { useStores } from "../../stores";

type Which = "main" | "mod";

export async function fetchConfig(gameId: number): Promise<InstallConfig | undefined> {
  return apiRead(REPLIES.installConfig, "GET", `/api/launcher/install?gameId=${pathId(gameId)}`);
}

function WizardCard({ gameId }: { gameId: number }) {
  const stores = useStores();
  const game = useStore(stores.app, (s) => s.games.find((g) => g.id === gameId));
  const [config, setConfig] = useState<InstallConfig | null>(null);
  const [loadError, setLoadError] = useState("");
  const [step, setStep] = useState<Which>("main");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    fetchConfig(gameId)
      .then((c) => {
        setConfig(c ?? {});
        setStep(c?.status === "pending_mod" ? "mod" : "main");
      })
      .catch((e) => setLoadError(shortenError(e)));
  }, [gameId]);

  const complete = () => {
    closeWizard(stores);
    void loadGames(stores);
    if (game) void install(stores, game);
  };

  const choose = async () => {
    setError("");
    let path: string | null;
    try {
      path = await pickPath(true);
    } catch (e) {
      setError(shortenError(e));
      return;
    }
    if (typeof path !== "string" || !path) return;
    setBusy(true);
    try {
      const check = step === "mod" ? config?.steps?.mod?.marker : config?.steps?.main?.expectedExe;
      try {
        await invoke("validate_folder", { path, marker: check ? check : null });
      } catch (e) {
        setError(shortenError(e));
        return;
      }
      try {
        const reply = await invoke("set_install_path", { gameId, which: step, path });
        setConfig((await fetchConfig(gameId)) ?? {});
        if (reply?.status === "ready") complete();
        else if (reply?.nextStep === "mod") setStep("mod");
      } catch (e) {
        setError(shortenError(e));
      }
    } finally {
      setBusy(false);
    }
  };

  if (loadError || !config) {
    return (
      <div class="wizard-card">
        {loadError ? (
          <>
            <p class="wizard-error">{loadError}</p>
            <button class="btn-secondary" onClick={() => closeWizard(stores)}>
              بستن
            </button>
          </>
        ) : (
          <div class="wizard-loading">
            <Spinner size={22} />
            در حال دریافت اطلاعات نصب…
          </div>
        )}
      </div>
    );
  }

  const dual = config.layout === "dual";
  const current = (step === "mod" ? config.steps?.mod : config.steps?.main) ?? {};
  const hasPath = typeof current.path === "string" && current.path !== "";
  return (
    <div class="wizard-card">
      <button class="wizard-close" aria-label="بستن" onClick={() => closeWizard(stores)}>
        <IconX size={16} />
      </button>
      <GameTitle title={game?.title ?? ""} as="h3" className="wizard-title" size="sm" />
      {dual && (
        <div class="wizard-steps">
          <span class={step === "main" ? "wizard-step active" : "wizard-step done"}>
            <b>{step === "main" ? "۱" : <IconCheck size={12} />}</b> پوشه بازی
          </span>
          <span class="wizard-steps-line" />
          <span class={step === "mod" ? "wizard-step active" : "wizard-step"}>
            <b>۲</b> پوشه ماد
          </span>
        </div>
      )}
      <span class="wizard-step-count">
        مرحله {step === "mod" ? 2 : 1} از {dual ? 2 : 1}
      </span>
      <h4 class="wizard-label">
        <MixedText text={current.label || "پوشه نصب بازی"} />
      </h4>
      {current.hint && (
        <p class="wizard-hint">
          <MixedText text={current.hint} />
        </p>
      )}
      {step === "main" && current.expectedExe && (
        <p class="wizard-hint subtle">
          <MixedText text={`پوشه‌ای را انتخاب کنید که فایل «${current.expectedExe}» در آن قرار دارد.`} />
        </p>
      )}
      {step === "mod" && current.marker && (
        <p class="wizard-hint subtle">
          <MixedText text={`پوشه‌ای را انتخاب کنید که «${current.marker}» در آن وجود دارد. این پوشه می‌تواند در هر مسیری از سیستم شما باشد.`} />
        </p>
      )}
      {hasPath && (
        <p class="wizard-current">
          مسیر فعلی: <code dir="ltr">{current.path}</code>
        </p>
      )}
      {error && (
        <p class="wizard-error">
          <MixedText text={error} />
        </p>
      )}
      <div class="wizard-actions">
        <button class="btn-primary" disabled={busy} onClick={() => void choose()}>
          {busy ? <Spinner size={16} /> : <IconFolder size={16} />}
          {busy ? "در حال بررسی…" : hasPath ? "تغییر پوشه" : "انتخاب پوشه"}
        </button>
        {config.status === "ready" && (
          <button class="btn-secondary" disabled={busy} onClick={complete}>
            پایان
          </button>
        )}
      </div>
    </div>
  );
}

export function Wizard() {
  const stores = useStores();
  const { wizardGameId } = useStoreKeys(stores.app, "wizardGameId");
  const overlay = useRef<HTMLDivElement>(null);
  useLayer(overlay, { open: wizardGameId !== null, onEscape: () => closeWizard(stores) });
  if (wizardGameId === null) return null;
  return (
    <div class="wizard-overlay" role="dialog" aria-modal="true" aria-label="مسیر نصب بازی" ref={overlay}>
      <WizardCard key={wizardGameId} gameId={wizardGameId} />
    </div>
  );
}
