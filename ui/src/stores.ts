// Every store of the page, made together by createStores and handed down: components read them
// through useStores, actions take them as their first argument. Only types come from the views
// here, so a view loaded on first use stays out of the start script.
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { AppState } from "./layout/app-state";
import type { LoadsState } from "./layout/loads";
import { readKey } from "./lib/storage";
import { Store } from "./lib/store";
import { DEFAULT_APPEARANCE, SignInState } from "./screens/signin-state";
import { freshSteps, PageState, SessionFlags } from "./state";
import type { GamePageState } from "./views/game/state";
import { BANNER_DEFAULTS } from "./views/home/banner";
import type { HomeState } from "./views/home/dashboard";
import type { CustomState } from "./views/library/custom-state";
import type { PerkModalState } from "./views/profile/perks";
import type { DevicesState } from "./views/settings/devices";
import type { SettingsState } from "./views/settings/settings-state";
import { PRESETS, ThemeEntry } from "./views/settings/theme";
import type { StoreState } from "./views/store/store-state";

export interface Stores {
  page: Store<PageState>;
  app: Store<AppState>;
  signIn: Store<SignInState>;
  home: Store<HomeState>;
  settings: Store<SettingsState>;
  devices: Store<DevicesState>;
  theme: Store<{ current: ThemeEntry }>;
  gamePage: Store<GamePageState>;
  storeView: Store<StoreState>;
  custom: Store<CustomState>;
  perks: Store<PerkModalState>;
  conversion: Store<{ amount: string }>;
  session: SessionFlags;
  loads: LoadsState;
}

export function createStores(): Stores {
  return {
    page: new Store<PageState>({
      installed: null,
      offline: false,
      startingUp: true,
      steps: freshSteps(),
      startupError: null,
      startupRunning: false,
      signedIn: false,
      user: null,
      hasInstalledPatches: false,
      recovery: [],
      startingGame: null,
      lastProgress: null,
      launcherVersion: "",
      maximized: false,
      autostart: false,
      adminLog: [],
    }),
    app: new Store<AppState>({
      view: "home",
      games: [],
      customGames: [],
      news: [],
      notifications: [],
      dashboard: null,
      installed: {},
      online: true,
      failedPings: 0,
      restoredNotice: false,
      toast: null,
      confirm: null,
      heroShown: true,
      gamePageId: null,
      wizardGameId: null,
      activity: null,
      progress: null,
    }),
    signIn: new Store<SignInState>({
      email: readKey("saved_email") ?? "",
      password: "",
      remember: true,
      busy: false,
      error: "",
      fieldErrors: {},
      showPassword: false,
      appearance: { config: DEFAULT_APPEARANCE, covers: [] },
      coverIndex: 0,
    }),
    home: new Store<HomeState>({ banner: BANNER_DEFAULTS, bannerUrl: "", release: null, editor: null }),
    settings: new Store<SettingsState>({
      stats: null,
      storageBusy: false,
      notifications: readKey("setting_notifications") !== "false",
      health: null,
      log: [],
    }),
    devices: new Store<DevicesState>({ loaded: false, error: "", list: [], busy: false }),
    theme: new Store<{ current: ThemeEntry }>({ current: PRESETS[0] }),
    gamePage: new Store<GamePageState>({ selected: null, status: null, statusError: null }),
    storeView: new Store<StoreState>({ query: "", results: [], searching: false }),
    custom: new Store<CustomState>({ candidates: null, loading: false, query: "", selected: null }),
    perks: new Store<PerkModalState>({ open: false, state: null, chosen: [], search: "", submitting: false }),
    conversion: new Store<{ amount: string }>({ amount: "" }),
    session: { blockedHandled: false, signingOut: false, libraryRevision: null },
    loads: { running: new Set(), customGamesRead: false, pingTimer: undefined, loopGeneration: 0 },
  };
}

export const StoresContext = createContext<Stores | null>(null);

export function useStores(): Stores {
  const stores = useContext(StoresContext);
  if (!stores) throw new Error("drawn outside StoresContext");
  return stores;
}
