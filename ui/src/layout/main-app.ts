// The signed-in part of the page as one script, fetched at start beside the first screen.
import { loadReleaseInfo } from "../views/home/dashboard";
import { loadAfterSignIn } from "./loads";

export { MainApp } from "./MainApp";

// The loads of a fresh sign-in, named here so that none depends on which module ran first.
export function startAfterSignIn(): void {
  void loadAfterSignIn();
  void loadReleaseInfo();
}
