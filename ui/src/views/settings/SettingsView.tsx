import "./settings.css";
import { useStore } from "../../lib/store";
import { useEffect } from "preact/hooks";
import { persianDigits } from "../../lib/format";
import {
  IconCheck, IconDatabase, IconGear, IconHardDrive, IconMonitor, IconPalette, IconRefresh, IconTerminal } from "../../icons";
import { formatSize } from "../../layout/format";
import { PanelHeader, SectionHeader } from "../../layout/pieces";
import { lazyPiece } from "../../layout/lazy";
import { clearLog, clearStorage, loadAdmin, loadStats, repairFiles, toggleAutostart, toggleNotifications } from "./settings-state";
import { chooseColour, PRESETS, resetColour } from "./theme";
import { useStores } from "../../stores";

const ColorPicker = lazyPiece(() => import("./ColorPicker").then((m) => m.default));
const DevicesCard = lazyPiece(() => import("./DevicesCard").then((m) => m.default));

function ColourSection() {
  const stores = useStores();
  const current = useStore(stores.theme, (t) => t.current);
  return (
    <section class="settings-section">
      <PanelHeader
        icon={IconPalette}
        title="رنگ اصلی لانچر"
        hint={"هر رنگی که بخواهید — روی دکمه\u200cها، نشانه\u200cها و بخش\u200cهای فعال اعمال و برای اجراهای بعدی ذخیره می\u200cشود."}
        aside={
          <span class="panel-head-swatch" style={{ background: current.value }}>
            {current.label}
          </span>
        }
      />
      <div class="color-picker">
        <ColorPicker value={current.value} onChange={(c: string) => chooseColour(stores, c)} presets={PRESETS} label="رنگ اصلی" />
        <div class="color-picker-side">
          <div class="color-picker-preview" aria-hidden="true">
            <span class="btn-primary" tabIndex={-1}>دکمه اصلی</span>
            <span class="btn-outline" tabIndex={-1}>دکمه ثانویه</span>
            <span class="color-picker-chip">
              <IconCheck size={12} /> حالت فعال
            </span>
          </div>
          <button type="button" class="color-picker-reset" onClick={() => resetColour(stores)}>
            <IconRefresh size={14} /> بازگردانی رنگ پیش{"\u200c"}فرض
          </button>
        </div>
      </div>
    </section>
  );
}

function Switch({ on, title, line, onToggle }: { on: boolean; title: string; line: string; onToggle: () => void }) {
  return (
    <div class="setting-row" role="switch" aria-checked={on} aria-label={title} tabIndex={0} onClick={onToggle}>
      <div class="setting-info">
        <h4>{title}</h4>
        <p>{line}</p>
      </div>
      <span class={"toggle-switch" + (on ? " checked" : "")}>
        <span class="toggle-knob" />
      </span>
    </div>
  );
}

function SystemSection() {
  const stores = useStores();
  const autostart = useStore(stores.page, (s) => s.autostart);
  const notifications = useStore(stores.settings, (s) => s.notifications);
  return (
    <section class="settings-section">
      <PanelHeader
        icon={IconMonitor}
        title="تنظیمات سیستم"
        hint={"رفتار لانچر در ویندوز — اجرای خودکار هنگام روشن شدن و اعلان\u200cهای دسکتاپ."}
      />
      <Switch
        on={autostart}
        title="اجرای خودکار با روشن شدن ویندوز"
        line={"با روشن شدن کامپیوتر، لانچر در پس\u200cزمینه اجرا می\u200cشود."}
        onToggle={() => void toggleAutostart(stores)}
      />
      <Switch
        on={notifications}
        title="ارسال نوتیفیکیشن دسکتاپ"
        line={"دریافت اعلان\u200cهای مهم حتی وقتی لانچر بسته است."}
        onToggle={() => toggleNotifications(stores)}
      />
    </section>
  );
}

