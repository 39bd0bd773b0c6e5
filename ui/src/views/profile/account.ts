import { apiRead, invoke } from "../../lib/bridge";
import { REPLIES } from "../../lib/replies";
import { shortenError } from "../../lib/errors";
import { formatNumber, latinDigits, leadingWholeNumber, persianDigits } from "../../lib/format";
import { Store } from "../../lib/store";
import { signIn } from "../../screens/signin-state";
import { page, session } from "../../state";
import { forgetLibraryRevision } from "../home/dashboard";
import { app, askConfirm, closeConfirm, putToast } from "../../layout/app-state";

export const conversion = new Store<{ amount: string }>({ amount: "" });

export const conversionEnabled = () => app.get().dashboard?.kcoinConversionEnabled !== false;

// Typed digits of any of the three sets are kept, and shown, as Persian ones.
export function typeAmount(typed: string): string {
  const amount = persianDigits(latinDigits(typed));
  conversion.set({ amount });
  return amount;
}

// A text that begins with no number; an empty field is no mistake.
export const amountMistake = (text: string) =>
  text.trim() !== "" && leadingWholeNumber(text) === null ? "تعداد سکه را به عدد وارد کنید." : "";

// The request sends the leading whole number; the question repeats the text as typed.
export function convertCoins(): void {
  const text = conversion.get().amount;
  const amount = leadingWholeNumber(text) ?? 0;
  if (!text || !(amount > 0)) return;
  if (!conversionEnabled()) {
    putToast("غیرفعال", "تبدیل موجودی به کستوکوین در حال حاضر توسط مدیریت غیرفعال شده است.");
    return;
  }
  askConfirm(`آیا مایل هستید مبلغ ${formatNumber(amount * 1000)} تومان را به ${text} کستوکوین تبدیل کنید؟`, () => {
    closeConfirm();
    void sendConversion(amount);
  });
}

async function sendConversion(amount: number): Promise<void> {
  signIn.set({ busy: true });
  try {
    const reply = await apiRead(REPLIES.coinsConverted, "POST", "/api/launcher/wallet/convert", { amount });
    putToast("موفق", "تبدیل با موفقیت انجام شد!");
    page.set((s) => (s.user ? { user: { ...s.user, k_coins: reply?.kCoins, wallet_balance: reply?.walletBalance } } : {}));
    conversion.set({ amount: "" });
  } catch (e) {
    putToast("خطا", shortenError(e));
  }
  signIn.set({ busy: false });
}

// Signed out whatever the server says.
export async function signOut(): Promise<void> {
  if (session.signingOut) return;
  session.signingOut = true;
  try {
    await invoke("auth_logout");
  } catch {
    /* the local sign-in ends anyway */
  } finally {
    session.signingOut = false;
  }
  signIn.set({ password: "" });
  forgetLibraryRevision();
  page.set({ signedIn: false, user: null });
}
