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

export function afterSignIn(): void {
  loadMainApp().then(
    (m) => m.startAfterSignIn(),
    (e) => console.error(e),
  );
}
