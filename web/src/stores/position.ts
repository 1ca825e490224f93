// Store "position": positions of every cluster, filled by PUSH_POSITION.
import { defineStore } from 'pinia'
import { linkClient } from '../core/linkClient'
import { pageBus } from '../core/pageBus'
import { CommandCode } from '../core/protocol'

export type Position = Record<string, unknown> & { code?: string; name?: string; market?: number; sellable?: number }

/** In-page notice after new positions arrived; the sell form refreshes its sellable quantity. */
export const POSITIONS_UPDATED = 'positions-updated'

function matches(position: Position, key: string): boolean {
  if (!key) return true
  return String(position.code ?? '').includes(key) || String(position.name ?? '').includes(key)
}

export const usePositionStore = defineStore('position', {
  state: () => ({
    positions: [] as Position[],
    displayData: [] as Position[],
    searchKey: '',
    pushSubscribed: false,
  }),
  actions: {
    async flushPositions() {
      try {
        await linkClient.requestAll(CommandCode.GET_POSITION, { code: '', market: '' })
      } catch {
        // nothing connected
      }
    },
    listenerPositionUpdate() {
      if (this.pushSubscribed) return
      this.pushSubscribed = true
      linkClient.on(CommandCode.PUSH_POSITION, 'storeList', (value) => {
        this.positions = Array.isArray(value) ? (value as Position[]) : []
        this.filter()
        pageBus.emit(POSITIONS_UPDATED, this.positions)
      })
    },
    destroyPushListener() {
      linkClient.off(CommandCode.PUSH_POSITION, 'storeList')
    },
    updateDisplayData(key: string) {
      this.searchKey = key
      this.filter()
    },
    filter() {
      this.displayData = this.positions.filter((p) => matches(p, this.searchKey)).map((p) => ({ ...p }))
    },
    getSellablePositions(code: string, market: number): number {
      const found = this.positions.find((p) => p.code === code && p.market === market)
      return Number(found?.sellable) || 0
    },
    resetPushState() {
      this.pushSubscribed = false
      this.searchKey = ''
      this.displayData = []
    },
  },
})
