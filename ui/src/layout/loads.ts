import { api, apiRead, invoke, listen } from "../lib/bridge";
import { object, text } from "../lib/decode";
import { REPLIES } from "../lib/replies";
import { shortenError } from "../lib/errors";
import { setToastSink } from "../notify";
import type { Dashboard } from "../lib/replies";
import { clearToast, CustomGame, putToast, setDashboard } from "./app-state";
import { applyAppearance } from "../views/home/dashboard";
import { BANNER_DEFAULTS } from "../views/home/banner";
import type { Stores } from "../stores";

export const DASHBOARD_PERIOD_MS = 30_000;
export const ONLINE_PING_MS = 30_000;
export const OFFLINE_PING_SECONDS = 10;
const RESTORED_NOTICE_MS = 4_000;

// The toast slot takes notify's messages only while a screen that draws it is shown, so a
// message is never kept for a later screen; the answer lets go of it and empties the slot.
export function takeToasts(stores: Stores): () => void {
  setToastSink((title, message) => putToast(stores, title, message));
  return () => {
    setToastSink(null);
    clearToast(stores);
  };
}

// What the loads keep between calls, for one set of stores.
export interface LoadsState {
  // the kinds of load under way
  running: Set<string>;
  customGamesRead: boolean;
  pingTimer: number | undefined;
  // bumped when a signed-in run starts or ends, so a late ping of an old run changes nothing
  loopGeneration: number;
}

// One load of a kind at a time; a second call while one runs returns at once.
async function once(stores: Stores, kind: string, load: () => Promise<void>): Promise<void> {
  const { running } = stores.loads;
  if (running.has(kind)) return;
  running.add(kind);
  try {
    await load();
  } finally {
    running.delete(kind);
  }
}

export function loadGames(stores: Stores): Promise<void> {
  return once(stores, "games", async () => {
    try {
      const reply = await apiRead(REPLIES.games, "GET", "/api/launcher/games");
      stores.app.set({ games: reply?.games ?? [] });
    } catch {
      /* the list stays */
    }
  });
}

export function loadNews(stores: Stores): Promise<void> {
  return once(stores, "news", async () => {
    try {
      const reply = await apiRead(REPLIES.news, "GET", "/api/launcher/news");
      stores.app.set({ news: reply?.news ?? [] });
    } catch {
      /* the list stays */
    }
  });
}

export function loadNotifications(stores: Stores): Promise<void> {
  return once(stores, "notifications", async () => {
    try {
      const reply = await apiRead(REPLIES.notifications, "GET", "/api/launcher/notifications");
      stores.app.set({ notifications: reply?.notifications ?? [] });
    } catch {
      /* the list stays */
    }
  });
}

export function forgetLibraryRevision(stores: Stores): void {
  stores.session.libraryRevision = null;
}

// The notices clear whatever toast shows when their time is up.
function timedToast(stores: Stores, title: string, message: string, ms: number): void {
  putToast(stores, title, message);
  setTimeout(() => clearToast(stores), ms);
}

// Every dashboard reply, compared with the dashboard held so far.
export function handleDashboard(stores: Stores, reply: Dashboard | null | undefined): void {
  if (!reply || typeof reply !== "object") {
    setDashboard(stores, null);
    return;
  }
  const previous = stores.app.get().dashboard;
  const before = Number(previous?.unreadNotifications) || 0;
  if (Number(reply.unreadNotifications) > before) {
    timedToast(stores, "پیام جدید!", "یک اعلان جدید دریافت کردید!", 8000);
    void loadNotifications(stores);
  }
  if (reply.hasUnreadAppNews === true && previous?.hasUnreadAppNews !== true) {
    timedToast(stores, "خبر جدید!", "یک خبر جدید در لانچر منتشر شد!", 8000);
    void loadNews(stores);
  }
  if ("bannerUrl" in reply) stores.home.set({ bannerUrl: typeof reply.bannerUrl === "string" ? reply.bannerUrl : "" });
  if (reply.appearance && typeof reply.appearance === "object") {
    stores.home.set({ banner: { ...BANNER_DEFAULTS, ...reply.appearance.banner } });
    applyAppearance(reply.appearance);
  }
  const revision = reply.libraryRevision;
  const remembered = stores.session.libraryRevision;
  if (revision !== undefined && revision !== null && revision !== remembered) {
    const hadOne = remembered !== null;
    stores.session.libraryRevision = revision;
    if (hadOne) {
      void loadGames(stores);
      timedToast(stores, "کتابخانه بروزرسانی شد", "بازی\u200cهای شما تغییر کرده\u200cاند و «بازی\u200cهای من» بروز شد.", 6000);
    }
  }
  setDashboard(stores, reply);
}


export function loadDashboard(stores: Stores): Promise<void> {
  return once(stores, "dashboard", async () => {
    try {
      handleDashboard(stores, await apiRead(REPLIES.dashboard, "GET", "/api/launcher/data"));
    } catch (e) {
      await blockedAccountRule(stores, e);
    }
  });
}

export async function rebuildInstalled(stores: Stores): Promise<void> {
  try {
    const list = await invoke("installed_patches");
    if (!Array.isArray(list)) return;
    const installed: Record<number, true> = {};
    for (const p of list) if (p.game_id !== undefined) installed[p.game_id] = true;
    stores.app.set({ installed });
  } catch {
    /* the map stays */
  }
}

