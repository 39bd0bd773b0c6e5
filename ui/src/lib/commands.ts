// Made by tools/commands/generate.py from src/contract/commands.json: edit that file.
// The reader of each command's reply and the arguments each command takes (bridge.ts: invoke).
import { anyValue, bool, bytes, list, nothing, num, object, orNull, text } from "./decode";
import { REPLIES } from "./replies";

const customGames = list(object({ id: num, title: text, cover_image: text, exe_path: text, added_at: num }, ["id"]));

export const COMMAND_REPLIES = {
  startup_report: object({ recovery: list(text), health_check_due: bool, pending_journals: num }),
  validate_folder: bool,
  installed_patches: list(object({ game_id: num, title: text, cover_image: text, file_count: num, package_version: text })),
  custom_game_remove: customGames,
  patch_status: object({ installed: bool }),
  playtime_history: list(object({ ended_at: num, seconds: num }, ["ended_at", "seconds"])),
  custom_games_list: customGames,
  custom_game_add: customGames,
  custom_game_launch: nothing,
  diagnostics: list(text),
  diagnostics_clear: nothing,
  is_installed: bool,
  install_app: nothing,
  autostart_status: bool,
  autostart_set: bool,
  api_call: anyValue,
  auth_login: REPLIES.user,
  auth_logout: nothing,
  auth_restore: REPLIES.user,
  login_appearance: REPLIES.loginAppearance,
  set_install_path: REPLIES.installPathSet,
  game_video: bytes,
  vault_stats: object({ bytes: num, pending_journals: num, verifying: bool }),
  clear_vault: num,
  repair_game_files: list(text),
  clear_recovery_state: nothing,
  client_health: object({ version: text, activeDeployments: num, pendingJournals: num, serverCooldownSeconds: num, throttleRefusals: num }),
  install_patch: object({ files: num, installed: bool, packageId: num, version: text }),
  uninstall_patch: object({ removed: bool, restored: num }),
  prepare_and_play: nothing,
  playtime_flush: num,
  restart_launcher: nothing,
  check_for_update: object({ available: bool, version: text, current_version: text, notes: text, mandatory: bool }, ["available", "version", "current_version", "notes", "mandatory"]),
  install_update: nothing,
  "plugin:window|minimize": nothing,
  "plugin:window|toggle_maximize": nothing,
  "plugin:window|internal_toggle_maximize": nothing,
  "plugin:window|maximize": nothing,
  "plugin:window|unmaximize": nothing,
  "plugin:window|is_maximized": bool,
  "plugin:window|close": nothing,
  "plugin:window|set_size": nothing,
  "plugin:window|center": nothing,
  "plugin:window|start_dragging": nothing,
  "plugin:webview|set_webview_zoom": nothing,
  "plugin:app|version": text,
  "plugin:event|listen": nothing,
  "plugin:event|unlisten": nothing,
  "plugin:dialog|message": orNull(bool),
  "plugin:dialog|open": orNull(text),
  "plugin:notification|is_permission_granted": bool,
  "plugin:notification|request_permission": text,
  "plugin:notification|notify": nothing,
  "plugin:opener|open_url": nothing,
  "plugin:opener|reveal_item_in_dir": nothing,
  "plugin:clipboard|read_text": text,
  "plugin:clipboard|write_text": nothing,
};

export interface CommandArgs {
  startup_report: Record<string, never>;
  validate_folder: { path: string; marker?: string | null };
  installed_patches: Record<string, never>;
  custom_game_remove: { id: number };
  patch_status: { gameId: number };
  playtime_history: { gameId: number };
  custom_games_list: Record<string, never>;
  custom_game_add: { id: number; title: string; coverImage?: string | null; exePath: string };
  custom_game_launch: { id: number };
  diagnostics: { limit?: number | null };
  diagnostics_clear: Record<string, never>;
  is_installed: Record<string, never>;
  install_app: Record<string, never>;
  autostart_status: Record<string, never>;
  autostart_set: { enabled: boolean };
  api_call: { method: string; path: string; body?: unknown };
  auth_login: { email: string; password: string };
  auth_logout: Record<string, never>;
  auth_restore: Record<string, never>;
  login_appearance: Record<string, never>;
  set_install_path: { gameId: number; which: string; path: string };
  game_video: { gameId: number; kind: string };
  vault_stats: Record<string, never>;
  clear_vault: Record<string, never>;
  repair_game_files: { force: boolean };
  clear_recovery_state: Record<string, never>;
  client_health: Record<string, never>;
  install_patch: { gameId: number };
  uninstall_patch: { gameId: number };
  prepare_and_play: { gameId: number };
  playtime_flush: Record<string, never>;
  restart_launcher: Record<string, never>;
  check_for_update: { silent?: boolean | null };
  install_update: Record<string, never>;
  "plugin:window|minimize": Record<string, never>;
  "plugin:window|toggle_maximize": Record<string, never>;
  "plugin:window|internal_toggle_maximize": Record<string, never>;
  "plugin:window|maximize": Record<string, never>;
  "plugin:window|unmaximize": Record<string, never>;
  "plugin:window|is_maximized": Record<string, never>;
  "plugin:window|close": Record<string, never>;
  "plugin:window|set_size": { width: number; height: number };
  "plugin:window|center": Record<string, never>;
  "plugin:window|start_dragging": Record<string, never>;
  "plugin:webview|set_webview_zoom": { value: number };
  "plugin:app|version": Record<string, never>;
  "plugin:event|listen": { event: string };
  "plugin:event|unlisten": { event: string };
  "plugin:dialog|message": { message: string; kind: string };
  "plugin:dialog|open": { directory: boolean; multiple?: boolean | null; title?: string | null; filters?: unknown; defaultPath?: string | null };
  "plugin:notification|is_permission_granted": Record<string, never>;
  "plugin:notification|request_permission": Record<string, never>;
  "plugin:notification|notify": { title: string; body: string };
  "plugin:opener|open_url": { url: string };
  "plugin:opener|reveal_item_in_dir": { path: string };
  "plugin:clipboard|read_text": Record<string, never>;
  "plugin:clipboard|write_text": { text: string };
}
