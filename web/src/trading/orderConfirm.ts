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

export interface ConfirmAsker<Row extends ConfirmRow = ConfirmRow> {
  /** Shows the confirmation dialog; true when the user confirmed. */
  confirmRows(rows: Row[], buttonName: string): Promise<boolean>
}

/**
 * Whether a submission confirmed by these rows may go out: the dialog is asked
 * when every order is to be confirmed or a row has an error, and a row with an
 * error never goes out, whatever the dialog answered.
 */
export async function confirmedToSend<Row extends ConfirmRow>(
  rows: Row[],
  buttonName: string,
  alwaysAsk: boolean,
  ui: ConfirmAsker<Row>,
): Promise<boolean> {
  const blocked = hasRowError(rows)
  if (!alwaysAsk && !blocked) return true
  return (await ui.confirmRows(rows, buttonName)) && !blocked
}
