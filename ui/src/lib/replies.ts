// Every server reply the page reads, as the fields it reads. The page takes a reply only
// through one of these (bridge.ts: apiRead, or invoke for a command that answers one), so a field of the wrong type is absent.
import { anyValue, bool, list, num, object, orNull, Reader, scalar, text, time } from "./decode";

export type Reply<R> = R extends Reader<infer T> ? T : never;

const banner = object({
  title: text,
  highlight: text,
  description: text,
  buttonLabel: text,
  showText: bool,
  scrim: num,
  scrimSpread: num,
});

export const SERVER_GAME = object(
  {
    id: num,
    title: text,
    coverImage: text,
    iconImage: text,
    playtimeSeconds: num,
    subscriptionPerk: bool,
    perkExpiresAt: orNull(time),
    websiteDownloadOnly: bool,
    install: orNull(object({ status: text })),
    orderNumber: orNull(scalar),
    hasPatch: bool,
    lastPlayedAt: orNull(time),
  },
  ["id"],
);

const storeGame = object(
  { id: num, title: text, coverImage: text, iconImage: text, websiteDownloadOnly: bool, price: num, owned: bool },
  ["id"],
);

const perkGame = object({ id: num, title: text, coverImage: text, price: num }, ["id"]);

const installStep = object({ label: text, hint: text, expectedExe: text, marker: text, path: orNull(text) });

export const REPLIES = {
  user: object(
    {
      id: num,
      fullname: text,
      email: text,
      avatar: text,
      banner_url: text,
      is_admin: num,
      wallet_balance: num,
      k_coins: num,
      points: num,
    },
    ["id"],
  ),
  loginAppearance: object({
    config: object({
      sideMode: text,
      sideCustomUrl: text,
      blurEdges: bool,
      blurAmount: num,
      glowColor: text,
      captionTitle: text,
      captionDesc: text,
    }),
    covers: list(text),
  }),
  games: object({ games: list(SERVER_GAME) }),
  news: object({
    news: list(
      object(
        {
          id: num,
          title: text,
          version: text,
          category_name: text,
          category_color: text,
          cover_image: text,
          description: text,
          created_at: time,
          is_read: bool,
        },
        ["id"],
      ),
    ),
  }),
  notifications: object({
    notifications: list(
      object({ id: num, type: text, title: text, body: text, created_at: time, is_read: bool }, ["id"]),
    ),
  }),
  dashboard: object({
    unreadNotifications: num,
    hasUnreadAppNews: bool,
    bannerUrl: orNull(text),
    appearance: object({ background: text, panel: text, banner }),
    libraryRevision: anyValue,
    subscription: object({
      active: bool,
      plan: text,
      daysLeft: num,
      expiresAt: time,
      discountPercent: num,
      freeGamesRemaining: num,
      freeGamesClaimed: num,
    }),
    kcoinConversionEnabled: bool,
    latestNews: object({ title: text, cover_image: text }),
  }),
  releaseInfo: object({ version: text, releasedAt: time, sizeBytes: num }),
  bannerSaved: object({ bannerUrl: orNull(text), appearance: object({ banner }) }),
  gameStats: object({
    game: object({
      title: text,
      bannerImage: text,
      bannerVideo: text,
      description: text,
      translationPercent: num,
      translationType: text,
      fileSize: text,
      version: text,
      genre: text,
      platforms: text,
      translator: text,
      supportedVersions: text,
      crackStatus: text,
      trailerUrl: text,
      tutorialUrl: text,
      screenshots: list(text),
    }),
    you: object({ seconds: num, sessions: num, rank: orNull(num), lastPlayedAt: orNull(time) }),
    leaderboard: object({
      players: num,
      top: list(object({ rank: num, name: text, avatar: text, seconds: num, isYou: bool }, ["rank"])),
    }),
  }),
  store: object({ games: list(storeGame) }),
  quickGames: object({ games: list(object({ id: num, title: text, coverImage: text }, ["id"])) }),
  installConfig: object({ status: text, layout: text, steps: object({ main: installStep, mod: installStep }) }),
  installPathSet: object({ status: text, nextStep: text }),
  perks: object({
    hasSubscription: bool,
    limit: num,
    remaining: num,
    candidates: list(perkGame),
    claimed: list(perkGame),
    subscription: object({ daysLeft: num, expiresAt: time }),
  }),
  perksClaimed: object({ message: text }),
  coinsConverted: object({ kCoins: num, walletBalance: num }),
  devices: object({
    devices: list(
      object({ id: scalar, label: text, platform: text, isCurrent: bool, lastActiveAt: time, launcherVersion: text }),
    ),
  }),
  devicesRevoked: object({ revoked: num }),
};

export type ServerGame = Reply<typeof SERVER_GAME>;
export type User = Reply<typeof REPLIES.user>;
export type GameStats = Reply<typeof REPLIES.gameStats>;
export type Dashboard = Reply<typeof REPLIES.dashboard>;
export type Subscription = NonNullable<Dashboard["subscription"]>;
export type InstallConfig = Reply<typeof REPLIES.installConfig>;
export type PerkState = Reply<typeof REPLIES.perks>;
export type PerkGame = NonNullable<PerkState["candidates"]>[number];
export type StoreGame = NonNullable<Reply<typeof REPLIES.store>["games"]>[number];
export type NewsItem = NonNullable<Reply<typeof REPLIES.news>["news"]>[number];
export type NotificationItem = NonNullable<Reply<typeof REPLIES.notifications>["notifications"]>[number];
export type Device = NonNullable<Reply<typeof REPLIES.devices>["devices"]>[number];
export type ReleaseInfo = Reply<typeof REPLIES.releaseInfo>;
export type Candidate = NonNullable<Reply<typeof REPLIES.quickGames>["games"]>[number];
