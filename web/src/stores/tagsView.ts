// Store "tagsView": the screens of the current menu, shown as the frame's tabs.
import { defineStore } from 'pinia'
import type { MenuItem, MenuScreen } from './menus'

export const useTagsViewStore = defineStore('tagsView', {
  state: () => ({ views: [] as MenuScreen[] }),
  actions: {
    /** The tabs of one menu; none for a route without screens. */
    initViews(menu: Pick<MenuItem, 'children'> | null | undefined) {
      this.views = (menu?.children ?? []).map((screen) => ({ ...screen }))
    },
  },
})
