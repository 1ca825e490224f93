// The main window's own window operations (title bar buttons).
// A failing operation is logged: the frame stays usable without it.
import { errorText, invoke } from '../../core/bridge'

async function windowCall<T>(command: string, fallback: T): Promise<T> {
  try {
    return (await invoke<T>(`plugin:window|${command}`)) ?? fallback
  } catch (error) {
    console.warn(`[window] ${command} failed:`, errorText(error))
    return fallback
  }
}

export const minimise = () => windowCall('minimize', null)
export const maximise = () => windowCall('maximize', null)
export const unmaximise = () => windowCall('unmaximize', null)
export const isMaximised = () => windowCall<boolean>('is_maximized', false)
