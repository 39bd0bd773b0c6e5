import { useEffect } from "preact/hooks";
import { TitleBar } from "../chrome/TitleBar";
import { IconCheckBox, IconEye, IconGamepad, IconLock, IconMail, IconWarning } from "../icons";
import { mediaUrl, openSitePage, SITE_PAGES } from "../lib/address";
import { useStore } from "../lib/store";
import { page } from "../state";
import { signIn, submitSignIn } from "./signin-state";

function useSlideShow(count: number) {
  const { user } = useStore(page);
  useEffect(() => {
    if (user || count < 2) return;
    const t = setInterval(() => signIn.set((s) => ({ coverIndex: (s.coverIndex + 1) % count })), 5000);
    return () => clearInterval(t);
  }, [user, count]);
}

function ArtPanel() {
  const s = useStore(signIn);
  const { config, covers } = s.appearance;
  useSlideShow(covers.length);
  const custom = config.sideMode === "custom" && config.sideCustomUrl !== "";
  const active = covers.length ? s.coverIndex % covers.length : 0;
  return (
    <div class="lg-art">
      {custom ? (
        <img class="lg-art-media" src={mediaUrl(config.sideCustomUrl)} alt="" draggable={false} />
      ) : covers.length > 0 ? (
        covers.map((c, i) => (
          <div class={i === active ? "lg-slide is-active" : "lg-slide"}>
            <img src={mediaUrl(c)} alt="" draggable={false} />
          </div>
        ))
      ) : (
        <div class="lg-art-fallback" />
      )}
      {config.blurEdges && <div class="lg-art-blur" style={{ backdropFilter: `blur(${config.blurAmount}px)` }} />}
      <div class="lg-art-scrim" />
      <div class="lg-art-top">
        <div class="lg-brand">
          <span class="lg-brand-icon">
            <IconGamepad />
          </span>
          <span class="lg-brand-name">{config.captionTitle}</span>
        </div>
      </div>
      <div class="lg-art-caption">
        <p>{config.captionDesc}</p>
        {covers.length >= 2 && (
          <div class="lg-dots">
            {covers.map((_, i) => (
              <button
                type="button"
                class={i === active ? "lg-dot is-active" : "lg-dot"}
                aria-label={`نمایش تصویر ${i + 1}`}
                onClick={() => signIn.set({ coverIndex: i })}
              />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

function Form() {
  const s = useStore(signIn);
  const onSubmit = (e: Event) => {
    e.preventDefault();
    void submitSignIn();
  };
  return (
    <div class="lg-panel">
      <form class="lg-form" noValidate onSubmit={onSubmit}>
        <div class="lg-head">
          <h2>ورود به لانچر</h2>
          <p>برای دسترسی به کتابخانه و فارسی‌سازها وارد حساب کستووا خود شوید.</p>
        </div>
        {s.error && (
          <div class="lg-error">
            <IconWarning />
            <span>{s.error}</span>
          </div>
        )}
        <div class="lg-field">
          <label class="lg-label" for="lg-email">
            ایمیل
          </label>
          <div class={s.fieldErrors.email ? "lg-input is-invalid" : "lg-input"}>
            <IconMail />
            <input
              id="lg-email"
              type="text"
              inputMode="email"
              autocomplete="username"
              dir="ltr"
              placeholder="name@example.com"
              value={s.email}
              onInput={(e) => signIn.set((st) => ({ email: (e.target as HTMLInputElement).value, fieldErrors: { ...st.fieldErrors, email: undefined } }))}
            />
          </div>
          {s.fieldErrors.email && <div class="lg-field-error">{s.fieldErrors.email}</div>}
        </div>
        <div class="lg-field">
          <label class="lg-label" for="lg-password">
            رمز عبور
          </label>
          <div class={s.fieldErrors.password ? "lg-input is-invalid" : "lg-input"}>
            <IconLock />
            <input
              id="lg-password"
              type={s.showPassword ? "text" : "password"}
              autocomplete="current-password"
              dir="ltr"
              placeholder="••••••••"
              value={s.password}
              onInput={(e) => signIn.set((st) => ({ password: (e.target as HTMLInputElement).value, fieldErrors: { ...st.fieldErrors, password: undefined } }))}
            />
            <button
              type="button"
              class="lg-eye"
              tabIndex={-1}
              title={s.showPassword ? "مخفی کردن رمز" : "نمایش رمز"}
              onClick={() => signIn.set((st) => ({ showPassword: !st.showPassword }))}
            >
              <IconEye off={s.showPassword} />
            </button>
          </div>
          {s.fieldErrors.password && <div class="lg-field-error">{s.fieldErrors.password}</div>}
        </div>
        <div class="lg-row">
          <button type="button" class={s.remember ? "lg-remember on" : "lg-remember"} onClick={() => signIn.set((st) => ({ remember: !st.remember }))}>
            <IconCheckBox on={s.remember} />
            <span>مرا به خاطر بسپار</span>
          </button>
          <a class="lg-link" href="#" onClick={(e) => (e.preventDefault(), openSitePage(SITE_PAGES.login))}>
            رمز عبور را فراموش کرده‌اید؟
          </a>
        </div>
        <button type="submit" class="lg-submit" disabled={s.busy}>
          {s.busy ? "در حال ورود…" : "ورود به حساب کاربری"}
        </button>
        <div class="lg-foot">
          حساب ندارید؟{" "}
          <a class="lg-link" href="#" onClick={(e) => (e.preventDefault(), openSitePage(SITE_PAGES.login))}>
            در وب‌سایت ثبت‌نام کنید
          </a>
        </div>
      </form>
    </div>
  );
}

export function SignIn() {
  const s = useStore(signIn);
  return (
    <div class="app-wrapper">
      <TitleBar />
      <div class="lg-page" dir="rtl" style={{ "--lg-glow": s.appearance.config.glowColor }}>
        <div class="lg-shell">
          <ArtPanel />
          <Form />
        </div>
      </div>
    </div>
  );
}
