// Rows of the order confirmation and what they allow.

export interface ConfirmRow {
  label: string
  value: string | number
  /** Empty when the row is sound. */
  error: string
}

export const ERROR_COLOR = 'var(--tableErrorColor)'
export const VALUE_COLOR = 'var(--tableBlueColor)'

export function hasRowError(rows: readonly ConfirmRow[]): boolean {
  return rows.some((row) => !!row.error)
}

export function valueColor(row: ConfirmRow): string {
  return row.error ? ERROR_COLOR : VALUE_COLOR
}

export interface ConfirmAsker {
  /** Shows the confirmation dialog; true when the user confirmed. */
  confirmRows(rows: ConfirmRow[], buttonName: string): Promise<boolean>
}

/**
 * Whether a submission confirmed by these rows may go out: the dialog is asked
 * when every order is to be confirmed or a row has an error, and a row with an
 * error never goes out, whatever the dialog answered.
 */
export async function confirmedToSend(
  rows: ConfirmRow[],
  buttonName: string,
  alwaysAsk: boolean,
  ui: ConfirmAsker,
): Promise<boolean> {
  const blocked = hasRowError(rows)
  if (!alwaysAsk && !blocked) return true
  return (await ui.confirmRows(rows, buttonName)) && !blocked
}
