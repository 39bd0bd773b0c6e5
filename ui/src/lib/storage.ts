const LEGACY_KEYS = new Set(["gamePaths", "saved_password", "token"]);

// Values of earlier versions that must not linger (paths and secrets).
export function removeLegacyKeys(storage: Storage = localStorage): void {
  for (let i = storage.length - 1; i >= 0; i--) {
    const key = storage.key(i);
    if (key !== null && (key.startsWith("game_path_") || LEGACY_KEYS.has(key))) storage.removeItem(key);
  }
}

export function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    /* storage full or refused: the setting is simply not kept */
  }
}
