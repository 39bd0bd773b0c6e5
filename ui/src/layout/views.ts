import type { Icon } from "../icons";
import { IconBag, IconBell, IconDownload, IconGamepad, IconGear, IconHouse, IconNews } from "../icons";

export type ViewId = "home" | "library" | "news" | "install" | "store" | "notifications" | "settings" | "profile";

export interface ViewEntry {
  // also the state value of app.view
  id: ViewId;
  label: string;
  icon: Icon | null;
}

// In sidebar order; the profile has no menu entry.
export const VIEW_LIST: ViewEntry[] = [
  { id: "home", label: "خانه", icon: IconHouse },
  { id: "library", label: "بازی های من", icon: IconGamepad },
  { id: "news", label: "اخبار لانچر", icon: IconNews },
  { id: "install", label: "نصب فارسی ساز", icon: IconDownload },
  { id: "store", label: "فروشگاه", icon: IconBag },
  { id: "notifications", label: "اعلان ها", icon: IconBell },
  { id: "settings", label: "تنظیمات", icon: IconGear },
  { id: "profile", label: "پروفایل", icon: null },
];

export function viewById(id: ViewId): ViewEntry {
  return VIEW_LIST.find((v) => v.id === id) ?? VIEW_LIST[0];
}
