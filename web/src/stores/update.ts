// Store "update" of the main window: the update found after login.
import { defineStore } from 'pinia'
import { APP_VERSION } from '../core/buildSettings'
import { compareDotted } from '../trading/version'

export const useUpdateStore = defineStore('update', {
  state: () => ({
    updateInfo: null as Record<string, unknown> | null,
    hasUpdate: false,
    isForceUpdate: false,
  }),
  actions: {
    saveUpdateInfo(manifest: unknown) {
      this.updateInfo = JSON.parse(JSON.stringify(manifest ?? null)) as Record<string, unknown> | null
      this.hasUpdate = true
      try {
        this.isForceUpdate = compareDotted(APP_VERSION, this.updateInfo?.minimumVersion) < 0
      } catch {
        // no minimum version: the flag stays as it was
      }
    },
  },
})
