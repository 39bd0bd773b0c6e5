import { api, apiRead } from "../../lib/bridge";
import { Device, REPLIES } from "../../lib/replies";
import { pathId } from "../../lib/address";
import { shortenError } from "../../lib/errors";
import { persianDigits } from "../../lib/format";
import { ask } from "../../lib/shell";
import { notify } from "../../notify";
import type { ServerTime } from "../../lib/decode";
import type { Stores } from "../../stores";

export type { Device };

export interface DevicesState {
  loaded: boolean;
  error: string;
  list: Device[];
  busy: boolean;
}


const activity = (d: Device) => d.lastActiveAt?.ms ?? -Infinity;

// The current device keeps a slot of its own; of the others, one per label and platform, the
// most recently active. Slots keep the order in which they were first filled.
export function reduceDevices(list: Device[]): Device[] {
  const slots: Device[] = [];
  const index = new Map<string, number>();
  for (const d of list) {
    const key = d.isCurrent ? "current" : JSON.stringify([d.label ?? "", d.platform ?? ""]);
    const at = index.get(key);
    if (at === undefined) {
      index.set(key, slots.length);
      slots.push(d);
    } else if (d.isCurrent || activity(d) > activity(slots[at])) {
      slots[at] = d;
    }
  }
  return slots;
}

// Only digit ids go into the server path.
export function deviceId(d: Device): string | null {
  try {
    return pathId(d.id);
  } catch {
    return null;
  }
}

export async function loadDevices(stores: Stores): Promise<void> {
  stores.devices.set({ error: "" });
  try {
    const reply = await apiRead(REPLIES.devices, "GET", "/api/launcher/devices");
    stores.devices.set({ loaded: true, list: reduceDevices(reply?.devices ?? []) });
  } catch (e) {
    stores.devices.set({ loaded: true, list: [], error: shortenError(e) });
  }
}

async function guarded(stores: Stores, question: string, run: () => Promise<string>): Promise<void> {
  if (stores.devices.get().busy) return;
  let yes = false;
  try {
    yes = (await ask(question)) === true;
  } catch {
    return;
  }
  if (!yes) return;
  stores.devices.set({ busy: true });
  try {
    notify("انجام شد", await run());
    void loadDevices(stores);
  } catch (e) {
    notify("خطا", shortenError(e));
  }
  stores.devices.set({ busy: false });
}

export function signOutDevice(stores: Stores, d: Device): Promise<void> {
  const id = deviceId(d);
  if (id === null) return Promise.resolve();
  const label = d.label ?? "";
  return guarded(stores, `خروج از «${label}»؟ آن دستگاه باید دوباره وارد شود.`, async () => {
    await api("DELETE", `/api/launcher/devices?id=${id}`);
    return `دستگاه «${label}» از حساب شما خارج شد.`;
  });
}

export function signOutOthers(stores: Stores): Promise<void> {
  return guarded(stores, "خروج از تمام دستگاه\u200cهای دیگر؟ دستگاه فعلی وارد باقی می\u200cماند.", async () => {
    const reply = await apiRead(REPLIES.devicesRevoked, "DELETE", "/api/launcher/devices?all=true");
    const revoked = Number(reply?.revoked) || 0;
    return revoked > 0 ? `${persianDigits(revoked)} دستگاه دیگر از حساب شما خارج شدند.` : "دستگاه دیگری وارد نبود.";
  });
}

const timeFormat = new Intl.DateTimeFormat("fa-IR", { hour: "2-digit", minute: "2-digit", hour12: false });
const dayFormat = new Intl.DateTimeFormat("fa-IR-u-ca-persian", { year: "numeric", month: "long", day: "numeric" });

export function relativeTime(at: ServerTime | undefined, now: Date = new Date()): string {
  if (at?.ms === null || at?.ms === undefined) return "نامشخص";
  const d = new Date(at.ms);
  const time = timeFormat.format(d);
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  if (d.getTime() >= midnight) return `امروز، ${time}`;
  if (d.getTime() >= midnight - 86400000) return `دیروز، ${time}`;
  return `${dayFormat.format(d)}، ${time}`;
}
