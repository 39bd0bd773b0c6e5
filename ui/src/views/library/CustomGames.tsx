// The picker and the custom-game modal of the library.
export function CustomGameOverlays() {
  return null;
}
