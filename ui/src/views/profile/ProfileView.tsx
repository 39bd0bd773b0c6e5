import "./profile.css";
import { useStore } from "../../lib/store";
import { cssUrl, mediaUrl, openSitePage, SITE_PAGES } from "../../lib/address";
import { persianDigits } from "../../lib/format";
import { planName } from "../home/HomeView";
import {
  IconCard, IconCoins, IconCrown, IconHeadset, IconLock, IconLogOut, IconRefresh, IconShield, IconStar, IconTrophy, IconUser } from "../../icons";
import { formatDay, longDuration, numberText, shortDuration } from "../../layout/format";
import { GameTitle, PanelHeader, SectionHeader } from "../../layout/pieces";
import { amountMistake, convertCoins, signOut, typeAmount } from "./account";
import { CoverImage } from "../../layout/CoverImage";
import { MixedText } from "../../layout/MixedText";
import { useStores } from "../../stores";

const PRODUCT_INITIAL = "K";
const coinsOf = (v: unknown) => Math.floor(Number(v) || 0);

function ProfileCard() {
  const stores = useStores();
  const user = useStore(stores.page, (s) => s.user);
  const subscribed = useStore(stores.app, (s) => s.dashboard?.subscription?.active === true);
  const games = useStore(stores.app, (s) => s.games);
  const custom = useStore(stores.app, (s) => s.customGames.length);
  const name = user?.fullname?.trim() ?? "";
  const played = games.reduce((t, g) => t + (Number(g.playtimeSeconds) || 0), 0);
  const ready = games.filter((g) => g.install?.status === "ready").length;
  const cover = user?.banner_url
    ? { backgroundImage: `linear-gradient(to top, rgba(9,11,16,0.88) 0%, rgba(9,11,16,0.3) 62%, rgba(9,11,16,0.45) 100%), ${cssUrl(mediaUrl(user.banner_url))}` }
    : undefined;
  return (
    <div class="pro-card">
      <div class={"pro-cover" + (user?.banner_url ? " has-image" : "")} style={cover} />
      <div class="pro-identity">
        {user?.avatar ? (
          <CoverImage class="pro-avatar" src={mediaUrl(user.avatar)} alt="" placeholder={false} />
        ) : (
          <div class="pro-avatar letter">{name ? Array.from(name)[0] : PRODUCT_INITIAL}</div>
        )}
        <div class="pro-identity-text">
          <div class="pro-name">
            <strong>
              <MixedText text={name || "کاربر کستووا"} />
            </strong>
            {subscribed && (
              <span class="pro-badge sub">
                <IconCrown size={12} /> عضو ویژه
              </span>
            )}
            {user?.is_admin === 1 && (
              <span class="pro-badge admin">
                <IconShield size={12} /> مدیر
              </span>
            )}
          </div>
          <small dir="ltr">{user?.email}</small>
        </div>
        <div class="pro-quick">
          <div class="pro-quick-item">
            <b>{persianDigits(games.length + custom)}</b>
            <span>بازی</span>
          </div>
          <div class="pro-quick-item">
            <b>{shortDuration(played)}</b>
            <span>بازی{"\u200c"}شده</span>
          </div>
          <div class="pro-quick-item">
            <b>{persianDigits(ready)}</b>
            <span>نصب{"\u200c"}شده</span>
          </div>
        </div>
      </div>
    </div>
  );
}

function Tiles() {
  const stores = useStores();
  const user = useStore(stores.page, (s) => s.user);
  const sub = useStore(stores.app, (s) => s.dashboard?.subscription);
  const active = sub?.active === true;
  return (
    <div class="pro-grid">
      <div class="pro-stat wallet">
        <div class="pro-stat-head"><IconCard size={15} />موجودی کیف پول</div>
        <div class="pro-stat-value">{numberText(user?.wallet_balance)} <small>تومان</small></div>
        <div class="pro-stat-foot">قابل استفاده برای خرید در وب{"\u200c"}سایت</div>
      </div>
      <div class="pro-stat coins">
        <div class="pro-stat-head"><IconCoins size={15} />موجودی کستوکوین</div>
        <div class="pro-stat-value">{numberText(coinsOf(user?.k_coins))} <small>سکه</small></div>
        <div class="pro-stat-foot">هر سکه معادل ۱۰٬۰۰۰ ریال</div>
      </div>
      <div class={"pro-stat sub" + (active ? " active" : "")}>
        <div class="pro-stat-head"><IconCrown size={15} />اشتراک ویژه</div>
        {active ? (
          <>
            <div class="pro-stat-value">{persianDigits(sub?.daysLeft ?? 0)} <small>روز باقی{"\u200c"}مانده</small></div>
            <div class="pro-stat-foot">{planName(sub?.plan)} — تا {formatDay(sub?.expiresAt)}</div>
          </>
        ) : (
          <>
            <div class="pro-stat-value muted">ندارید</div>
            <button type="button" class="pro-stat-cta" onClick={() => openSitePage(SITE_PAGES.subscription)}>
              <IconCrown size={14} /> تهیه اشتراک
            </button>
          </>
        )}
      </div>
      <div class="pro-stat points">
        <div class="pro-stat-head"><IconStar size={15} />امتیاز کاربری</div>
        <div class="pro-stat-value">{numberText(user?.points)} <small>امتیاز</small></div>
        <div class="pro-stat-foot">از خرید و فعالیت در وب{"\u200c"}سایت</div>
      </div>
    </div>
  );
}

