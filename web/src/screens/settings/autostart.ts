// Start at log-on through the framework's autostart plug-in. Every failure
// reads as false, so the settings screen never has to handle one.
import { errorText, invoke } from '../../core/bridge'

async function answer(command: 'enable' | 'disable' | 'is_enabled'): Promise<unknown> {
  try {
    return await invoke<unknown>(`plugin:autostart|${command}`)
  } catch (error) {
    console.error(`[autostart] ${command} failed:`, errorText(error))
    return false
  }
}

/** Whether the program starts at log-on. */
export async function isAutostartEnabled(): Promise<boolean> {
  return (await answer('is_enabled')) === true
}

/** Switches start at log-on on; false when it failed. */
export async function enableAutostart(): Promise<boolean> {
  return (await answer('enable')) !== false
}

/** Switches start at log-on off; false when it failed. */
export async function disableAutostart(): Promise<boolean> {
  return (await answer('disable')) !== false
}
