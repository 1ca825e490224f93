// Store "reverse-repo": the lending form of the reverse-repo screen, its
// selected product, quote, estimated cash lent and expected income.
import { defineStore } from 'pinia'
import { linkClient } from '../core/linkClient'
import { getBuyQuantity, getPreFreezeAmount, getQuoteSnapshot, subscribeQuotes } from '../trading/requests'
import type { SecurityInfo } from '../trading/securityLookup'
import { BusinessType, LIMIT_PRICE_TYPE, Market, Side } from '../trading/constants'
import { getReverseRepoList } from '../trading/repoRequests'
import {
  DEFAULT_REPO_DECIMALS,
  expectedIncome,
  incomeOfLast,
  lendingDays,
  REPO_UNIT_PRICE,
  repoDecimals,
} from '../trading/repoRules'
import { computeControlParam, defaultControlParam, emptyOrderForm } from '../trading/orderRules'
import { convertL1Snapshot, emptySnapshot, fallbackSnapshot, firstSnapshot } from '../trading/quoteSnapshot'
import { useFundStore } from './fund'

export interface ReverseRepoState {
  code: string
  name: string
  market: number | null
  /** Face value per unit, yuan; never changes. */
  price: number
  priceType: number
  /** Units of 100 yuan; null while the input is empty. */
  quantity: number | null
  money: number
  /** Lending days, from the product name. */
  day: number
  side: number
  /** Annualised yield in percent: the order's price. */
  income: number | null
  /** Interest-bearing days, from the product list. */
  bearingDay: number
  useable: string
  desirable: string
  expectedIncome: number | string
  businessType: number
}

export function emptyReverseRepoState(): ReverseRepoState {
  return {
    code: '',
    name: '',
    market: null,
    price: REPO_UNIT_PRICE,
    priceType: LIMIT_PRICE_TYPE,
    quantity: 0,
    money: 0,
    day: 0,
    side: Side.SELL,
    income: 0,
    bearingDay: 0,
    useable: '-',
    desirable: '-',
    expectedIncome: 0,
    businessType: BusinessType.REVERSE_REPO,
  }
}

// As in the order forms: generations come from one counter outside the
// state, so that no reset or selection reissues one an old answer carries.
let generationSource = 0
const nextGeneration = () => ++generationSource

function replyNumber(reply: unknown, key: string): number | null {
  if (!reply || typeof reply !== 'object') return null
  const value = (reply as Record<string, unknown>)[key]
  if (value === null || value === undefined || value === '') return null
  const n = Number(value)
  return Number.isFinite(n) ? n : null
}

