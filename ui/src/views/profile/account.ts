import { apiRead, invoke } from "../../lib/bridge";
import { REPLIES } from "../../lib/replies";
import { shortenError } from "../../lib/errors";
import { formatNumber, latinDigits, leadingWholeNumber, persianDigits } from "../../lib/format";
import { forgetLibraryRevision } from "../../layout/loads";
import { askConfirm, closeConfirm, putToast } from "../../layout/app-state";
import type { Stores } from "../../stores";


export const conversionEnabled = (stores: Stores) => stores.app.get().dashboard?.kcoinConversionEnabled !== false;

// Typed digits of any of the three sets are kept, and shown, as Persian ones.
export function typeAmount(stores: Stores, typed: string): string {
  const amount = persianDigits(latinDigits(typed));
  stores.conversion.set({ amount });
  return amount;
}

// A text that begins with no number; an empty field is no mistake.
export const amountMistake = (text: string) =>
  text.trim() !== "" && leadingWholeNumber(text) === null ? "تعداد سکه را به عدد وارد کنید." : "";

// The request sends the leading whole number; the question repeats the text as typed.
export function convertCoins(stores: Stores): void {
  const text = stores.conversion.get().amount;
  const amount = leadingWholeNumber(text) ?? 0;
  if (!text || !(amount > 0)) return;
  if (!conversionEnabled(stores)) {
    putToast(stores, "غیرفعال", "تبدیل موجودی به کستوکوین در حال حاضر توسط مدیریت غیرفعال شده است.");
    return;
  }
  askConfirm(stores, `آیا مایل هستید مبلغ ${formatNumber(amount * 1000)} تومان را به ${text} کستوکوین تبدیل کنید؟`, () => {
    closeConfirm(stores);
    void sendConversion(stores, amount);
  });
}

async function sendConversion(stores: Stores, amount: number): Promise<void> {
  stores.signIn.set({ busy: true });
  try {
    const reply = await apiRead(REPLIES.coinsConverted, "POST", "/api/launcher/wallet/convert", { amount });
    putToast(stores, "موفق", "تبدیل با موفقیت انجام شد!");
    stores.page.set((s) => (s.user ? { user: { ...s.user, k_coins: reply?.kCoins, wallet_balance: reply?.walletBalance } } : {}));
    stores.conversion.set({ amount: "" });
  } catch (e) {
    putToast(stores, "خطا", shortenError(e));
  }
  stores.signIn.set({ busy: false });
}

// Signed out whatever the server says.
export async function signOut(stores: Stores): Promise<void> {
  if (stores.session.signingOut) return;
  stores.session.signingOut = true;
  try {
    await invoke("auth_logout");
  } catch {
    /* the local sign-in ends anyway */
  } finally {
    stores.session.signingOut = false;
  }
  stores.signIn.set({ password: "" });
  forgetLibraryRevision(stores);
  stores.page.set({ signedIn: false, user: null });
}
