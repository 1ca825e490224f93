// Store "columns": each grid's saved column layout, kept under "columns".
import { defineStore } from 'pinia'
import { dbGet, dbSet } from '../core/native'

export const COLUMNS_SAVE_DELAY_MS = 500
export const COLUMNS_RELOAD_QUIET_MS = 100

let saveTimer: ReturnType<typeof setTimeout> | null = null
let quietTimer: ReturnType<typeof setTimeout> | null = null
// While another window's change is being applied, saving would only echo it back.
let reloading = false

export const useColumnsStore = defineStore('columns', {
  state: () => ({ allCols: {} as Record<string, unknown> }),
  actions: {
    setColumns(gridId: string, layout: unknown) {
      this.allCols[gridId] = layout
      if (reloading) return
      if (saveTimer !== null) clearTimeout(saveTimer)
      saveTimer = setTimeout(() => {
        saveTimer = null
        void this.saveNow()
      }, COLUMNS_SAVE_DELAY_MS)
    },
    getColumns(gridId: string): unknown {
      return this.allCols[gridId]
    },
    getAllColumns(): Record<string, unknown> {
      return this.allCols
    },
    loadColumns(map: Record<string, unknown>) {
      this.allCols = { ...this.allCols, ...map }
    },
    async saveNow() {
      if (saveTimer !== null) clearTimeout(saveTimer)
      saveTimer = null
      if (reloading) return
      await dbSet('columns', { ...this.allCols })
    },
    async load() {
      const stored = await dbGet('columns')
      this.loadColumns(stored && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {})
    },
    /** Takes another window's change: only grids whose layout differs are replaced. */
    applyExternal(map: Record<string, unknown>) {
      reloading = true
      if (quietTimer !== null) clearTimeout(quietTimer)
      try {
        for (const [gridId, layout] of Object.entries(map)) {
          if (JSON.stringify(this.allCols[gridId]) !== JSON.stringify(layout)) this.allCols[gridId] = layout
        }
      } finally {
        quietTimer = setTimeout(() => {
          quietTimer = null
          reloading = false
        }, COLUMNS_RELOAD_QUIET_MS)
      }
    },
  },
})
