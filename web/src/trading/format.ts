// Number texts shared by the trading widgets.

/**
 * Thousands separators on the integer part, the fraction as received
 * (1234567.5 → "1,234,567.5"). A value that is not a plain number comes back
 * as text; an empty one (but 0) as `empty`.
 */
export function formatThousands(value: unknown, empty = '--'): string {
  if (value === null || value === undefined || value === '') return empty
  if (typeof value === 'number' && !Number.isFinite(value)) return String(value)
  const text = String(value).trim()
  const match = /^([+-]?)(\d+)(\.\d*)?$/.exec(text)
  if (!match) return text
  return `${match[1]}${match[2]!.replace(/\B(?=(\d{3})+(?!\d))/g, ',')}${match[3] ?? ''}`
}

/** A number or numeric text as a finite number; anything else as null. */
export function toFiniteNumber(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value)
    return Number.isFinite(n) ? n : null
  }
  return null
}
