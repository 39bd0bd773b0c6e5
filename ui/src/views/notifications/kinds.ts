import { IconBell, IconCoins, IconCrown, IconGamepad, IconGift, IconMail, IconNewspaper, IconPackage, IconShield, IconTicket, IconWallet, IconWarning, Icon } from "../../icons";

export interface Kind {
  icon: Icon;
  tone: string;
}

// First match wins; alternatives match inside words.
const KINDS: Array<[string[], Icon, string]> = [
  [["order", "purchase", "خرید", "سفارش"], IconPackage, "#38bdf8"],
  [["wallet", "payment", "pay", "کیف", "پرداخت"], IconWallet, "#22c55e"],
  [["coin", "kcoin", "سکه", "کستو"], IconCoins, "#facc15"],
  [["game", "release", "بازی", "انتشار"], IconGamepad, "#a78bfa"],
  [["ticket", "support", "تیکت", "پشتیبان"], IconTicket, "#fb923c"],
  [["sub", "perk", "اشتراک"], IconCrown, "#facc15"],
  [["security", "login", "device", "امنیت", "دستگاه"], IconShield, "#f472b6"],
  [["warn", "error", "fail", "خطا", "هشدار"], IconWarning, "#ef4444"],
  [["gift", "رایگان", "هدیه"], IconGift, "#34d399"],
  [["news", "blog", "خبر", "مقاله"], IconNewspaper, "#60a5fa"],
  [["mail", "message", "پیام"], IconMail, "#818cf8"],
];

export function kindOf(type: unknown, title: unknown): Kind {
  const text = `${type ?? ""} ${title ?? ""}`.toLowerCase();
  for (const [words, icon, tone] of KINDS) {
    if (words.some((w) => text.includes(w))) return { icon, tone };
  }
  return { icon: IconBell, tone: "var(--primary)" };
}
