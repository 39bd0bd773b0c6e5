import { invoke } from "../lib/bridge";

export interface UpdateCheckResult {
  available: boolean;
  version: string;
  current_version: string;
  notes: string;
  mandatory: boolean;
}

export interface UpdateState {
  info: UpdateCheckResult | null;
  checking: boolean;
  lastCheck: number | null;
}

// Time and the repeating tick, replaceable so the pacing can be driven by hand.
export interface Clock {
  now(): number;
  every(ms: number, run: () => void): () => void;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  every: (ms, run) => {
    const id = window.setInterval(run, ms);
    return () => window.clearInterval(id);
  },
};

export const RECHECK_MS = 600_000;
export const QUIET_AFTER_SUCCESS_MS = 60_000;
export const QUIET_AFTER_FAILURE_MS = 120_000;
export const TICK_MS = 30_000;

const ACTIVITY = ["pointerdown", "keydown", "focus"] as const;

// One per page: paces the update checks for every notice drawn.
export class UpdateStore {
  private state: UpdateState = { info: null, checking: false, lastCheck: null };
  private inFlight: Promise<UpdateCheckResult | null> | null = null;
  private quietUntil = 0;
  private started = false;
  private stopTick: (() => void) | null = null;
  private subscribers = new Set<(s: UpdateState) => void>();
  private readonly onActivity = () => this.maybeCheck();
  private readonly onVisible = () => {
    if (document.visibilityState === "visible") this.maybeCheck();
  };

  constructor(
    private readonly ask: () => Promise<UpdateCheckResult>,
    private readonly clock: Clock = systemClock,
  ) {}

  get(): UpdateState {
    return this.state;
  }

  check(force: boolean): Promise<UpdateCheckResult | null> {
    if (this.inFlight) return this.inFlight;
    if (!force && this.clock.now() < this.quietUntil) return Promise.resolve(this.state.info);
    this.change({ checking: true });
    const run = (async () => {
      try {
        const answer = await this.ask();
        const now = this.clock.now();
        this.quietUntil = now + QUIET_AFTER_SUCCESS_MS;
        const kept = this.state.info;
        // a mandatory offer is never withdrawn by a later answer
        const keep = kept?.available && kept.mandatory && !answer?.mandatory;
        this.change({ info: keep ? kept : answer, checking: false, lastCheck: now });
        return answer;
      } catch {
        const now = this.clock.now();
        this.quietUntil = now + QUIET_AFTER_FAILURE_MS;
        this.change({ checking: false, lastCheck: now });
        return null;
      } finally {
        this.inFlight = null;
      }
    })();
    this.inFlight = run;
    return run;
  }

  due(): boolean {
    const last = this.state.lastCheck;
    return last === null || this.clock.now() - last >= RECHECK_MS;
  }

  maybeCheck(): void {
    if (this.due()) void this.check(false);
  }

  start(): void {
    if (this.started) return;
    this.started = true;
    void this.check(true);
    this.stopTick = this.clock.every(TICK_MS, () => this.maybeCheck());
    for (const name of ACTIVITY) window.addEventListener(name, this.onActivity, { capture: true, passive: true });
    document.addEventListener("visibilitychange", this.onVisible);
    window.addEventListener("online", this.onActivity);
  }

  // The cached answer and the pacing times stay; the next start checks at once.
  stop(): void {
    if (!this.started) return;
    this.started = false;
    this.stopTick?.();
    this.stopTick = null;
    for (const name of ACTIVITY) window.removeEventListener(name, this.onActivity, { capture: true });
    document.removeEventListener("visibilitychange", this.onVisible);
    window.removeEventListener("online", this.onActivity);
  }

  subscribe(fn: (s: UpdateState) => void): () => void {
    this.subscribers.add(fn);
    fn(this.state);
    return () => {
      this.subscribers.delete(fn);
    };
  }

  private change(patch: Partial<UpdateState>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of [...this.subscribers]) fn(this.state);
  }
}

export const updates = new UpdateStore(() =>
  invoke("check_for_update", { silent: true }).then((answer) => answer ?? Promise.reject(new Error("check_for_update: unreadable answer"))),
);
