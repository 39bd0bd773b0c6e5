import { useStore } from "../lib/store";
import { UpdateNotice } from "./UpdateNotice";
import { useStores } from "../stores";

// The update banner and the mandatory overlay, on while the user is signed in.
export function UpdateNoticeSlot() {
  const stores = useStores();
  const signedIn = useStore(stores.page, (s) => s.signedIn);
  return <UpdateNotice enabled={signedIn} />;
}