export function readCustomGamesOnce(stores: Stores): void {
  if (stores.loads.customGamesRead) return;
  stores.loads.customGamesRead = true;
  invoke("custom_games_list")
    .then((list) => stores.app.set({ customGames: toCustomGames(list) }))
    .catch(() => {});
}

export function toCustomGames(list: unknown): CustomGame[] {
  if (!Array.isArray(list)) return [];
  return list.map((g: any) => ({
    id: g.id,
    title: String(g.title ?? ""),
    coverImage: String(g.cover_image ?? ""),
    exePath: String(g.exe_path ?? ""),
    addedAt: Number(g.added_at) || 0,
  }));
}

// The loads of a fresh sign-in: the play time goes up first, then everything at once.
export async function loadAfterSignIn(stores: Stores): Promise<void> {
  try {
    await invoke("playtime_flush");
  } catch {
    /* uploaded later */
  }
  void loadGames(stores);
  void loadNews(stores);
  void loadNotifications(stores);
  void loadDashboard(stores);
  void rebuildInstalled(stores);
}

// Ends the signed-in state; the sign-in screen follows.
export function endSignedIn(stores: Stores, error = ""): void {
  forgetLibraryRevision(stores);
  stores.page.set({ signedIn: false, user: null });
  stores.signIn.set({ error });
  stores.app.set({ view: "home", gamePageId: null, wizardGameId: null, confirm: null });
}

// The back end signs out, then the sign-in screen shows `error`.
export async function signOutTo(stores: Stores, error: string): Promise<void> {
  if (stores.session.signingOut) return;
  stores.session.signingOut = true;
  try {
    await invoke("auth_logout");
  } catch {
    /* signed out locally all the same */
  } finally {
    stores.session.signingOut = false;
  }
  endSignedIn(stores, error);
}

async function blockedAccountRule(stores: Stores, failure: unknown): Promise<void> {
  const text = shortenError(failure);
  if (!text.includes("مسدود")) return;
  if (stores.session.blockedHandled) return;
  stores.session.blockedHandled = true;
  await signOutTo(stores, text);
}

// The server refused the refresh after a 401: it no longer knows this session, so every
// request would fail the same way. Requests that fail together tell it together.
const SESSION_EXPIRED = object({ message: text });
function sessionExpired(stores: Stores, payload: unknown): void {
  if (!stores.page.get().signedIn) return;
  void signOutTo(stores, shortenError(SESSION_EXPIRED(payload)?.message || "لطفاً دوباره وارد شوید."));
}

// Connectivity: one ping loop while signed in.

async function ping(): Promise<boolean> {
  try {
    await api("GET", "/api/launcher/ping");
    return true;
  } catch {
    return false;
  }
}

function cameOnline(stores: Stores): void {
  const wasOffline = !stores.app.get().online;
  stores.app.set({ online: true, failedPings: 0 });
  if (!wasOffline) return;
  stores.app.set({ restoredNotice: true });
  window.setTimeout(() => stores.app.set({ restoredNotice: false }), RESTORED_NOTICE_MS);
  void loadDashboard(stores);
  void loadGames(stores);
}

function schedulePing(stores: Stores, ms: number): void {
  clearTimeout(stores.loads.pingTimer);
  stores.loads.pingTimer = window.setTimeout(() => void pingLoop(stores), ms);
}

async function pingLoop(stores: Stores): Promise<void> {
  const generation = stores.loads.loopGeneration;
  clearTimeout(stores.loads.pingTimer);
  const ok = await ping();
  if (generation !== stores.loads.loopGeneration) return;
  if (ok) cameOnline(stores);
  else stores.app.set((s) => ({ online: false, failedPings: s.failedPings + 1 }));
  schedulePing(stores, ok ? ONLINE_PING_MS : OFFLINE_PING_SECONDS * 1000);
}

// The overlay's button: one ping now, the schedule untouched.
export async function retryPing(stores: Stores): Promise<void> {
  const generation = stores.loads.loopGeneration;
  const ok = await ping();
  if (generation !== stores.loads.loopGeneration) return;
  if (ok) cameOnline(stores);
  else stores.app.set((s) => ({ failedPings: s.failedPings + 1 }));
}

// Starts what runs while signed in; the answer stops it all.
export function startSignedIn(stores: Stores): () => void {
  const generation = ++stores.loads.loopGeneration;
  const releaseToasts = takeToasts(stores);
  const refresh = () => {
    if (document.visibilityState === "visible") void loadDashboard(stores);
  };
  const dashboardTimer = window.setInterval(refresh, DASHBOARD_PERIOD_MS);
  const goneOffline = () => stores.app.set({ online: false });
  const backOnline = () => void pingLoop(stores);
  document.addEventListener("visibilitychange", refresh);
  window.addEventListener("focus", refresh);
  window.addEventListener("offline", goneOffline);
  window.addEventListener("online", backOnline);
  void pingLoop(stores);
  const listening = listen("session-expired", (payload) => sessionExpired(stores, payload));
  return () => {
    listening.then(
      (stop) => stop(),
      () => {},
    );
    if (generation === stores.loads.loopGeneration) stores.loads.loopGeneration++;
    clearTimeout(stores.loads.pingTimer);
    clearInterval(dashboardTimer);
    document.removeEventListener("visibilitychange", refresh);
    window.removeEventListener("focus", refresh);
    window.removeEventListener("offline", goneOffline);
    window.removeEventListener("online", backOnline);
    releaseToasts();
    stores.app.set({ online: true, failedPings: 0, restoredNotice: false });
  };
}
