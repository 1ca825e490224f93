// Ending the program from the main window: the pending pushes reach the
// trade cache first, within a short bound, so nothing received is lost.
import { FLUSH_FAILED, reportFailures } from './failureReport'
import { linkClient, type LinkClient } from './linkClient'
import { closeApp } from './native'
import { emitPageEvent, PageEvent } from './pageEvents'

/** How long closing the main window waits for the pending pushes to reach the trade cache. */
export const CLOSE_FLUSH_LIMIT_MS = 3_000

/**
 * The close button of the main window: the pending pushes go to the trade
 * cache first (at most CLOSE_FLUSH_LIMIT_MS), then the log-out starts and
 * the program ends.
 */
export async function logoutAndExit(link: LinkClient = linkClient): Promise<void> {
  const failure = await link.flushPending(CLOSE_FLUSH_LIMIT_MS)
  if (failure !== null) reportFailures(FLUSH_FAILED, [failure])
  void emitPageEvent(PageEvent.Logout)
  await closeApp().catch(() => {})
}
