import { createPinia, setActivePinia } from 'pinia'
import { describe, expect, it } from 'vitest'
import { routes } from '../../src/router'
import { buildMenus, menuOfPath, selectedTab } from '../../src/stores/menus'
import { useTagsViewStore } from '../../src/stores/tagsView'

describe('menus from the route table', () => {
  const menus = buildMenus(routes)

  it('are the four titled groups in table order, with their titled screens', () => {
    expect(menus.map((m) => [m.name, m.title, m.icon, m.path])).toEqual([
      ['Trade', '交易', 'ArrowSyncCircle20Filled', '/trade'],
      ['Algorithm', '算法', 'AnalyticsSharp', '/algorithm'],
      ['Account', '账户', 'Person16Filled', '/account'],
      ['Setting', '设置', 'Settings16Filled', '/setting'],
    ])
    expect(menus.map((m) => m.children.map((c) => `${c.name} ${c.title} ${c.fullPath}`))).toEqual([
      ['RegularTransaction 普通交易 /trade/regular-transaction', 'ReverseRepo 通用回购逆回购 /trade/reverse-repo'],
      ['AlgoTrade 算法交易 /algorithm/algoTrade', 'AlgoEnhance 算法增强[T0] /algorithm/algoenhance'],
      [
        'Dovtransfer Dovrem与主柜划拨 /account/dovtransfer',
        'Storequery 持仓查询 /account/storequery',
        'Entrustedquery 委托查询 /account/entrustedquery',
        'Dealquery 成交查询 /account/dealquery',
      ],
      ['System 系统设置 /setting/system', 'SettingAccount 账户设置 /setting/settingAccount'],
    ])
  })

  it('mark every screen route keep-alive', () => {
    const screens = routes.flatMap((r) => (r.meta?.title ? (r.children ?? []) : []))
    expect(screens).toHaveLength(10)
    expect(screens.every((s) => s.meta?.keepAlive === true)).toBe(true)
  })

  it('leave out routes and children without a title', () => {
    const built = buildMenus([
      { path: '/x', name: 'X', component: {}, meta: { title: 'X' }, children: [{ path: 'a', name: 'A', component: {} }] },
      { path: '/y', name: 'Y', component: {} },
    ])
    expect(built).toEqual([{ name: 'X', title: 'X', icon: '', path: '/x', children: [] }])
  })

  it('find the menu of a path by its prefix', () => {
    expect(menuOfPath(menus, '/setting/settingAccount')?.name).toBe('Setting')
    expect(menuOfPath(menus, '/account/dealquery')?.name).toBe('Account')
    expect(menuOfPath(menus, '/trade')?.name).toBe('Trade')
    expect(menuOfPath(menus, '/login')).toBeUndefined()
    expect(menuOfPath(menus, '/trades/x')).toBeUndefined()
  })

  it('select the tab of the current route, else the route name', () => {
    const views = menus[2]!.children
    expect(selectedTab(views, 'Storequery', '/account/storequery')).toBe('Storequery')
    expect(selectedTab(views, 'Login', '/login')).toBe('Login')
  })

  it('fill the tab store from a menu, and empty it for none', () => {
    setActivePinia(createPinia())
    const tags = useTagsViewStore()
    tags.initViews(menus[1])
    expect(tags.views.map((v) => v.fullPath)).toEqual(['/algorithm/algoTrade', '/algorithm/algoenhance'])
    tags.initViews({ children: [] })
    expect(tags.views).toEqual([])
    tags.initViews(undefined)
    expect(tags.views).toEqual([])
  })
})
