import "./home.css";
import { useStore } from "../../lib/store";
import { mediaUrl, openSitePage, SITE_PAGES } from "../../lib/address";
import { persianDigits } from "../../lib/format";
import { openPerksByHand } from "../profile/perks";
import { Banner, bannerBackground, openBannerEditor } from "./dashboard";
import { IconCalendar, IconCard, IconCheck, IconCrown, IconDownload, IconGift, IconHeadset, IconImage, IconInfo, IconPalette, IconTag, IconHardDrive, IconWifi, IconWifiOff } from "../../icons";
import type { Subscription } from "../../lib/replies";
import { openView } from "../../layout/app-state";
import { formatDay, formatSize } from "../../layout/format";
import { CoverImage } from "../../layout/CoverImage";
import { MixedLines, MixedText } from "../../layout/MixedText";
import { useStores } from "../../stores";

export const PLAN_NAMES: Record<string, string> = {
  monthly: "اشتراک ویژه ماهانه",
  quarterly: "اشتراک ویژه سه\u200cماهه",
  yearly: "اشتراک ویژه سالانه" };
export const planName = (plan: unknown) => PLAN_NAMES[String(plan)] ?? "اشتراک ویژه";

const BENEFITS = [
  { icon: IconGift, colour: "#34d399", title: "۳ بازی رایگان", text: "تا سه بازی اختصاصی لانچر را انتخاب و رایگان اجرا کن." },
  { icon: IconCard, colour: "#38bdf8", title: "۱۵٪ بازگشت وجه", text: "بخشی از مبلغ اشتراک به کیف پولت برمی\u200cگردد." },
  { icon: IconPalette, colour: "#a855f7", title: "شخصی\u200cسازی پروفایل", text: "رنگ نام، بولد کردن و بج اختصاصی." },
  { icon: IconHeadset, colour: "#f59e0b", title: "پشتیبانی با اولویت", text: "تیکت\u200cهای اعضای ویژه زودتر بررسی می\u200cشوند." },
];

export function BannerText() {
  const stores = useStores();
  const b = useStore(stores.home, (s) => s.banner);
  return <BannerContent banner={b} onCta={() => openView(stores, "library")} />;
}

export function BannerContent({ banner: b, onCta }: { banner: Banner; onCta?: () => void }) {
  if (!b.showText) return null;
  return (
    <div class="hero-content">
      {b.title && (
        <h1>
          <MixedText text={b.title} />
        </h1>
      )}
      {b.highlight && (
        <h1 class="highlight">
          <MixedText text={b.highlight} />
        </h1>
      )}
      {b.description && (
        <p>
          <MixedLines text={b.description} />
        </p>
      )}
      {b.buttonLabel && (
        <button type="button" class="btn-primary hero-cta" onClick={onCta}>
          <IconDownload />
          <MixedText text={b.buttonLabel} />
        </button>
      )}
    </div>
  );
}

function HeroBanner() {
  const stores = useStores();
  const banner = useStore(stores.home, (s) => s.banner);
  const url = useStore(stores.home, (s) => s.bannerUrl);
  const admin = useStore(stores.page, (s) => s.user?.is_admin === 1);
  return (
    <div class="hero-banner" style={bannerBackground(banner, url)}>
      {admin && (
        <button type="button" class="hero-admin-btn" onClick={() => openBannerEditor(stores)}>
          <IconImage size={15} />
          <span>ویرایش بنر</span>
        </button>
      )}
      <BannerText />
    </div>
  );
}

