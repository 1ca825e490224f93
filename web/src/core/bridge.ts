// The page's one way to the native side. Screens and stores use these typed
// wrappers; nothing else reads `window.__mabrint__` (see docs/bridge.md).

export interface BridgeEvent<T = unknown> {
  event: string
  payload: T
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void

export type UnlistenFn = () => void

export type InvokeArgs = Record<string, unknown>

/** The global that the native side injects at document start. */
export interface NativeBridge {
  readonly label: string
  invoke(cmd: string, args?: InvokeArgs): Promise<unknown>
  listen(event: string, handler: (event: BridgeEvent) => void): number
  unlisten(event: string, id: number): void
  emit(event: string, payload?: unknown): Promise<unknown>
  emitTo(label: string, event: string, payload?: unknown): Promise<unknown>
}

declare global {
  interface Window {
    __mabrint__?: NativeBridge
  }
  // The same object as `window.__mabrint__`, seen through `globalThis`.
  var __mabrint__: NativeBridge | undefined
}

export const BRIDGE_UNAVAILABLE = 'native bridge unavailable'

function native(): NativeBridge {
  const bridge = globalThis.__mabrint__
  if (!bridge) throw new Error(BRIDGE_UNAVAILABLE)
  return bridge
}

// Failures reach callers as one text, whatever the native side or the
// script engine rejected with.
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return reason.message
  try {
    const json = JSON.stringify(reason)
    if (json !== undefined) return json
  } catch {
    // cyclic or otherwise unserialisable: fall through
  }
  return String(reason)
}

async function call<T>(run: (bridge: NativeBridge) => Promise<unknown>): Promise<T> {
  try {
    return (await run(native())) as T
  } catch (reason) {
    throw errorText(reason)
  }
}

/** Calls a native command; rejects with the command's error text. */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return call<T>((bridge) => bridge.invoke(cmd, args))
}

/**
 * Adds a handler for an event from any window; resolves with the function
 * that removes it again. Calling that function twice is harmless.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let id: number
  try {
    id = native().listen(event, handler as EventHandler)
  } catch (reason) {
    throw errorText(reason)
  }
  let active = true
  return () => {
    if (!active) return
    active = false
    unlisten(event, id)
  }
}

/** Removes a handler by the id that the native global gave it. */
export function unlisten(event: string, id: number): void {
  globalThis.__mabrint__?.unlisten(event, id)
}

/** Sends an event to every window, this one included. */
export async function emit(event: string, payload: unknown = null): Promise<void> {
  await call<unknown>((bridge) => bridge.emit(event, payload))
}

/** Sends an event to the listeners of one window. */
export async function emitTo(label: string, event: string, payload: unknown = null): Promise<void> {
  await call<unknown>((bridge) => bridge.emitTo(label, event, payload))
}

/** The label of the window this page runs in ("main", "login", …). */
export function windowLabel(): string {
  return native().label
}
