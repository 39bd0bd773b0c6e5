import { useEffect } from "preact/hooks";
import { TitleBar } from "../chrome/TitleBar";
import { IconCheckBox, IconCheckBoxEmpty, IconEye, IconEyeOff, IconGamepad, IconLock, IconMail, IconWarning } from "../icons";
import { mediaUrl, openSitePage, SITE_PAGES } from "../lib/address";
import { persianDigits } from "../lib/format";
import { useStore, useStoreKeys } from "../lib/store";
import { submitSignIn } from "./signin-state";
import { MixedText } from "../layout/MixedText";
import { CoverImage } from "../layout/CoverImage";
import { useStores } from "../stores";

function useSlideShow(count: number) {
  const stores = useStores();
  const signedOut = useStore(stores.page, (s) => !s.user);
  useEffect(() => {
    if (!signedOut || count < 2) return;
    const t = setInterval(() => stores.signIn.set((s) => ({ coverIndex: (s.coverIndex + 1) % count })), 5000);
    return () => clearInterval(t);
  }, [signedOut, count]);
}

function ArtPanel() {
  const stores = useStores();
  const s = useStoreKeys(stores.signIn, "appearance", "coverIndex");
  const { config, covers } = s.appearance;
  useSlideShow(covers.length);
  const custom = config.sideMode === "custom" && config.sideCustomUrl !== "";
  const active = covers.length ? s.coverIndex % covers.length : 0;
  return (
    <div class="lg-art">
      {custom ? (
        <CoverImage class="lg-art-media" src={mediaUrl(config.sideCustomUrl)} alt="" draggable={false} placeholder={false} />
      ) : covers.length > 0 ? (
        covers.map((c, i) => (
          <div key={c + i} class={i === active ? "lg-slide is-active" : "lg-slide"}>
            <CoverImage class="lg-slide-img" src={mediaUrl(c)} alt="" draggable={false} placeholder={false} />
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
          <MixedText class="lg-brand-name" text={config.captionTitle} />
        </div>
      </div>
      <div class="lg-art-caption">
        <p>
          <MixedText text={config.captionDesc} />
        </p>
        {covers.length >= 2 && (
          <div class="lg-dots">
            {covers.map((_, i) => (
              <button
                key={i}
                type="button"
                class={i === active ? "lg-dot is-active" : "lg-dot"}
                aria-label={`نمایش تصویر ${persianDigits(i + 1)}`}
                onClick={() => stores.signIn.set({ coverIndex: i })}
              />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

// The form's conditional parts (the error line, the field errors) carry keys, so drawing one
// never makes the page reuse a field's input for another and focus stays where it was.
function Form() {
  const stores = useStores();
  const s = useStoreKeys(stores.signIn, "email", "password", "remember", "busy", "error", "fieldErrors", "showPassword");
  const onSubmit = (e: Event) => {
    e.preventDefault();
    void submitSignIn(stores);
  };
  return (
    <div class="lg-panel">
      <form class="lg-form" noValidate onSubmit={onSubmit}>
        <div key="head" class="lg-head">
          <h2>ورود به لانچر</h2>
          <p>برای دسترسی به کتابخانه و فارسی‌سازها وارد حساب کستووا خود شوید.</p>
        </div>
        {s.error && (
          <div key="error" class="lg-error" role="alert">
            <IconWarning />
            <span>
              <MixedText text={s.error} />
            </span>
          </div>
        )}
        <div key="email" class="lg-field">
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
              onInput={(e) => stores.signIn.set((st) => ({ email: (e.target as HTMLInputElement).value, fieldErrors: { ...st.fieldErrors, email: undefined } }))}
            />
          </div>
          {s.fieldErrors.email && (
            <div key="email-error" class="lg-field-error">
              {s.fieldErrors.email}
            </div>
          )}
        </div>
        <div key="password" class="lg-field">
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
              onInput={(e) => stores.signIn.set((st) => ({ password: (e.target as HTMLInputElement).value, fieldErrors: { ...st.fieldErrors, password: undefined } }))}
            />
            <button
              type="button"
              class="lg-eye"
              tabIndex={-1}
              title={s.showPassword ? "مخفی کردن رمز" : "نمایش رمز"}
              aria-label={s.showPassword ? "مخفی کردن رمز" : "نمایش رمز"}
              aria-pressed={s.showPassword}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => stores.signIn.set((st) => ({ showPassword: !st.showPassword }))}
            >
              {s.showPassword ? <IconEyeOff /> : <IconEye />}
            </button>
          </div>
          {s.fieldErrors.password && (
            <div key="password-error" class="lg-field-error">
              {s.fieldErrors.password}
            </div>
          )}
        </div>
        <div key="row" class="lg-row">
          <button
            type="button"
            role="switch"
            aria-checked={s.remember}
            class={s.remember ? "lg-remember on" : "lg-remember"}
            onClick={() => stores.signIn.set((st) => ({ remember: !st.remember }))}
          >
            {s.remember ? <IconCheckBox /> : <IconCheckBoxEmpty />}
            <span>مرا به خاطر بسپار</span>
          </button>
          <a class="lg-link" href="#" onClick={(e) => (e.preventDefault(), openSitePage(SITE_PAGES.login))}>
            رمز عبور را فراموش کرده‌اید؟
          </a>
        </div>
        <button key="submit" type="submit" class="lg-submit" disabled={s.busy}>
          {s.busy ? "در حال ورود…" : "ورود به حساب کاربری"}
        </button>
        <div key="foot" class="lg-foot">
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
  const stores = useStores();
  const glow = useStore(stores.signIn, (s) => s.appearance.config.glowColor);
  return (
    <div class="app-wrapper">
      <TitleBar />
      <main class="lg-page" dir="rtl" style={{ "--lg-glow": glow }}>
        <div class="lg-shell">
          <ArtPanel />
          <Form />
        </div>
      </main>
    </div>
  );
}
