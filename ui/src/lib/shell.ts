import { invoke } from "./bridge";

// Page-side wrappers of the window shell's features.
export const win = {
  minimize: () => invoke("plugin:window|minimize"),
  toggleMaximize: () => invoke("plugin:window|toggle_maximize"),
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
  close: () => invoke("plugin:window|close"),
  setSize: (width: number, height: number) => invoke("plugin:window|set_size", { width, height }),
  center: () => invoke("plugin:window|center"),
  startDragging: () => invoke("plugin:window|start_dragging"),
};

export const setZoom = (factor: number) => invoke("plugin:webview|set_webview_zoom", { value: factor });
export const appVersion = () => invoke<string>("plugin:app|version");
export const openUrl = (url: string) => invoke("plugin:opener|open_url", { url });
export const revealItem = (path: string) => invoke("plugin:opener|reveal_item_in_dir", { path });
export const message = (text: string) => invoke("plugin:dialog|message", { message: text, kind: "info" });
export const ask = (text: string) => invoke<boolean>("plugin:dialog|message", { message: text, kind: "ask" });
export const pickPath = (directory: boolean) => invoke<string | null>("plugin:dialog|open", { directory });
export const clipboardRead = () => invoke<string>("plugin:clipboard|read_text");
export const clipboardWrite = (text: string) => invoke("plugin:clipboard|write_text", { text });

export const notification = {
  isPermissionGranted: () => invoke<boolean>("plugin:notification|is_permission_granted"),
  requestPermission: () => invoke<string>("plugin:notification|request_permission"),
  notify: (title: string, body: string) => invoke("plugin:notification|notify", { title, body }),
};
