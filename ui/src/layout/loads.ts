import { api, apiRead, invoke, listen } from "../lib/bridge";
import { object, text } from "../lib/decode";
import { REPLIES } from "../lib/replies";
import { shortenError } from "../lib/errors";
import { setToastSink } from "../notify";
import { signIn } from "../screens/signin-state";
import { page, session } from "../state";
import { app, clearToast, CustomGame, putToast, VIEW_HOME } from "./app-state";
import { forgetLibraryRevision, handleDashboard } from "../views/home/dashboard";

export const DASHBOARD_PERIOD_MS = 30_000;
export const ONLINE_PING_MS = 30_000;
export const OFFLINE_PING_SECONDS = 10;
const RESTORED_NOTICE_MS = 4_000;

// The toast slot takes notify's messages only while a screen that draws it is shown, so a
// message is never kept for a later screen; the answer lets go of it and empties the slot.
export function takeToasts(): () => void {
  setToastSink(putToast);
  return () => {
    setToastSink(null);
    clearToast();
  };
}

// One load of a kind at a time; a second call while one runs returns at once.
const running = new Set<string>();
async function once(kind: string, load: () => Promise<void>): Promise<void> {
  if (running.has(kind)) return;
  running.add(kind);
  try {
    await load();
  } finally {
    running.delete(kind);
  }
}

export function loadGames(): Promise<void> {
  return once("games", async () => {
    try {
      const reply = await apiRead(REPLIES.games, "GET", "/api/launcher/games");
      app.set({ games: reply?.games ?? [] });
    } catch {
      /* the list stays */
    }
  });
}

export function loadNews(): Promise<void> {
  return once("news", async () => {
    try {
      const reply = await apiRead(REPLIES.news, "GET", "/api/launcher/news");
      app.set({ news: reply?.news ?? [] });
    } catch {
      /* the list stays */
    }
  });
}

export function loadNotifications(): Promise<void> {
  return once("notifications", async () => {
    try {
      const reply = await apiRead(REPLIES.notifications, "GET", "/api/launcher/notifications");
      app.set({ notifications: reply?.notifications ?? [] });
    } catch {
      /* the list stays */
    }
  });
}

export function loadDashboard(): Promise<void> {
  return once("dashboard", async () => {
    try {
      handleDashboard(await apiRead(REPLIES.dashboard, "GET", "/api/launcher/data"));
    } catch (e) {
      await blockedAccountRule(e);
    }
  });
}

export async function rebuildInstalled(): Promise<void> {
  try {
    const list = await invoke("installed_patches");
    if (!Array.isArray(list)) return;
    const installed: Record<number, true> = {};
    for (const p of list) if (p.game_id !== undefined) installed[p.game_id] = true;
    app.set({ installed });
  } catch {
    /* the map stays */
  }
}

let customGamesRead = false;
export function readCustomGamesOnce(): void {
  if (customGamesRead) return;
  customGamesRead = true;
  invoke("custom_games_list")
    .then((list) => app.set({ customGames: toCustomGames(list) }))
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
export async function loadAfterSignIn(): Promise<void> {
  try {
    await invoke("playtime_flush");
  } catch {
    /* uploaded later */
  }
  void loadGames();
  void loadNews();
  void loadNotifications();
  void loadDashboard();
  void rebuildInstalled();
}

// Ends the signed-in state; the sign-in screen follows.
export function endSignedIn(error = ""): void {
  forgetLibraryRevision();
  page.set({ signedIn: false, user: null });
  signIn.set({ error });
  app.set({ view: VIEW_HOME, gamePageId: null, wizardGameId: null, confirm: null });
}

// The back end signs out, then the sign-in screen shows `error`.
export async function signOutTo(error: string): Promise<void> {
  if (session.signingOut) return;
  session.signingOut = true;
  try {
    await invoke("auth_logout");
  } catch {
    /* signed out locally all the same */
  } finally {
    session.signingOut = false;
  }
  endSignedIn(error);
}

async function blockedAccountRule(failure: unknown): Promise<void> {
  const text = shortenError(failure);
  if (!text.includes("مسدود")) return;
  if (session.blockedHandled) return;
  session.blockedHandled = true;
  await signOutTo(text);
}

// The server refused the refresh after a 401: it no longer knows this session, so every
// request would fail the same way. Requests that fail together tell it together.
const SESSION_EXPIRED = object({ message: text });
function sessionExpired(payload: unknown): void {
  if (!page.get().signedIn) return;
  void signOutTo(shortenError(SESSION_EXPIRED(payload)?.message || "لطفاً دوباره وارد شوید."));
}

// Connectivity: one ping loop while signed in.
let pingTimer: number | undefined;
let loopGeneration = 0;

async function ping(): Promise<boolean> {
  try {
    await api("GET", "/api/launcher/ping");
    return true;
  } catch {
    return false;
  }
}

function cameOnline(): void {
  const wasOffline = !app.get().online;
  app.set({ online: true, failedPings: 0 });
  if (!wasOffline) return;
  app.set({ restoredNotice: true });
  window.setTimeout(() => app.set({ restoredNotice: false }), RESTORED_NOTICE_MS);
  void loadDashboard();
  void loadGames();
}

function schedulePing(ms: number): void {
  clearTimeout(pingTimer);
  pingTimer = window.setTimeout(() => void pingLoop(), ms);
}

async function pingLoop(): Promise<void> {
  const generation = loopGeneration;
  clearTimeout(pingTimer);
  const ok = await ping();
  if (generation !== loopGeneration) return;
  if (ok) cameOnline();
  else app.set((s) => ({ online: false, failedPings: s.failedPings + 1 }));
  schedulePing(ok ? ONLINE_PING_MS : OFFLINE_PING_SECONDS * 1000);
}

// The overlay's button: one ping now, the schedule untouched.
export async function retryPing(): Promise<void> {
  const generation = loopGeneration;
  const ok = await ping();
  if (generation !== loopGeneration) return;
  if (ok) cameOnline();
  else app.set((s) => ({ failedPings: s.failedPings + 1 }));
}

// Starts what runs while signed in; the answer stops it all.
export function startSignedIn(): () => void {
  const generation = ++loopGeneration;
  const releaseToasts = takeToasts();
  const refresh = () => {
    if (document.visibilityState === "visible") void loadDashboard();
  };
  const dashboardTimer = window.setInterval(refresh, DASHBOARD_PERIOD_MS);
  const goneOffline = () => app.set({ online: false });
  const backOnline = () => void pingLoop();
  document.addEventListener("visibilitychange", refresh);
  window.addEventListener("focus", refresh);
  window.addEventListener("offline", goneOffline);
  window.addEventListener("online", backOnline);
  void pingLoop();
  const listening = listen("session-expired", sessionExpired);
  return () => {
    listening.then(
      (stop) => stop(),
      () => {},
    );
    if (generation === loopGeneration) loopGeneration++;
    clearTimeout(pingTimer);
    clearInterval(dashboardTimer);
    document.removeEventListener("visibilitychange", refresh);
    window.removeEventListener("focus", refresh);
    window.removeEventListener("offline", goneOffline);
    window.removeEventListener("online", backOnline);
    releaseToasts();
    app.set({ online: true, failedPings: 0, restoredNotice: false });
  };
}
