import { useStore } from "../lib/store";
import { page } from "../state";
import { UpdateNotice } from "./UpdateNotice";

// The update banner and the mandatory overlay, on while the user is signed in.
export function UpdateNoticeSlot() {
  const signedIn = useStore(page, (s) => s.signedIn);
  return <UpdateNotice enabled={signedIn} />;
}
