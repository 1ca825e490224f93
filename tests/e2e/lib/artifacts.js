import { mkdir } from 'node:fs/promises'
import { fileURLToPath } from 'node:url'
import { join } from 'node:path'

export const artifactsDir = fileURLToPath(new URL('../artifacts/', import.meta.url))

// Saves a screenshot of the current window; a failure to take one (a hidden
// window has no pixels) is reported, not thrown, so it never hides the
// failure that asked for it.
export async function screenshot(browser, name) {
  const file = join(artifactsDir, `${name.replace(/[^\w.-]+/g, '_')}.png`)
  try {
    // The driver waits in vain for pixels of a hidden window.
    const visibility = await browser.execute(() => document.visibilityState)
    if (visibility !== 'visible') return null
    await mkdir(artifactsDir, { recursive: true })
    await browser.saveScreenshot(file)
    return file
  } catch (error) {
    console.error(`screenshot ${name} failed: ${error.message ?? error}`)
    return null
  }
}
