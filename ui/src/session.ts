// The after-sign-in loads belong to the main app; they register here when it exists.
let loads: Array<() => void> = [];
export function onAfterSignIn(load: () => void): void {
  loads.push(load);
}
export function afterSignIn(): void {
  for (const l of loads) l();
}
