const PERSIAN_DIGITS = "۰۱۲۳۴۵۶۷۸۹";

export function persianDigits(text: string | number): string {
  return String(text).replace(/[0-9]/g, (d) => PERSIAN_DIGITS[Number(d)]);
}

const numberFormat = new Intl.NumberFormat("fa-IR");
export function formatNumber(n: number): string {
  return numberFormat.format(n);
}
