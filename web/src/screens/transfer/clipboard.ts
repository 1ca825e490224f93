// Copying a figure to the clipboard. A failure is silent: the user sees no
// "copied" notice and can copy by hand.
export async function copyText(text: string): Promise<boolean> {
  try {
    if (typeof navigator === 'undefined' || !navigator.clipboard) return false
    await navigator.clipboard.writeText(text)
    return true
  } catch {
    return false
  }
}
