import { useStoreKeys } from "../../lib/store";
import { LaunchModalCard } from "./progress";
import { useStores } from "../../stores";

export function LaunchModal() {
  const stores = useStores();
  const { activity, progress } = useStoreKeys(stores.app, "activity", "progress");
  if (!activity?.visible) return null;
  // a new record gets a new display, without the previous one's marks
  return <LaunchModalCard key={activity.id} activity={activity} progress={progress} />;
}
