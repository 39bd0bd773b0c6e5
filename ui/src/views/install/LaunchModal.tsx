export function LaunchModal() {
  return null;
}
