import type { User } from "./lib/replies";
import { Store } from "./lib/store";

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

export const page = new Store<PageState>({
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
});

export function setStep(key: StartupStep["key"], state: StepState): void {
  page.set((s) => ({ steps: s.steps.map((st) => (st.key === key ? { ...st, state } : st)) }));
}

// Set by the main app when a blocked account was handled; sign-in clears it. `signingOut`: a
// sign-out waits for the back end, so a second one must not start.
export const session = { blockedHandled: false, signingOut: false };
