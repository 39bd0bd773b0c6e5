import type { Stores } from "./stores";

// The main app is its own script; the start script fetches it at once, so that it is there
// by the time a sign-in completes.
type MainAppModule = typeof import("./layout/main-app");
let mainApp: Promise<MainAppModule> | null = null;

export function loadMainApp(): Promise<MainAppModule> {
  mainApp ??= import("./layout/main-app").catch((e) => {
    mainApp = null;
    throw e;
  });
  return mainApp;
}

export function afterSignIn(stores: Stores): void {
  loadMainApp().then(
    (m) => m.startAfterSignIn(stores),
    (e) => console.error(e),
  );
}
