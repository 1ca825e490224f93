import { createRouter, createWebHashHistory, type RouteRecordRaw, type RouterHistory } from 'vue-router'

// Each configured window loads index.html with its route after "#"; the
// "main" window starts on "/" and so shows the (inactive) login route.
export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/login' },
  { path: '/login', name: 'Login', component: () => import('../screens/login/LoginScreen.vue') },
  {
    path: '/login-setting',
    name: 'LoginSetting',
    component: () => import('../screens/login-setting/LoginSettingScreen.vue'),
  },
  { path: '/update', name: 'Update', component: () => import('../screens/update/UpdateScreen.vue') },
]

export function createAppRouter(history: RouterHistory = createWebHashHistory()) {
  return createRouter({ history, routes })
}
