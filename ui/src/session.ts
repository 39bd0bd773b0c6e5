import type { Stores } from "./stores";

// The main app is its own script; the start script fetches it once the first screen is on the
// screen (loadMainAppSoon), so that it is there by the time a sign-in completes.
type MainAppModule = typeof import("./layout/main-app");
let mainApp: Promise<MainAppModule> | null = null;

export function loadMainApp(): Promise<MainAppModule> {
  mainApp ??= import("./layout/main-app").catch((e) => {
    mainApp = null;
    throw e;
  });
  return mainApp;
}

// Two frames on: compiled beside the start script, the main app would hold back the first
// screen's frame, and a sign-in takes longer than the wait.
export function loadMainAppSoon(then: (m: MainAppModule) => void): void {
  requestAnimationFrame(() =>
    requestAnimationFrame(() =>
      setTimeout(() => loadMainApp().then(then, () => {}), 0),
    ),
  );
}

export function afterSignIn(stores: Stores): void {
  loadMainApp().then(
    (m) => m.startAfterSignIn(stores),
    (e) => console.error(e),
  );
}