export const useReverseRepoStore = defineStore('reverse-repo', {
  state: () => ({
    reverseRepoState: emptyReverseRepoState(),
    outFunds: 0,
    loading: false,
    reverseRepoSnapshot: emptySnapshot(),
    controlParam: defaultControlParam(),
    reverseRepoSelection: null as SecurityInfo | null,
    selectionGeneration: 0,
    decimals: DEFAULT_REPO_DECIMALS,
  }),
  actions: {
    /** Selects a product: fills the form, loads its quote, estimate and list figures, moves the subscription. */
    async setReverseRepoState(info: SecurityInfo) {
      const current = this.reverseRepoSelection
      if (current && current.code === info.code && current.market === info.market) return
      const generation = (this.selectionGeneration = nextGeneration())
      this.loading = true
      const state = this.reverseRepoState
      Object.assign(state, {
        code: info.code ?? '',
        name: info.name ?? '',
        market: Number(info.market),
        day: lendingDays(info.name),
        businessType: BusinessType.REVERSE_REPO,
        // The previous product's list figures must not stay with this one.
        bearingDay: 0,
        useable: '-',
        desirable: '-',
      })
      this.controlParam = computeControlParam(info, {
        ...emptyOrderForm(Side.SELL),
        market: Number(info.market),
        businessType: BusinessType.REVERSE_REPO,
        priceType: LIMIT_PRICE_TYPE,
      })
      state.quantity = this.controlParam.defQ
      this.decimals = repoDecimals(info.priceTick)
      const previous = this.reverseRepoSelection
      this.reverseRepoSelection = info
      if (previous) void subscribeQuotes(previous.market, [String(previous.code)], 2)

      const snapshot = firstSnapshot(await getQuoteSnapshot(info.market, [String(info.code)]))
      if (generation !== this.selectionGeneration) return
      this.reverseRepoSnapshot = snapshot ? convertL1Snapshot(snapshot) : fallbackSnapshot(info, false)
      state.income = incomeOfLast(this.reverseRepoSnapshot.last)

      void subscribeQuotes(info.market, [String(info.code)], 1)
      const estimate = this.getEstimatedFunds()
      try {
        const rows = await getReverseRepoList([{ code: String(info.code), market: info.market }])
        if (generation === this.selectionGeneration && rows.length === 1) {
          const row = rows[0]!
          state.bearingDay = Number(row.day) || 0
          state.useable = row.useable === undefined || row.useable === null ? '-' : String(row.useable)
          state.desirable = row.desirable === undefined || row.desirable === null ? '-' : String(row.desirable)
        }
      } catch {
        // the list figures stay empty; the selection still completes
      }
      await estimate
      if (generation !== this.selectionGeneration) return
      this.updateIncome()
      this.loading = false
    },

    /** Empties the form; answers still on their way are dropped. */
    resetReverseRepoState(clearCode: boolean) {
      this.selectionGeneration = nextGeneration()
      this.loading = false
      const code = clearCode ? '' : this.reverseRepoState.code
      this.reverseRepoState = { ...emptyReverseRepoState(), code, market: Market.SH_A }
      this.controlParam = defaultControlParam()
      this.outFunds = 0
      this.decimals = DEFAULT_REPO_DECIMALS
      this.reverseRepoSnapshot = emptySnapshot()
      const selection = this.reverseRepoSelection
      if (selection) void subscribeQuotes(selection.market, [String(selection.code)], 2)
      this.reverseRepoSelection = null
    },

    /** Copies the form keys of `partial`; a new quantity refreshes the estimated funds. */
    updateReverseRepoState(partial: Partial<ReverseRepoState>): Promise<void> {
      const state = this.reverseRepoState as unknown as Record<string, unknown>
      for (const [key, value] of Object.entries(partial)) {
        if (key in state) state[key] = value
      }
      return 'quantity' in partial ? this.getEstimatedFunds() : Promise.resolve()
    },

    /** The cash the loan would take; a failure keeps the last figure. */
    async getEstimatedFunds() {
      const { code, market, price, quantity } = this.reverseRepoState
      if (!price || !quantity) {
        this.outFunds = 0
        return
      }
      const generation = this.selectionGeneration
      try {
        const reply = await getPreFreezeAmount({ code, market, price: REPO_UNIT_PRICE, quantity })
        const amount = replyNumber(reply, 'preFreezeAmount')
        if (generation === this.selectionGeneration && amount !== null) this.outFunds = amount
      } catch {
        // shown nowhere: the estimate keeps its last value
      }
    },

    updateIncome() {
      const { income, bearingDay, quantity } = this.reverseRepoState
      this.reverseRepoState.expectedIncome = expectedIncome(income, bearingDay, quantity, this.decimals)
    },

    setSnapshot(snapshot: unknown) {
      this.reverseRepoSnapshot = convertL1Snapshot(snapshot)
    },

    /**
     * A fraction button: that share of the buying power in units, at most
     * `maxQ`. Rejects with the request's failure; the quantity then stays.
     */
    async reverseRepoFraction(percent: number) {
      const { code, market } = this.reverseRepoState
      if (!code) return
      const generation = this.selectionGeneration
      const reply = await getBuyQuantity({
        code,
        market,
        price: REPO_UNIT_PRICE,
        availableAmount: this.getClusterBuyingPower() ?? 0,
        priceType: LIMIT_PRICE_TYPE,
        percent,
      })
      const quantity = replyNumber(reply, 'quantity')
      if (generation !== this.selectionGeneration || quantity === null) return
      const estimate = this.updateReverseRepoState({ quantity: Math.min(quantity, this.controlParam.maxQ) })
      this.updateIncome()
      await estimate
    },

    /** The buying power of the cluster that the form's market trades on; null without a market or cluster. */
    getClusterBuyingPower(): unknown {
      const market = this.reverseRepoState.market
      if (market === null) return null
      const cluster = linkClient.getTargetCluster(Number(market))
      if (cluster === null) return null
      return useFundStore().clusterFunds[cluster]?.buyingPower ?? 0
    },
  },
})
