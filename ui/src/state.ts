import type { User } from "./lib/replies";
import type { Stores } from "./stores";

export type { User };

export type StepState = "pending" | "active" | "done" | "failed";
export interface StartupStep {
  key: "device" | "session";
  label: string;
  state: StepState;
}

export function freshSteps(): StartupStep[] {
  return [
    { key: "device", label: "شناسایی دستگاه", state: "pending" },
    { key: "session", label: "بازیابی نشست کاربری", state: "pending" },
  ];
}

export interface PageState {
  installed: boolean | null;
  offline: boolean;
  startingUp: boolean;
  steps: StartupStep[];
  startupError: string | null;
  startupRunning: boolean;
  signedIn: boolean;
  user: User | null;
  hasInstalledPatches: boolean;
  recovery: string[];
  startingGame: number | null;
  lastProgress: unknown;
  launcherVersion: string;
  maximized: boolean;
  autostart: boolean;
  adminLog: string[];
}


export function setStep(stores: Stores, key: StartupStep["key"], state: StepState): void {
  stores.page.set((s) => ({ steps: s.steps.map((st) => (st.key === key ? { ...st, state } : st)) }));
}

// `blockedHandled`: set by the main app when a blocked account was handled; sign-in clears it.
// `signingOut`: a sign-out waits for the back end, so a second one must not start.
// `libraryRevision`: the library revision of the last dashboard, null until one came.
export interface SessionFlags {
  blockedHandled: boolean;
  signingOut: boolean;
  libraryRevision: unknown;
}
