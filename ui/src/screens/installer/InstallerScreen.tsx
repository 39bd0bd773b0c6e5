import { useEffect, useRef, useState } from "preact/hooks";
import { FailureText } from "../../layout/FailureText";
import { IconBolt, IconCheck, IconShieldCheck, IconSparkles, Spinner } from "../../icons";
import { invoke } from "../../lib/bridge";
import { PAGE_VERSION } from "../../lib/config";
import { shortenError } from "../../lib/errors";
import { persianDigits } from "../../lib/format";
import { win } from "../../lib/shell";
import { ScreenTitleBar } from "./ScreenTitleBar";

export const STEP_MS = 320;
const STEPS: Array<[string, number]> = [
  ["آماده‌سازی پوشه نصب", 25],
  ["ایمن‌سازی دسترسی‌های پوشه", 50],
  ["کپی فایل‌های لانچر", 80],
  ["ساخت میانبرها", 95],
];
const POINTS = [
  { icon: IconShieldCheck, text: "نصب در پوشهٔ اختصاصی و ایمن کاربر" },
  { icon: IconBolt, text: "اجرای سریع‌تر و به‌روزرسانی خودکار" },
  { icon: IconSparkles, text: "ساخت میانبر روی دسکتاپ و منوی استارت" },
];

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function InstallerScreen() {
  const [busy, setBusy] = useState(false);
  const [step, setStep] = useState(0);
  const [percent, setPercent] = useState(0);
  const [done, setDone] = useState(false);
  const [error, setError] = useState("");
  const run = useRef(0);

  useEffect(() => {
    (async () => {
      try {
        await win.setSize(620, 580);
        await win.center();
      } catch {
        /* the window keeps its size */
      }
    })();
  }, []);

  const start = async () => {
    setBusy(true);
    setError("");
    const mine = ++run.current;
    // the steps run on their own clock; the answer stops them
    void (async () => {
      for (let i = 0; i < STEPS.length && run.current === mine; i++) {
        setStep(i);
        setPercent(STEPS[i][1]);
        await wait(STEP_MS);
      }
    })();
    try {
      await invoke("install_app");
      run.current++;
      setStep(STEPS.length);
      setPercent(100);
      setDone(true);
    } catch (e) {
      run.current++;
      setError(shortenError(e));
      setBusy(false);
      setPercent(0);
      setStep(0);
    }
  };

  const label = done ? "نصب کامل شد — در حال اجرای لانچر…" : STEPS[Math.min(step, STEPS.length - 1)][0];
  return (
    <div class="setup-root installer-screen">
      <div class="setup-scrim" />
      <ScreenTitleBar className="setup-titlebar" buttons />
      <div class="setup-body" dir="rtl">
        <div class="setup-card">
          <img class="setup-logo" src="/logo.png" alt="Kestova" draggable={false} />
          <h1 class="setup-title">آمادهٔ نصب کستووا</h1>
          <p class="setup-sub">لانچر در پوشهٔ کاربری شما نصب می‌شود و پس از پایان، به‌صورت خودکار اجرا می‌گردد.</p>
          {!busy ? (
            <div class="setup-stage" key="idle">
              <ul class="setup-points">
                {POINTS.map((p) => (
                  <li key={p.text}>
                    <span class="setup-point-ic">
                      <p.icon size={16} />
                    </span>
                    {p.text}
                  </li>
                ))}
              </ul>
              {error && (
                <p class="setup-error">
                  <FailureText text={error} lead="نصب لانچر ناموفق بود" />
                </p>
              )}
              <button class="setup-cta" onClick={() => void start()}>
                شروع نصب
              </button>
            </div>
          ) : (
            <div class="setup-stage" key="busy">
              <div class="setup-progress-head">
                <span>{label}</span>
                <span>{persianDigits(Math.round(percent))}٪</span>
              </div>
              <div class="setup-bar">
                <span class="setup-bar-fill" style={{ width: `${percent}%` }} />
              </div>
              <ol class="setup-steps">
                {STEPS.map(([text], i) => {
                  const state = done || i < step ? "done" : i === step ? "active" : "idle";
                  return (
                    <li key={text} class={`setup-step ${state}`}>
                      <span class="setup-step-dot">{state === "done" ? <IconCheck size={12} /> : persianDigits(i + 1)}</span>
                      {text}
                    </li>
                  );
                })}
              </ol>
              <div class="setup-status">
                {done ? (
                  <span class="setup-status-ok">
                    <IconCheck size={22} />
                  </span>
                ) : (
                  <Spinner size={22} />
                )}
              </div>
            </div>
          )}
        </div>
        <div class="setup-foot">نسخه {PAGE_VERSION}</div>
      </div>
    </div>
  );
}