function SubscriptionBox() {
  const stores = useStores();
  const sub: Subscription = useStore(stores.app, (s) => s.dashboard?.subscription) ?? {};
  const active = sub.active === true;
  const free = Number(sub.freeGamesRemaining) || 0;
  return (
    <aside class={"sub-box" + (active ? " active" : "")}>
      <div class="sub-box-head">
        <div class="sub-box-crown">
          <IconCrown size={20} />
        </div>
        <div>
          <h2>{active ? planName(sub.plan) : "اشتراک ویژه کستووا"}</h2>
          <p>{active ? `فعال — ${persianDigits(sub.daysLeft ?? 0)} روز باقی\u200cمانده` : "با یک اشتراک، همه مزایای زیر باز می\u200cشود."}</p>
        </div>
      </div>
      {active && (
        <div class="sub-box-meta">
          <span>
            <IconCalendar size={13} /> تا {formatDay(sub.expiresAt)}
          </span>
          {Number(sub.discountPercent) > 0 && (
            <span>
              <IconTag size={13} /> {persianDigits(sub.discountPercent!)}٪ تخفیف خرید
            </span>
          )}
        </div>
      )}
      <ul class="sub-box-list">
        {BENEFITS.map((b) => (
          <li key={b.title}>
            <span class="sub-box-ic" style={{ color: b.colour, background: b.colour + "1f" }}>
              <b.icon size={16} />
            </span>
            <div>
              <strong>{b.title}</strong>
              <small>{b.text}</small>
            </div>
          </li>
        ))}
      </ul>
      {active && free > 0 && (
        <button type="button" class="btn-primary sub-box-cta" onClick={() => openPerksByHand(stores)}>
          <IconGift size={16} />
          <span>انتخاب {persianDigits(free)} بازی رایگان</span>
        </button>
      )}
      {active && free <= 0 && (
        <button type="button" class="btn-primary outline sub-box-cta" onClick={() => openPerksByHand(stores)}>
          <IconCheck size={16} />
          <span>بازی{"\u200c"}های رایگان شما ({persianDigits(sub.freeGamesClaimed ?? 0)})</span>
        </button>
      )}
      {!active && (
        <button type="button" class="btn-primary sub-box-cta" onClick={() => openSitePage(SITE_PAGES.subscription)}>
          <IconCrown size={16} />
          <span>تهیه اشتراک ویژه</span>
        </button>
      )}
    </aside>
  );
}

export function HomeView() {
  return (
    <div class="home-hero-row">
      <HeroBanner />
      <SubscriptionBox />
    </div>
  );
}

function NewsWidget() {
  const stores = useStores();
  const latest = useStore(stores.app, (s) => s.dashboard?.latestNews);
  return (
    <div class="widget news-widget">
      <h3>
        <span class="widget-dot" />
        آخرین مقالات بلاگ
      </h3>
      <div class="news-content">
        <p>
          <MixedText text={latest?.title || "در حال دریافت اخبار..."} />
        </p>
        <CoverImage class="news-thumb" src={mediaUrl(latest?.cover_image)} alt="" />
      </div>
      <button type="button" class="read-more" onClick={() => openSitePage(SITE_PAGES.blog)}>
        مشاهده بیشتر
      </button>
    </div>
  );
}

function InfoWidget() {
  const stores = useStores();
  const own = useStore(stores.page, (s) => s.launcherVersion);
  const release = useStore(stores.home, (s) => s.release);
  const online = useStore(stores.app, (s) => s.online);
  const size = Number(release?.sizeBytes) > 0 ? formatSize(release!.sizeBytes) : "—";
  return (
    <div class="widget info-widget">
      <h3>
        <IconInfo size={16} />
        اطلاعات لانچر
      </h3>
      <div class="info-rows">
        <div>
          <span class="info-label"><IconTag size={14} />نسخه لانچر</span>
          <span dir="ltr">{own ? `v${own}` : "—"}</span>
        </div>
        <div>
          <span class="info-label"><IconCalendar size={14} />تاریخ انتشار</span>
          <span>{formatDay(release?.releasedAt)}</span>
        </div>
        <div>
          <span class="info-label"><IconHardDrive size={14} />حجم فایل</span>
          <span>{size}</span>
        </div>
        <div>
          <span class="info-label">{online ? <IconWifi size={14} /> : <IconWifiOff size={14} />}وضعیت اینترنت</span>
          <span class={"info-status " + (online ? "ok" : "down")}>
            <span class="info-dot" />
            {online ? "آنلاین" : "آفلاین"}
          </span>
        </div>
      </div>
      {release?.version && release.version !== own && (
        <p class="info-update-note">
          <MixedText text={`نسخه ${release.version} منتشر شده است.`} />
        </p>
      )}
    </div>
  );
}

function SupportWidget() {
  return (
    <div class="widget support-widget">
      <h3>
        <IconHeadset size={16} />
        پشتیبانی
      </h3>
      <p>
        در صورت وجود مشکل در نصب یا اجرا
        <br />
        از پشتیبانی آنلاین کمک بگیرید.
      </p>
      <button type="button" class="btn-outline full" onClick={() => openSitePage(SITE_PAGES.support)}>
        پشتیبانی آنلاین
      </button>
    </div>
  );
}

export function HomeWidgets() {
  return (
    <div class="bottom-widgets">
      <NewsWidget />
      <InfoWidget />
      <SupportWidget />
    </div>
  );
}
