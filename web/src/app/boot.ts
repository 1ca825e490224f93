// Boot of the application in every window: the window's URL route picks the
// screen; the stores, the "db-changed" follower and, in the main window, the
// session's stores and idle watcher start before the root component mounts.
import { createPinia, type Pinia } from 'pinia'
import { createApp, type Component, type Directive } from 'vue'
import type { Router } from 'vue-router'
import { listenDbChanged } from '../stores/dbChanged'
import { useThemeStore } from '../stores/theme'
import { windowLabel } from '../core/bridge'
import { installDialogCloser } from '../core/dialogCloser'
import { storeResetPlugin } from '../core/storeReset'

export interface BootOptions {
  root: Component
  router: Router
  components?: Record<string, Component>
  directives?: Record<string, Directive>
  mountPoint?: string
}

export async function bootApplication(options: BootOptions): Promise<{ pinia: Pinia }> {
  const app = createApp(options.root)
  for (const [name, component] of Object.entries(options.components ?? {})) app.component(name, component)
  for (const [name, directive] of Object.entries(options.directives ?? {})) app.directive(name, directive)
  const pinia = createPinia()
  pinia.use(storeResetPlugin)
  app.use(options.router).use(pinia)
  installDialogCloser(app)
  // Only the main window runs the session; the others never load it (nor the
  // link and push code under it), which keeps their start-up small.
  if (isMainWindow()) {
    const { startWindowSession } = await import('./sessionStores')
    startWindowSession(typeof document !== 'undefined' ? document : null)
  }
  await listenDbChanged()
  useThemeStore(pinia).applyTheme('dark')
  app.mount(options.mountPoint ?? '#app')
  return { pinia }
}

export function isMainWindow(): boolean {
  try {
    return windowLabel() === 'main'
  } catch {
    return false
  }
}
