// Start at log-on through the framework's autostart plug-in. A failed query
// reads as false; a failed change answers why, for the user to read.
import { errorText, invoke } from '../../core/bridge'

/** Whether the program starts at log-on. */
export async function isAutostartEnabled(): Promise<boolean> {
  try {
    return (await invoke<unknown>('plugin:autostart|is_enabled')) === true
  } catch (error) {
    console.error('[autostart] is_enabled failed:', errorText(error))
    return false
  }
}

/** Switches start at log-on on or off; null when done, else the reason it failed. */
export async function setAutostart(on: boolean): Promise<string | null> {
  const command = on ? 'enable' : 'disable'
  try {
    await invoke<unknown>(`plugin:autostart|${command}`)
    return null
  } catch (error) {
    const reason = errorText(error)
    console.error(`[autostart] ${command} failed:`, reason)
    return reason || '未知错误'
  }
}
