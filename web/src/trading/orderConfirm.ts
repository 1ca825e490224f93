// Rows of the order confirmation and what they allow.

export interface ConfirmRow {
  label: string
  value: unknown
  error?: string | null
}

export const ERROR_COLOR = 'var(--tableErrorColor)'
export const VALUE_COLOR = 'var(--tableBlueColor)'

export function hasRowError(rows: readonly ConfirmRow[]): boolean {
  return rows.some((row) => !!row.error)
}

export function valueColor(row: ConfirmRow): string {
  return row.error ? ERROR_COLOR : VALUE_COLOR
}
