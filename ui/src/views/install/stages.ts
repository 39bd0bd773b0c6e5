import type { ActivityMode, LaunchProgress } from "../../layout/app-state";
import { amountText, speedText, timeText } from "../../layout/format";
import {
  IconCloudDownload,
  IconFolderCheck,
  IconListChecks,
  IconPackageCheck,
  IconRocket,
  IconTrash,
  IconWand,
  IconWrench,
  type Icon,
} from "../../icons";

export interface StageEntry {
  id: string;
  icon: Icon;
  pending: string;
  active: string;
  done: string;
  matches: string[];
}

export const STAGES_FOR: Record<ActivityMode, StageEntry[]> = {
  install: [
    { id: "manifest", icon: IconListChecks, pending: "دریافت فهرست فایل‌ها", active: "در حال دریافت فهرست فایل‌ها…", done: "فهرست فایل‌ها دریافت شد", matches: ["manifest"] },
    { id: "download", icon: IconCloudDownload, pending: "دریافت فارسی‌ساز", active: "در حال دریافت فارسی‌ساز…", done: "فارسی‌ساز دریافت شد", matches: ["download"] },
    { id: "deploy", icon: IconWand, pending: "نصب فارسی‌ساز روی بازی", active: "در حال نصب فارسی‌ساز…", done: "فارسی‌ساز نصب شد", matches: ["deploy"] },
    { id: "script", icon: IconWrench, pending: "اعمال تغییرات روی بازی", active: "در حال اعمال تغییرات روی فایل‌های بازی…", done: "تغییرات اعمال شد", matches: ["script"] },
    { id: "done", icon: IconPackageCheck, pending: "پایان نصب", active: "در حال نهایی‌سازی…", done: "نصب کامل شد", matches: ["installed"] },
  ],
  launch: [{ id: "launch", icon: IconRocket, pending: "اجرای بازی", active: "در حال اجرای بازی…", done: "بازی اجرا شد", matches: ["launch", "running"] }],
  uninstall: [
    { id: "uninstall", icon: IconTrash, pending: "حذف فایل‌های فارسی‌ساز", active: "در حال حذف فارسی‌ساز…", done: "فایل‌های فارسی‌ساز حذف شدند", matches: ["uninstall"] },
    { id: "restored", icon: IconFolderCheck, pending: "بازگردانی فایل‌های اصلی بازی", active: "در حال بازگردانی فایل‌های اصلی…", done: "فایل‌های اصلی بازی بازگردانده شدند", matches: ["uninstalled"] },
  ],
};

export const DONE_COPY: Record<ActivityMode, { headline: string; note: string }> = {
  install: {
    headline: "فارسی‌ساز نصب شد",
    note: "فارسی‌ساز روی بازی نصب شد و برای همیشه باقی می‌ماند — با بستن لانچر یا بستن بازی پاک نمی‌شود. هر وقت خواستید، از همین صفحه می‌توانید آن را حذف کنید.",
  },
  launch: { headline: "بازی اجرا شد", note: "" },
  uninstall: {
    headline: "فارسی‌ساز حذف شد",
    note: "فایل‌های اصلی بازی به حالت اول بازگشتند. هر زمان خواستید می‌توانید دوباره فارسی‌ساز را نصب کنید.",
  },
};

export type EntryState = "done" | "active" | "waiting";

export interface StageView {
  entries: Array<StageEntry & { state: EntryState }>;
  active: StageEntry | null;
  percent: number | null;
  downloading: boolean;
  time: string;
  speed: string;
  amount: string;
}

// Where a display stands: the mode's list, the active entry, the percent and the download texts.
// `scriptSeen`: a "script" payload reached this display, so the script entry is listed.
export function stageView(mode: ActivityMode, finished: boolean, p: LaunchProgress | null, scriptSeen: boolean): StageView {
  const list = STAGES_FOR[mode].filter((e) => e.id !== "script" || scriptSeen);
  const index = p ? list.findIndex((e) => e.matches.includes(p.stage)) : -1;
  const position = finished ? list.length : Math.max(index, 0);
  const entries = list.map((e, i) => ({ ...e, state: (i < position ? "done" : i === position ? "active" : "waiting") as EntryState }));
  const downloading = !finished && p?.stage === "download" && p.bytesTotal > 0;
  let percent: number | null = null;
  if (finished) percent = 100;
  else if (downloading) percent = Math.min(100, Math.round((p!.bytesDone * 100) / p!.bytesTotal));
  else if (p && p.total > 0) percent = Math.min(100, Math.round((p.current * 100) / p.total));
  return {
    entries,
    // without a payload the first entry is marked active, but nothing has been reported yet
    active: finished || !p ? null : (list[position] ?? null),
    percent,
    downloading,
    time: downloading ? timeText(p!.bytesTotal - p!.bytesDone, p!.bytesPerSecond) : "",
    speed: downloading ? speedText(p!.bytesPerSecond) : "",
    amount: downloading ? amountText(p!.bytesDone, p!.bytesTotal) : "",
  };
}
