import 'element-plus/theme-chalk/dark/css-vars.css'
import './screens/common/elementStyles'
import './style.css'
import './screens/common/theme.css'
import App from './App.vue'
import { bootApplication, isMainWindow } from './app/boot'
import { createAppRouter } from './router'
import { globalDirectives } from './screens/common/directives'

// Only the trading screens show the icons by name, so only the main window loads them.
const icons = isMainWindow() ? import('./screens/common/icons').then((m) => m.globalIcons) : Promise.resolve({})

void icons
  .then((components) =>
    bootApplication({
      root: App,
      router: createAppRouter(),
      components,
      directives: globalDirectives,
    }),
  )
  .catch((error) => console.error('[boot] the application failed to start:', error))
