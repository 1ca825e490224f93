// Polls a probe until it returns a truthy value or the deadline passes.
// Tests wait for conditions through this, never for a fixed time.
export async function waitFor(probe, { timeout = 20_000, interval = 100, what = 'a condition' } = {}) {
  const deadline = Date.now() + timeout
  let lastError
  for (;;) {
    try {
      const value = await probe()
      if (value) return value
      lastError = undefined
    } catch (error) {
      lastError = error
    }
    if (Date.now() >= deadline) {
      const cause = lastError ? `: ${lastError.message ?? lastError}` : ''
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${cause}`)
    }
    await new Promise((resolve) => setTimeout(resolve, interval))
  }
}
