import { useStore } from "../../lib/store";
import { useEffect } from "preact/hooks";
import { IconDevices, IconLaptop, IconLoader, IconLogOut, IconRefresh, IconTrash } from "../../icons";
import { PanelHeader } from "../../layout/pieces";
import { deviceId, loadDevices, relativeTime, signOutDevice, signOutOthers } from "./devices";
import { MixedText } from "../../layout/MixedText";
import { useStores } from "../../stores";

function Rows() {
  const stores = useStores();
  const s = useStore(stores.devices);
  if (!s.loaded) {
    return (
      <p class="devices-note">
        <IconLoader size={14} class="spin" /> در حال دریافت فهرست دستگاه{"\u200c"}ها…
      </p>
    );
  }
  if (s.error)
    return (
      <p class="devices-note danger">
        <MixedText text={s.error} />
      </p>
    );
  if (s.list.length === 0) return <p class="devices-note">دستگاه فعالی ثبت نشده است.</p>;
  const others = s.list.filter((d) => !d.isCurrent).length;
  return (
    <>
      <ul class="devices-list">
        {s.list.map((d, i) => {
          const id = deviceId(d);
          return (
            <li key={id ?? `row-${i}`} class={"device-row" + (d.isCurrent ? " current" : "")}>
              <IconLaptop size={20} />
              <div class="device-info">
                <div>
                  <strong>
                    <MixedText text={d.label ?? ""} />
                  </strong>{" "}
                  <small>
                    <MixedText text={d.platform ?? ""} />
                  </small>
                  {d.isCurrent && <span class="device-tag">دستگاه فعلی</span>}
                </div>
                <small>
                  <MixedText text={`آخرین فعالیت: ${relativeTime(d.lastActiveAt)}${d.launcherVersion ? ` • نسخه ${d.launcherVersion}` : ""}`} />
                </small>
              </div>
              {!d.isCurrent && id !== null && (
                <button type="button" class="device-remove" disabled={s.busy} onClick={() => void signOutDevice(stores, d)}>
                  <IconTrash size={14} /> خروج / حذف
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {others > 0 && (
        <button type="button" class="btn-outline devices-all" disabled={s.busy} onClick={() => void signOutOthers(stores)}>
          <IconLogOut size={14} /> خروج از تمام دستگاه{"\u200c"}های دیگر ({others})
        </button>
      )}
    </>
  );
}

export default function DevicesCard() {
  const stores = useStores();
  const busy = useStore(stores.devices, (d) => d.busy);
  useEffect(() => {
    void loadDevices(stores);
  }, []);
  return (
    <section class="settings-card devices-card">
      <PanelHeader
        icon={IconDevices}
        title={"دستگاه\u200cهای واردشده"}
        hint={"اگر دستگاهی را نمی\u200cشناسید، همان\u200cجا از حساب خارجش کنید و رمز عبور خود را تغییر دهید."}
        aside={
          <button type="button" class="btn-outline small" disabled={busy} onClick={() => void loadDevices(stores)}>
            <IconRefresh size={13} /> بروزرسانی
          </button>
        }
      />
      <Rows />
    </section>
  );
}
