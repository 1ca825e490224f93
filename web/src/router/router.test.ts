import { describe, expect, it } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from './index'

// Navigating loads each screen with the component kit; the first load is slow.
describe('route table', { timeout: 30_000 }, () => {
  it.each([
    ['/', '/login', 'Login'],
    ['/login', '/login', 'Login'],
    ['/login-setting', '/login-setting', 'LoginSetting'],
    ['/update', '/update', 'Update'],
    ['/trade', '/trade/regular-transaction', 'RegularTransaction'],
    ['/trade/reverse-repo', '/trade/reverse-repo', 'ReverseRepo'],
    ['/algorithm', '/algorithm/algoTrade', 'AlgoTrade'],
    ['/algorithm/algoenhance', '/algorithm/algoenhance', 'AlgoEnhance'],
    ['/account', '/account/dovtransfer', 'Dovtransfer'],
    ['/account/storequery', '/account/storequery', 'Storequery'],
    ['/account/entrustedquery', '/account/entrustedquery', 'Entrustedquery'],
    ['/account/dealquery', '/account/dealquery', 'Dealquery'],
    ['/setting', '/setting/system', 'System'],
    ['/setting/settingAccount', '/setting/settingAccount', 'SettingAccount'],
  ])('shows %s as %s', async (path, fullPath, name) => {
    const router = createAppRouter(createMemoryHistory())
    await router.push(path)
    expect([router.currentRoute.value.fullPath, router.currentRoute.value.name]).toEqual([fullPath, name])
  })
})
