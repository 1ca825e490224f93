// The frame's side menu and tabs, derived from the route table: the routes
// that carry a title are menus, their titled children the screens.
import type { RouteRecordRaw } from 'vue-router'

export interface MenuScreen {
  name: string
  title: string
  path: string
  /** Menu path + "/" + screen path. */
  fullPath: string
}

export interface MenuItem {
  name: string
  title: string
  icon: string
  path: string
  children: MenuScreen[]
}

interface RouteMeta {
  title?: unknown
  icon?: unknown
}

function metaOf(route: RouteRecordRaw): RouteMeta | null {
  const meta = route.meta as RouteMeta | undefined
  return meta && typeof meta.title === 'string' ? meta : null
}

export function buildMenus(routes: readonly RouteRecordRaw[]): MenuItem[] {
  const menus: MenuItem[] = []
  for (const route of routes) {
    const meta = metaOf(route)
    if (!meta) continue
    const children = (route.children ?? []).flatMap((child): MenuScreen[] => {
      const childMeta = metaOf(child)
      if (!childMeta) return []
      return [
        {
          name: String(child.name ?? ''),
          title: String(childMeta.title),
          path: child.path,
          fullPath: `${route.path}/${child.path}`,
        },
      ]
    })
    menus.push({
      name: String(route.name ?? ''),
      title: String(meta.title),
      icon: typeof meta.icon === 'string' ? meta.icon : '',
      path: route.path,
      children,
    })
  }
  return menus
}

/** Whether the current path lies under the menu's path. */
export function isUnder(path: string, menuPath: string): boolean {
  return path === menuPath || path.startsWith(`${menuPath}/`)
}

export function menuOfPath(menus: readonly MenuItem[], path: string): MenuItem | undefined {
  return menus.find((menu) => isUnder(path, menu.path))
}

/** The selected tab: the screen of the current route, else the route's own name. */
export function selectedTab(views: readonly MenuScreen[], routeName: string, path: string): string {
  return views.find((view) => view.name === routeName || view.fullPath === path)?.name ?? routeName
}
