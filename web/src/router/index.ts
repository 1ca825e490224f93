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
  // The landing route after a login. The full trading layout comes later;
  // until then the main window shows who is logged in where.
  {
    path: '/trade',
    name: 'Trade',
    component: () => import('../screens/main/MainScreen.vue'),
    redirect: '/trade/regular-transaction',
    meta: { title: '交易', icon: 'ArrowSyncCircle20Filled' },
    children: [
      {
        path: 'regular-transaction',
        name: 'RegularTransaction',
        component: () => import('../screens/main/SessionSummary.vue'),
        meta: { title: '普通交易', keepAlive: true },
      },
    ],
  },
]

export function createAppRouter(history: RouterHistory = createWebHashHistory()) {
  return createRouter({ history, routes })
}
