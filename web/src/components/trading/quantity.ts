// Text rules of the quantity input.

/**
 * The quantity a typed text stands for: commas and surrounding space are
 * ignored; empty text is no value (null), digits alone are the number, any
 * other text is NaN and is refused by the input.
 */
export function parseQuantity(text: string): number | null {
  const cleaned = String(text ?? '').replace(/,/g, '').trim()
  if (cleaned === '') return null
  return /^\d+$/.test(cleaned) ? Number(cleaned) : NaN
}

/** The value as shown: en-US grouping, `precision` decimals when given. */
export function formatQuantity(value: number | null | undefined, precision?: number): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return ''
  const digits = precision === undefined ? undefined : Math.max(0, Math.min(20, Math.trunc(precision)))
  return value.toLocaleString('en-US', {
    minimumFractionDigits: digits ?? 0,
    maximumFractionDigits: digits ?? 20,
  })
}

/** Brought into [min, max] and rounded to `precision` decimals (0 when not given). */
export function boundQuantity(value: number, min: number, max: number, precision?: number): number {
  const factor = 10 ** Math.max(0, Math.trunc(precision ?? 0))
  const rounded = Math.round(value * factor) / factor
  return Math.min(max, Math.max(min, rounded))
}
