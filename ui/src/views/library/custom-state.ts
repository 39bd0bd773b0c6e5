import { CustomGame } from "../../layout/app-state";
import { toCustomGames } from "../../layout/loads";
import { persianTitle } from "../../layout/pieces";
import { apiRead, invoke } from "../../lib/bridge";
import { Candidate, REPLIES } from "../../lib/replies";
import { shortenError } from "../../lib/errors";
import { notify } from "../../notify";
import type { Stores } from "../../stores";

export type { Candidate };

export interface CustomState {
  // null while the picker is closed; empty while it loads
  candidates: Candidate[] | null;
  loading: boolean;
  query: string;
  selected: CustomGame | null;
}


export async function openPicker(stores: Stores): Promise<void> {
  stores.custom.set({ query: "", candidates: [], loading: true });
  try {
    const reply = await apiRead(REPLIES.quickGames, "GET", "/api/launcher/quick-games");
    stores.custom.set({ candidates: reply?.games ?? [] });
  } catch (e) {
    notify("خطا", shortenError(e));
    stores.custom.set({ candidates: null });
  }
  stores.custom.set({ loading: false });
}

export const closePicker = (stores: Stores) => stores.custom.set({ candidates: null });

export function filterCandidates(list: Candidate[], query: string): Candidate[] {
  const q = query.trim().toLowerCase();
  return q ? list.filter((c) => String(c.title ?? "").toLowerCase().includes(q)) : list;
}

function pickExecutable(title: string): Promise<string | null> {
  return invoke("plugin:dialog|open", {
    directory: false,
    multiple: false,
    title,
    filters: [{ name: "فایل اجرایی", extensions: ["exe", "bat", "cmd", "lnk", "url"] }],
  }).then((picked) => picked ?? null);
}

export async function chooseCandidate(stores: Stores, c: Candidate): Promise<void> {
  const fa = persianTitle(c.title);
  let exePath: string | null;
  try {
    exePath = await pickExecutable(`فایل اجرایی ${fa} را انتخاب کنید`);
  } catch (e) {
    notify("خطا", shortenError(e));
    return;
  }
  if (typeof exePath !== "string" || !exePath) return;
  try {
    const list = await invoke("custom_game_add", { id: c.id, title: c.title ?? "", coverImage: c.coverImage ?? "", exePath });
    stores.app.set({ customGames: toCustomGames(list) });
    closePicker(stores);
    notify("افزوده شد", `«${fa}» به بازی‌های شما اضافه شد.`);
  } catch (e) {
    notify("خطا", shortenError(e));
  }
}

export const selectCustomGame = (stores: Stores, g: CustomGame | null) => stores.custom.set({ selected: g });

export async function launchCustom(g: CustomGame): Promise<void> {
  try {
    await invoke("custom_game_launch", { id: g.id });
    notify("در حال اجرا", `«${persianTitle(g.title)}» اجرا شد.`);
  } catch (e) {
    notify("خطا", shortenError(e));
  }
}

export async function removeCustom(stores: Stores, g: CustomGame): Promise<void> {
  try {
    const list = await invoke("custom_game_remove", { id: g.id });
    stores.app.set({ customGames: toCustomGames(list) });
    selectCustomGame(stores, null);
    notify("حذف شد", `«${persianTitle(g.title)}» از فهرست شما برداشته شد.`);
  } catch (e) {
    notify("خطا", shortenError(e));
  }
}
