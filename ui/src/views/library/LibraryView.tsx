import { IconGamepad } from "../../layout/icons";
import { SectionHeader } from "../../layout/pieces";

export function LibraryView() {
  return <SectionHeader icon={IconGamepad} eyebrow="کتابخانه" title="بازی های من" />;
}
