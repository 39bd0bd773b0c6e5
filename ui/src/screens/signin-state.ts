import { invoke } from "../lib/bridge";
import { shortenError } from "../lib/errors";
import { writeKey } from "../lib/storage";
import { notify } from "../notify";
import type { Stores } from "../stores";

export interface AppearanceConfig {
  sideMode: string;
  sideCustomUrl: string;
  blurEdges: boolean;
  blurAmount: number;
  glowColor: string;
  captionTitle: string;
  captionDesc: string;
}

export const DEFAULT_APPEARANCE: AppearanceConfig = {
  sideMode: "random",
  sideCustomUrl: "",
  blurEdges: true,
  blurAmount: 20,
  glowColor: "#4F7DFF",
  captionTitle: "Kestova",
  captionDesc: "دنیای دانلود بازی‌ها، زیرنویس و ترجمه اختصاصی با پشتیبانی آنلاین",
};

export interface SignInState {
  email: string;
  password: string;
  remember: boolean;
  busy: boolean;
  error: string;
  fieldErrors: { email?: string; password?: string };
  showPassword: boolean;
  appearance: { config: AppearanceConfig; covers: string[] };
  coverIndex: number;
}


export async function loadLoginAppearance(stores: Stores): Promise<void> {
  try {
    const answer = await invoke("login_appearance");
    if (stores.page.get().user) return;
    if (!answer?.config) return;
    stores.signIn.set({ appearance: { config: { ...DEFAULT_APPEARANCE, ...answer.config }, covers: answer.covers ?? [] } });
  } catch {
    /* the default art stays */
  }
}

const EMAIL_SHAPE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function checkFields(email: string, password: string): SignInState["fieldErrors"] {
  const errors: SignInState["fieldErrors"] = {};
  const trimmed = email.trim();
  if (!trimmed) errors.email = "ایمیل کاربری را وارد کنید.";
  else if (!EMAIL_SHAPE.test(trimmed)) errors.email = "قالب ایمیل درست نیست.";
  if (!password) errors.password = "رمز عبور را وارد کنید.";
  return errors;
}

export async function submitSignIn(stores: Stores): Promise<void> {
  const s = stores.signIn.get();
  if (s.busy) return;
  const fieldErrors = checkFields(s.email, s.password);
  stores.signIn.set({ fieldErrors });
  if (fieldErrors.email || fieldErrors.password) return;
  stores.signIn.set({ busy: true, error: "" });
  stores.session.blockedHandled = false;
  try {
    const user = await invoke("auth_login", { email: s.email, password: s.password });
    writeKey("saved_email", s.remember ? s.email : null);
    stores.signIn.set({ password: "" });
    if (!user) {
      notify("در حال راه‌اندازی مجدد", "اطلاعات حساب ناقص دریافت شد؛ لانچر دوباره اجرا می‌شود.");
      try {
        await invoke("restart_launcher");
        return; // busy stays on while the launcher restarts
      } catch (e) {
        stores.signIn.set({ error: shortenError(e), busy: false });
        return;
      }
    }
    stores.page.set({ user, signedIn: true });
  } catch (e) {
    stores.signIn.set({ error: shortenError(e) });
  }
  stores.signIn.set({ busy: false });
}