function StorageSection() {
  const stores = useStores();
  const stats = useStore(stores.settings, (s) => s.stats);
  const busy = useStore(stores.settings, (s) => s.storageBusy);
  const size = formatSize(stats?.bytes);
  const pending = Number(stats?.pending_journals) || 0;
  return (
    <section class="settings-section">
      <PanelHeader
        icon={IconDatabase}
        title={"فضای ذخیره\u200cسازی و ترمیم"}
        hint={"بسته\u200cهای فارسی\u200cساز روی سیستم شما نگه داشته می\u200cشوند تا در هر اجرا دوباره دانلود نشوند. پاک کردن این فضا بی\u200cخطر است؛ در اجرای بعدی دوباره دریافت می\u200cشوند."}
        aside={<span class="panel-head-metric">{size}</span>}
      />
      <p class="storage-line">
        حجم فعلی: <b>{size}</b>
        {pending > 0 && <span class="danger"> — {pending} نشست ناتمام از اجرای قبلی</span>}
      </p>
      <div class="storage-actions">
        <button type="button" class="btn-outline" disabled={busy} onClick={() => void repairFiles(stores)}>
          ترمیم فایل{"\u200c"}های بازی
        </button>
        <button type="button" class="btn-secondary" disabled={busy} onClick={() => void clearStorage(stores)}>
          پاک کردن حافظه
        </button>
      </div>
    </section>
  );
}

const LINE_COLOURS: Array<[string, string]> = [
  ["[critical]", "#ff6b7a"],
  ["[error]", "#ff9f68"],
  ["[warning]", "#ffd166"],
];
const lineColour = (l: string) => LINE_COLOURS.find(([p]) => l.startsWith(p))?.[1] ?? "#7CFC9B";

function AdminCard() {
  const stores = useStores();
  const health = useStore(stores.settings, (s) => s.health);
  const log = useStore(stores.settings, (s) => s.log);
  const cooldown = Number(health?.serverCooldownSeconds) || 0;
  return (
    <section class="settings-card admin-card">
      <PanelHeader
        icon={IconTerminal}
        title="گزارش و سلامت لانچر"
        hint={"رویدادهای داخلی لانچر — نصب فارسی\u200cسازها، بازگردانی فایل\u200cها و محدودیت درخواست\u200cها — برای عیب\u200cیابی نگه داشته و برای مدیر سایت هم فرستاده می\u200cشوند."}
        aside={<span class="panel-head-metric">فقط مدیران</span>}
      />
      {health && (
        <div class="health-grid">
          <div class="health-tile">
            <span>نسخه</span>
            <b dir="ltr">{health.version}</b>
          </div>
          <div class="health-tile">
            <span>فارسی{"\u200c"}ساز فعال</span>
            <b>{persianDigits(health.activeDeployments ?? 0)}</b>
          </div>
          <div class={"health-tile" + (Number(health.pendingJournals) > 0 ? " is-warn" : "")}>
            <span>ژورنال معلق</span>
            <b>{persianDigits(health.pendingJournals ?? 0)}</b>
          </div>
          <div class={"health-tile" + (cooldown > 0 ? " is-warn" : "")}>
            <span>محدودیت درخواست</span>
            <b>{cooldown > 0 ? `${persianDigits(cooldown)} ثانیه` : persianDigits(health.throttleRefusals ?? 0)}</b>
          </div>
        </div>
      )}
      <div class="log-box" dir="ltr">
        {log.length === 0 ? (
          <div style={{ color: "#7CFC9B" }}>No events recorded.</div>
        ) : (
          log.map((l, i) => (
            <div key={i} style={{ color: lineColour(l) }}>
              {l}
            </div>
          ))
        )}
      </div>
      <div class="storage-actions">
        <button type="button" class="btn-outline" onClick={() => void loadAdmin(stores)}>
          <IconRefresh size={13} /> بروزرسانی
        </button>
        <button type="button" class="btn-secondary" onClick={() => void clearLog(stores)}>
          پاک کردن نمایش
        </button>
      </div>
    </section>
  );
}

export function SettingsView() {
  const stores = useStores();
  const admin = useStore(stores.page, (s) => s.user?.is_admin === 1);
  const label = useStore(stores.theme, (t) => t.current.label);
  const bytes = useStore(stores.settings, (s) => s.stats?.bytes);
  useEffect(() => {
    void loadStats(stores);
    if (admin) void loadAdmin(stores);
  }, [admin]);
  return (
    <div class="settings-tab">
      <SectionHeader
        icon={IconGear}
        eyebrow="پیکربندی"
        title="تنظیمات لانچر"
        subtitle={"ظاهر، رفتار هنگام روشن شدن ویندوز، فضای ذخیره\u200cسازی فارسی\u200cسازها و دستگاه\u200cهای واردشده به این حساب."}
        stats={[
          { icon: IconPalette, label, tone: "accent" },
          { icon: IconHardDrive, label: formatSize(bytes) },
        ]}
      />
      <ColourSection />
      <SystemSection />
      <StorageSection />
      <DevicesCard />
      {admin && <AdminCard />}
    </div>
  );
}
