import { notification } from "./lib/shell";
import { readKey } from "./lib/storage";

let permission: Promise<boolean> | null = null;

// Asked once per page life; the outcome is remembered.
export function notificationPermission(): Promise<boolean> {
  if (!permission) {
    permission = (async () => {
      try {
        if (await notification.isPermissionGranted()) return true;
        return (await notification.requestPermission()) === "granted";
      } catch {
        return false;
      }
    })();
  }
  return permission;
}

export function notificationsOn(): boolean {
  return readKey("setting_notifications") !== "false";
}

type Toast = (title: string, message: string) => void;
let toast: Toast | null = null;
export function setToastSink(sink: Toast | null): void {
  toast = sink;
}

// The views' one way to report a result or a failure.
export function notify(title: string, message: string): void {
  toast?.(title, message);
  if (!notificationsOn()) return;
  notificationPermission().then((ok) => {
    if (ok) notification.notify(title, message).catch(() => {});
  });
}
