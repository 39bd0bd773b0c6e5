import { app } from "../../layout/app-state";
import { useStoreKeys } from "../../lib/store";
import { LaunchModalCard } from "./progress";

export function LaunchModal() {
  const { activity, progress } = useStoreKeys(app, "activity", "progress");
  if (!activity?.visible) return null;
  // a new record gets a new display, without the previous one's marks
  return <LaunchModalCard key={activity.id} activity={activity} progress={progress} />;
}
