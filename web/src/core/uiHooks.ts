// What the core asks of the screens of the "main" window. The root component
// and the main layout fill these in; until then they do nothing.
export interface UiHooks {
  /** Replaces the route (navigation failures are the caller's to ignore). */
  replaceRoute(path: string): Promise<void>
  currentRoute(): string
  /** Closes every open in-page dialog of the main window. */
  closeDialogs(): void
  /** An in-page error dialog with one button that emits "reset-login". */
  showResetDialog(title: string, text: string, buttonText: string): void
  /** A short success message. */
  showSuccess(text: string): void
  /** An error message. */
  showError(text: string): void
}

const noop: UiHooks = {
  replaceRoute: async () => {},
  currentRoute: () => '',
  closeDialogs: () => {},
  showResetDialog: () => {},
  showSuccess: () => {},
  showError: () => {},
}

export const uiHooks: UiHooks = { ...noop }

export function setUiHooks(hooks: Partial<UiHooks>): void {
  Object.assign(uiHooks, hooks)
}

export function resetUiHooks(): void {
  Object.assign(uiHooks, noop)
}
