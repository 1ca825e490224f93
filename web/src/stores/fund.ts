// Store "fund": funds per cluster, filled by PUSH_ASSET.
import { defineStore } from 'pinia'
import { linkClient } from '../core/linkClient'
import { CommandCode } from '../core/protocol'

export interface FundItem {
  id: string
  label: string
  value: unknown
}

const FUND_ITEMS: [string, string][] = [
  ['totalAsset', '总资产'],
  ['totalMarketValue', '总市值'],
  ['buyingPower', '可用资金'],
  ['withdrawableAmount', '可取资金'],
]

export const useFundStore = defineStore('fund', {
  state: () => ({
    clusterFunds: {} as Record<string, Record<string, unknown>>,
    clusterFundLists: {} as Record<string, FundItem[]>,
    pushSubscribed: false,
    mainCabinetAvailableFunds: 0,
    mainCabinetWithdrawableAmount: 0,
  }),
  actions: {
    /** Asks every cluster for its funds; the figures arrive with PUSH_ASSET. */
    async flushFund() {
      try {
        await linkClient.requestAll(CommandCode.GET_ASSET, {})
      } catch {
        // nothing connected: nothing to show
      }
    },
    listenerFundUpdate() {
      if (this.pushSubscribed) return
      this.pushSubscribed = true
      linkClient.on(CommandCode.PUSH_ASSET, 'fund', (value) => {
        const map = (value ?? {}) as Record<string, Record<string, unknown>[]>
        for (const [cluster, list] of Object.entries(map)) {
          if (!Array.isArray(list) || list.length === 0) continue
          const funds = { ...(this.clusterFunds[cluster] ?? {}), ...list[0] }
          this.clusterFunds[cluster] = funds
          this.clusterFundLists[cluster] = FUND_ITEMS.map(([id, label]) => ({ id, label, value: funds[id] }))
        }
      })
    },
    ensureClusterFundKeys() {
      for (const cluster of linkClient.getConnectedClusters()) {
        if (!this.clusterFunds[cluster]) this.clusterFunds[cluster] = {}
      }
    },
    updateMainCabinetFunds(withdrawable = 0, available = 0) {
      this.mainCabinetWithdrawableAmount = withdrawable
      this.mainCabinetAvailableFunds = available
    },
    resetPushState() {
      this.pushSubscribed = false
      this.clusterFunds = {}
      this.clusterFundLists = {}
    },
  },
})
