// Games and install configurations shared by the view tests.
export const GAMES = [
  { id: 1, title: "ماجرای شب, Night Tale", install: { status: "ready" }, playtimeSeconds: 7300, orderNumber: "A1" },
  { id: 2, title: "Hollow Road، جاده تهی", install: { status: "pending" }, subscriptionPerk: true },
  { id: 3, title: "قلعه, Castle", install: { status: "pending_mod" } },
  { id: 4, title: "Sky Web", websiteDownloadOnly: true },
  { id: 5, title: "پل, Bridge", install: { status: "ready" } },
];
export const game = (id) => GAMES.find((g) => g.id === id);

export const DUAL_PENDING_MOD = {
  status: "pending_mod",
  layout: "dual",
  steps: {
    main: { label: "پوشه بازی", hint: "", expectedExe: "Castle.exe", path: "/games/castle" },
    mod: { label: "پوشه ماد", hint: "", marker: "mods", path: null },
  },
};
export const SINGLE_PENDING = {
  status: "pending",
  layout: "single",
  steps: { main: { label: "پوشه بازی", hint: "", expectedExe: "Hollow.exe", path: null } },
};

export const gamesApi = { "GET /api/launcher/games": { ok: { games: GAMES } } };

// Runs one of the page's game actions without waiting for it.
export const act = (page, name, id) =>
  page.evaluate(
    ([n, gid]) => {
      const g = window.__views.app.get().games.find((x) => x.id === gid);
      void window.__views.actions[n](g);
    },
    [name, id],
  );
export const activity = (page) => page.evaluate(() => window.__views.app.get().activity);
