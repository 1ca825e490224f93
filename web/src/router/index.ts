import { createRouter, createWebHashHistory, type RouteRecordRaw, type RouterHistory } from 'vue-router'

// Each configured window loads index.html with its route after "#"; the
// "main" window starts on "/" and so shows the (inactive) login route.
const MainLayout = () => import('../screens/main/MainLayout.vue')

function screen(path: string, name: string, title: string, component: RouteRecordRaw['component']): RouteRecordRaw {
  return { path, name, component, meta: { title, keepAlive: true } } as RouteRecordRaw
}

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/login' },
  { path: '/login', name: 'Login', component: () => import('../screens/login/LoginScreen.vue') },
  {
    path: '/login-setting',
    name: 'LoginSetting',
    component: () => import('../screens/login-setting/LoginSettingScreen.vue'),
  },
  { path: '/update', name: 'Update', component: () => import('../screens/update/UpdateScreen.vue') },
  {
    path: '/trade',
    name: 'Trade',
    component: MainLayout,
    redirect: '/trade/regular-transaction',
    meta: { title: '交易', icon: 'ArrowSyncCircle20Filled' },
    children: [
      screen('regular-transaction', 'RegularTransaction', '普通交易', () => import('../screens/regular/RegularTransaction.vue')),
      screen('reverse-repo', 'ReverseRepo', '通用回购逆回购', () => import('../screens/repo/ReverseRepoScreen.vue')),
    ],
  },
  {
    path: '/algorithm',
    name: 'Algorithm',
    component: MainLayout,
    redirect: '/algorithm/algoTrade',
    meta: { title: '算法', icon: 'AnalyticsSharp' },
    children: [
      screen('algoTrade', 'AlgoTrade', '算法交易', () => import('../screens/algo/AlgoTradeScreen.vue')),
      screen('algoenhance', 'AlgoEnhance', '算法增强[T0]', () => import('../screens/algo-enhance/AlgoEnhanceScreen.vue')),
    ],
  },
  {
    path: '/account',
    name: 'Account',
    component: MainLayout,
    redirect: '/account/dovtransfer',
    meta: { title: '账户', icon: 'Person16Filled' },
    children: [
      screen('dovtransfer', 'Dovtransfer', 'Dovrem与主柜划拨', () => import('../screens/transfer/DovTransfer.vue')),
      screen('storequery', 'Storequery', '持仓查询', () => import('../screens/queries/PositionQuery.vue')),
      screen('entrustedquery', 'Entrustedquery', '委托查询', () => import('../screens/queries/EntrustQuery.vue')),
      screen('dealquery', 'Dealquery', '成交查询', () => import('../screens/queries/DealQuery.vue')),
    ],
  },
  {
    path: '/setting',
    name: 'Setting',
    component: MainLayout,
    redirect: '/setting/system',
    meta: { title: '设置', icon: 'Settings16Filled' },
    children: [
      screen('system', 'System', '系统设置', () => import('../screens/settings/SystemSettings.vue')),
      screen('settingAccount', 'SettingAccount', '账户设置', () => import('../screens/settings/AccountSettings.vue')),
    ],
  },
]

export function createAppRouter(history: RouterHistory = createWebHashHistory()) {
  return createRouter({ history, routes })
}
