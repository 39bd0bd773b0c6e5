// Mounts the account views alone, with a small stand-in for the main layout's slots and loads,
// so their page tests need no layout. The view comes from ?view=.
import "./api-router";
import "../../../ui/src/styles.css";
import { render } from "preact";
import { api, invoke } from "../../../ui/src/lib/bridge";
import { afterSignIn } from "../../../ui/src/session";
import { page, User } from "../../../ui/src/state";
import { BannerEditor } from "../../../ui/src/views/home/BannerEditor";
import { handleDashboard } from "../../../ui/src/views/home/dashboard";
import { HomeView, HomeWidgets } from "../../../ui/src/views/home/HomeView";
import { app, clearToast, closeConfirm, provideLoads, useSelect } from "../../../ui/src/views/home/layout-link";
import { NewsView } from "../../../ui/src/views/news/NewsView";
import { NotificationsView } from "../../../ui/src/views/notifications/NotificationsView";
import { PerkModal } from "../../../ui/src/views/profile/PerkModal";
import { ProfileView } from "../../../ui/src/views/profile/ProfileView";
import { SettingsView } from "../../../ui/src/views/settings/SettingsView";
import { StoreView } from "../../../ui/src/views/store/StoreView";
import { setToastSink } from "../../../ui/src/notify";
import { signIn } from "../../../ui/src/screens/signin-state";

const VIEWS: Record<string, () => preact.JSX.Element> = {
  home: HomeView,
  store: StoreView,
  news: NewsView,
  notifications: NotificationsView,
  profile: ProfileView,
  settings: SettingsView,
};

const list = <T,>(key: string, path: string) => async () => {
  try {
    const reply = await api<Record<string, T[]>>("GET", path);
    app.set({ [key]: Array.isArray(reply?.[key]) ? reply[key] : [] } as never);
  } catch {
    /* kept */
  }
};
provideLoads({
  games: list("games", "/api/launcher/games"),
  news: list("news", "/api/launcher/news"),
  notifications: list("notifications", "/api/launcher/notifications"),
  dashboard: async () => {
    try {
      handleDashboard(await api("GET", "/api/launcher/data"));
    } catch {
      /* kept */
    }
  },
});
setToastSink((title, message) => app.set({ toast: { title, message } }));
(window as any).__reloadDashboard = () => {
  void api("GET", "/api/launcher/data").then(handleDashboard, () => {});
};

function Host() {
  const view = new URLSearchParams(location.search).get("view") ?? "home";
  const toast = useSelect(app, (a) => a.toast);
  const confirm = useSelect(app, (a) => a.confirm);
  const unread = useSelect(app, (a) => Number(a.dashboard?.unreadNotifications) || 0);
  const newsDot = useSelect(app, (a) => a.dashboard?.hasUnreadAppNews === true);
  const signedIn = useSelect(page, (p) => p.signedIn);
  const View = VIEWS[view];
  const form = useSelect(signIn, (f) => f);
  if (!signedIn) return <div class="signed-out" data-email={form.email} data-password={form.password} />;
  return (
    <div dir="rtl" class="mount">
      <nav class="mount-badges">
        {unread !== 0 && <span class="badge">{unread}</span>}
        {newsDot && <span class="dot-badge" />}
      </nav>
      {toast && (
        <div class="toast">
          <b class="toast-title">{toast.title}</b>
          <span class="toast-message">{toast.message}</span>
          <button type="button" class="toast-close" aria-label="close" onClick={clearToast} />
        </div>
      )}
      <main class="main-content">
        <View />
        {view === "home" && <HomeWidgets />}
      </main>
      <PerkModal />
      <BannerEditor />
      {confirm && (
        <div class="modal-content confirm">
          <p class="confirm-message">{confirm.message}</p>
          <button type="button" class="confirm-yes" onClick={confirm.onConfirm}>yes</button>
          <button type="button" class="confirm-no" onClick={closeConfirm}>no</button>
        </div>
      )}
    </div>
  );
}

render(<Host />, document.getElementById("root")!);

invoke<User | null>("auth_restore")
  .then((user) => {
    if (!user) return;
    page.set({ user, signedIn: true });
    afterSignIn();
    for (const load of ["games", "news", "notifications"] as const) void list(load, `/api/launcher/${load}`)();
    (window as any).__reloadDashboard();
  })
  .catch(() => {});
invoke<string>("plugin:app|version").then((v) => page.set({ launcherVersion: v ?? "" }), () => {});