function MostPlayed() {
  const stores = useStores();
  const games = useStore(stores.app, (s) => s.games);
  const top = games
    .filter((g) => (Number(g.playtimeSeconds) || 0) > 0)
    .sort((a, b) => Number(b.playtimeSeconds) - Number(a.playtimeSeconds))
    .slice(0, 5);
  if (top.length === 0) return null;
  const most = Number(top[0].playtimeSeconds);
  return (
    <section class="pro-section">
      <PanelHeader
        icon={IconTrophy}
        title={"بیشترین بازی\u200cهای شما"}
        hint={"بر اساس زمانی که روی هر عنوان گذرانده\u200cاید، روی همه دستگاه\u200cها."}
      />
      <ul class="pro-played">
        {top.map((g) => (
          <li key={g.id}>
            <CoverImage class="pro-played-art" src={mediaUrl(g.coverImage)} alt="" loading="lazy" />
            <div class="pro-played-name">
              <GameTitle title={g.title} size="xs" />
              <div class="pro-played-bar">
                <span style={{ width: `${Math.round((Number(g.playtimeSeconds) * 100) / most)}%` }} />
              </div>
            </div>
            <span class="pro-played-time">{longDuration(g.playtimeSeconds)}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

// The field shows what `shown` makes of its text; digits change one for one, so the caret stays.
function keepCaret(field: HTMLInputElement, shown: (typed: string) => string): void {
  const { selectionStart, selectionEnd } = field;
  const next = shown(field.value);
  if (next === field.value) return;
  field.value = next;
  field.setSelectionRange(selectionStart, selectionEnd);
}

function Conversion() {
  const stores = useStores();
  const enabled = useStore(stores.app, (s) => s.dashboard?.kcoinConversionEnabled !== false);
  const amount = useStore(stores.conversion, (s) => s.amount);
  const busy = useStore(stores.signIn, (s) => s.busy);
  const mistake = amountMistake(amount);
  return (
    <section class={"conversion-widget" + (enabled ? "" : " locked")}>
      <h3>
        <IconRefresh size={16} /> تبدیل موجودی به کستوکوین (K-Coin)
        {!enabled && (
          <span class="conversion-lock-tag">
            <IconLock size={12} /> غیرفعال
          </span>
        )}
      </h3>
      {enabled ? (
        <>
          <p>هر ۱ کستوکوین معادل ۱۰,۰۰۰ ریال از موجودی کیف پول شما کسر می{"\u200c"}کند.</p>
          <div class="conversion-input-group">
            <input
              type="text"
              inputMode="numeric"
              placeholder="تعداد سکه درخواستی..."
              aria-label="تعداد سکه درخواستی"
              aria-invalid={mistake !== ""}
              aria-describedby={mistake ? "conversion-mistake" : undefined}
              value={amount}
              onInput={(e) => keepCaret(e.currentTarget as HTMLInputElement, (typed) => typeAmount(stores, typed))}
            />
            <button type="button" class="btn-primary" disabled={busy || amount === ""} onClick={() => convertCoins(stores)}>
              انجام تبدیل
            </button>
          </div>
          {mistake && (
            <p key="mistake" id="conversion-mistake" class="conversion-mistake" role="alert">
              {mistake}
            </p>
          )}
        </>
      ) : (
        <p class="conversion-locked-note">
          <IconLock size={14} />
          {"تبدیل موجودی به کستوکوین در حال حاضر توسط مدیریت غیرفعال شده است. موجودی کیف پول و کستوکوین شما دست\u200cنخورده باقی می\u200cماند و به\u200cمحض فعال شدن دوباره، این بخش در دسترس قرار می\u200cگیرد."}
        </p>
      )}
    </section>
  );
}

export function ProfileView() {
  const stores = useStores();
  const wallet = useStore(stores.page, (s) => s.user?.wallet_balance);
  const coins = useStore(stores.page, (s) => s.user?.k_coins);
  return (
    <div class="profile-tab">
      <SectionHeader
        icon={IconUser}
        eyebrow="حساب کاربری"
        title="پروفایل کاربری من"
        subtitle={"وضعیت حساب، موجودی\u200cها، اشتراک و بیشترین بازی\u200cهای شما."}
        stats={[
          { icon: IconCard, label: `${numberText(wallet)} تومان` },
          { icon: IconCoins, label: `${numberText(coinsOf(coins))} کستوکوین`, tone: "accent" },
        ]}
      />
      <ProfileCard />
      <Tiles />
      <MostPlayed />
      <Conversion />
      <div class="pro-actions">
        <button type="button" class="pro-link" onClick={() => openSitePage(SITE_PAGES.support)}>
          <IconHeadset size={16} /> پشتیبانی آنلاین
        </button>
        <button type="button" class="pro-link" onClick={() => openSitePage(SITE_PAGES.subscription)}>
          <IconCrown size={16} /> مدیریت اشتراک
        </button>
        <button type="button" class="pro-link danger" onClick={() => void signOut(stores)}>
          <IconLogOut size={16} /> خروج از حساب
        </button>
      </div>
    </div>
  );
}
