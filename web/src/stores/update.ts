// Store "update" of the main window: the update found after login.
import { defineStore } from 'pinia'
import { APP_VERSION } from '../core/buildSettings'
import { isForcedUpdate } from '../trading/version'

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
      // The same rule as the login and update windows: any doubt means not forced.
      this.isForceUpdate = isForcedUpdate(this.updateInfo, APP_VERSION)
    },
  },
})
