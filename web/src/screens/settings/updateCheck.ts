// The manual update check of the settings screen. One manager serves every
// instance of the screen in this window, so a package it downloaded is not
// forgotten when the screen is rebuilt after an account switch.
import { UpdateManager } from '../update/updateManager'
import { CHECK_FAILED, UP_TO_DATE } from './systemSettings'

let shared: UpdateManager | null = null

export function settingsUpdateManager(): UpdateManager {
  shared ??= new UpdateManager()
  return shared
}

export interface CheckOutcome {
  /** The manifest to keep in the update store, when an update was found. */
  manifest?: unknown
  toast?: { kind: 'success' | 'error'; text: string }
}

/** Runs one check and tells what the screen shows for it. */
export async function runUpdateCheck(manager: Pick<UpdateManager, 'checkForUpdate'>): Promise<CheckOutcome> {
  try {
    const answer = await manager.checkForUpdate()
    if (answer.available && answer.rawJson) return { manifest: answer.rawJson }
    return { toast: { kind: 'success', text: UP_TO_DATE } }
  } catch (error) {
    console.error('[settings] update check failed:', error)
    return { toast: { kind: 'error', text: CHECK_FAILED } }
  }
}
