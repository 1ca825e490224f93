// The update window's own forced-update check at start.
import { errorText } from '../../core/bridge'
import { setEnabledWindow, showWindow } from '../../core/native'
import type { UpdateManager } from './updateManager'
import { isForcedUpdate } from '../../trading/version'

export interface ForcedUpdate {
  version: string
  notes: string[]
}

/** The window's change list: the notes split at every comma, empty items kept. */
export function noteItems(notes: unknown): string[] {
  return typeof notes === 'string' && notes !== '' ? notes.split(',') : []
}

/**
 * Checks for an update; a forced one disables the login window and shows this
 * one. Null when there is none to force (no update, an optional one, an error).
 */
export async function checkForcedUpdate(manager: UpdateManager): Promise<ForcedUpdate | null> {
  let answer
  try {
    answer = await manager.checkForUpdate()
  } catch (error) {
    console.warn('[update] check failed:', errorText(error))
    return null
  }
  if (!answer.available || !isForcedUpdate(answer.rawJson)) return null
  const manifest = answer.rawJson as { version?: unknown; notes?: unknown }
  await setEnabledWindow('login', false).catch((e) => console.error('[update] disable login failed:', errorText(e)))
  await showWindow('update').catch((e) => console.error('[update] show failed:', errorText(e)))
  return { version: String(manifest.version ?? ''), notes: noteItems(manifest.notes) }
}
