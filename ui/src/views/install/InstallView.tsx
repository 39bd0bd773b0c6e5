import { IconDownload } from "../../layout/icons";
import { SectionHeader } from "../../layout/pieces";

export function InstallView() {
  return <SectionHeader icon={IconDownload} eyebrow="فارسی‌ساز" title="نصب فارسی ساز" />;
}
