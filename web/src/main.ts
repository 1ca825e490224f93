import 'element-plus/theme-chalk/dark/css-vars.css'
import './screens/common/elementStyles'
import './style.css'
import './screens/common/theme.css'
import App from './App.vue'
import { bootApplication } from './app/boot'
import { createAppRouter } from './router'
import { globalDirectives } from './screens/common/directives'
import { globalIcons } from './screens/common/icons'

void bootApplication({
  root: App,
  router: createAppRouter(),
  components: globalIcons,
  directives: globalDirectives,
}).catch((error) => console.error('[boot] the application failed to start:', error))
