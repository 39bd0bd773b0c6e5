import { ComponentChildren, JSX } from "preact";
import type { Icon } from "../icons";
import { MixedText } from "./MixedText";

const PERSIAN = /[\u0600-\u06FF]/;

// A game title is "Persian name, Latin name" in either order and with either comma.
export function splitTitle(title: unknown): { fa: string; en: string | null } {
  const text = String(title ?? "").trim();
  if (!text) return { fa: "", en: null };
  if (!/[,\u060C]/.test(text)) return { fa: text, en: null };
  const pieces = text
    .split(/[,\u060C]/)
    .map((p) => p.trim())
    .filter(Boolean);
  if (pieces.length < 2) return { fa: text, en: null };
  const a = pieces[0];
  const b = pieces.slice(1).join(", ");
  const aFa = PERSIAN.test(a);
  const bFa = PERSIAN.test(b);
  if (aFa && !bFa) return { fa: a, en: b };
  if (!aFa && bFa) return { fa: b, en: a };
  return { fa: text, en: null };
}

// Toasts, tooltips and dialogs name a game by its Persian part alone.
export const persianTitle = (title: unknown) => splitTitle(title).fa;

interface GameTitleProps {
  title: unknown;
  as?: keyof JSX.IntrinsicElements;
  className?: string;
  enClassName?: string;
  size?: "xs" | "sm" | "md";
  style?: JSX.CSSProperties;
  enStyle?: JSX.CSSProperties;
}

export function GameTitle({ title, as = "span", className, enClassName, size = "sm", style, enStyle }: GameTitleProps) {
  const { fa, en } = splitTitle(title);
  const Tag = as as any;
  return (
    <>
      <Tag class={["game-title-fa", className].filter(Boolean).join(" ")} title={fa} style={style}>
        <MixedText text={fa} />
      </Tag>
      {en !== null && (
        <span class={["game-title-en", `game-title-en--${size}`, enClassName].filter(Boolean).join(" ")} style={enStyle}>
          {en}
        </span>
      )}
    </>
  );
}

export interface Stat {
  icon?: Icon;
  label: string;
  tone?: "accent";
}

export function SectionHeader(props: {
  icon?: Icon;
  eyebrow?: string;
  title: string;
  subtitle?: string;
  stats?: Stat[];
  children?: ComponentChildren;
}) {
  const { icon: I, eyebrow, title, subtitle, stats = [], children } = props;
  return (
    <header class="sec-head">
      {I && (
        <span class="sec-head-ic">
          <I size={22} />
        </span>
      )}
      <div class="sec-head-text">
        {eyebrow && <span class="sec-head-eyebrow">{eyebrow}</span>}
        <h2>{title}</h2>
        {subtitle && <p class="sec-head-sub">{subtitle}</p>}
      </div>
      {stats.length > 0 && (
        <ul class="sec-head-stats">
          {stats.map((s) => (
            <li key={s.label} class={s.tone === "accent" ? "accent" : undefined}>
              {s.icon && <s.icon size={13} />}
              <span>{s.label}</span>
            </li>
          ))}
        </ul>
      )}
      {children !== undefined && <div class="sec-head-actions">{children}</div>}
    </header>
  );
}

export function PanelHeader(props: { icon?: Icon; title: string; hint?: string; aside?: ComponentChildren }) {
  const { icon: I, title, hint, aside } = props;
  return (
    <div class="panel-head">
      {I && (
        <span class="panel-head-ic">
          <I size={17} />
        </span>
      )}
      <div class="panel-head-text">
        <h3>{title}</h3>
        {hint && <p>{hint}</p>}
      </div>
      {aside !== undefined && <div class="panel-head-aside">{aside}</div>}
    </div>
  );
}
