import { invoke } from "./bridge";

// Page-side wrappers of the window shell's features (src/contract/commands.json declares each).
export const win = {
  minimize: () => invoke("plugin:window|minimize"),
  toggleMaximize: () => invoke("plugin:window|toggle_maximize"),
  isMaximized: () => invoke("plugin:window|is_maximized"),
  close: () => invoke("plugin:window|close"),
  setSize: (width: number, height: number) => invoke("plugin:window|set_size", { width, height }),
  center: () => invoke("plugin:window|center"),
  startDragging: () => invoke("plugin:window|start_dragging"),
};

export const setZoom = (factor: number) => invoke("plugin:webview|set_webview_zoom", { value: factor });
export const appVersion = () => invoke("plugin:app|version");
export const openUrl = (url: string) => invoke("plugin:opener|open_url", { url });
export const revealItem = (path: string) => invoke("plugin:opener|reveal_item_in_dir", { path });
export const message = (text: string) => invoke("plugin:dialog|message", { message: text, kind: "info" });
export const ask = (text: string) => invoke("plugin:dialog|message", { message: text, kind: "ask" });
// null when nothing was picked
export const pickPath = async (directory: boolean) => (await invoke("plugin:dialog|open", { directory })) ?? null;
export const clipboardRead = () => invoke("plugin:clipboard|read_text");
export const clipboardWrite = (text: string) => invoke("plugin:clipboard|write_text", { text });

export const notification = {
  isPermissionGranted: () => invoke("plugin:notification|is_permission_granted"),
  requestPermission: () => invoke("plugin:notification|request_permission"),
  notify: (title: string, body: string) => invoke("plugin:notification|notify", { title, body }),
};
