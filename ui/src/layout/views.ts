import type { Icon } from "../icons";
import { IconBag, IconBell, IconDownload, IconGamepad, IconGear, IconHouse, IconNews } from "../icons";
import type { ViewId } from "./registry";

export interface ViewEntry {
  id: ViewId;
  // the view key: also the state value of app.view
  key: string;
  label: string;
  icon: Icon | null;
}

// In sidebar order; the profile has no menu entry.
export const VIEW_LIST: ViewEntry[] = [
  { id: "home", key: "خانه", label: "خانه", icon: IconHouse },
  { id: "library", key: "بازی های من", label: "بازی های من", icon: IconGamepad },
  { id: "news", key: "اخبار", label: "اخبار لانچر", icon: IconNews },
  { id: "install", key: "فارسی ساز", label: "نصب فارسی ساز", icon: IconDownload },
  { id: "store", key: "فروشگاه", label: "فروشگاه", icon: IconBag },
  { id: "notifications", key: "اعلان ها", label: "اعلان ها", icon: IconBell },
  { id: "settings", key: "تنظیمات", label: "تنظیمات", icon: IconGear },
  { id: "profile", key: "پروفایل", label: "پروفایل", icon: null },
];

export const VIEW_KEYS = Object.fromEntries(VIEW_LIST.map((v) => [v.id, v.key])) as Record<ViewId, string>;

export function viewByKey(key: string): ViewEntry {
  return VIEW_LIST.find((v) => v.key === key) ?? VIEW_LIST[0];
}
