// Store "regular-buy": the buy form of the regular-transaction screen, its
// selected security, quote and buyable quantity.
import { defineStore } from 'pinia'
import { linkClient } from '../core/linkClient'
import { Side } from '../trading/constants'
import {
  computeControlParam,
  defaultControlParam,
  emptyOrderForm,
  type OrderForm,
} from '../trading/orderRules'
import {
  convertL1Snapshot,
  defaultPrice,
  emptySnapshot,
  fallbackSnapshot,
} from '../trading/quoteSnapshot'
import { useFundStore } from './fund'
import {
  buyableQuantity,
  copyKnownFields,
  fillFromSelection,
  hasPrice,
  isSelected,
  loadSnapshot,
  nextGeneration,
  refreshPreFreezeMoney,
  subscribeQuote,
  type SecuritySelection,
} from './regularOrderForm'

export type { SecuritySelection } from './regularOrderForm'

export const useRegularBuyStore = defineStore('regular-buy', {
  state: () => ({
    buyState: emptyOrderForm(Side.BUY) as OrderForm,
    buySelection: null as SecuritySelection | null,
    buyQuoteSnapshot: emptySnapshot(),
    maxBuyQuantity: 0,
    controlParam: defaultControlParam(),
    buyLoading: false,
    selectionGeneration: 0,
    buyQuantityGeneration: 0,
    moneyGeneration: 0,
  }),
  actions: {
    /** Selects a security: fills the form, loads its quote and moves the subscription to it. */
    async setBuyState(info: SecuritySelection) {
      if (isSelected(this.buySelection, info)) return
      const generation = (this.selectionGeneration = nextGeneration())
      this.buyLoading = true
      fillFromSelection(this.buyState, info)
      this.updateControlParam(info)
      this.buyState.quantity = this.controlParam.defQ
      const previous = this.buySelection
      this.buySelection = info
      if (previous) subscribeQuote(previous, false)

      const snapshot = await loadSnapshot(info)
      if (generation !== this.selectionGeneration) return
      if (snapshot) this.setBuyQuote(snapshot)
      else this.buyQuoteSnapshot = fallbackSnapshot(info, false)

      this.setBuyPrice(info)
      await Promise.all([this.updateMaxBuyQuantity(), this.updateBuyMoney()])
      if (generation !== this.selectionGeneration) return
      subscribeQuote(info, true)
      this.buyLoading = false
    },

    /** Empties the form; answers still on their way are dropped. */
    resetBuyState(clearCode: boolean) {
      this.selectionGeneration = nextGeneration()
      this.buyQuantityGeneration = nextGeneration()
      this.moneyGeneration = nextGeneration()
      this.buyLoading = false
      const code = clearCode ? '' : this.buyState.code
      this.buyState = { ...emptyOrderForm(Side.BUY), code }
      this.controlParam = defaultControlParam()
      this.maxBuyQuantity = 0
      this.buyQuoteSnapshot = emptySnapshot()
      const selection = this.buySelection
      if (selection) subscribeQuote(selection, false)
      this.buySelection = null
    },

    /** Copies the known fields of `partial` into the form and refreshes the pre-freeze amount. */
    updateBuyState(partial: Partial<OrderForm>) {
      copyKnownFields(this.buyState, partial)
      return this.updateBuyMoney()
    },

    /** The pre-freeze amount; only the newest answer counts, a failure leaves 0. */
    updateBuyMoney() {
      return refreshPreFreezeMoney(() => this.buyState, {
        next: () => (this.moneyGeneration = nextGeneration()),
        current: () => this.moneyGeneration,
      })
    },

    /** The buyable quantity at the form's price; only the newest answer counts. */
    async updateMaxBuyQuantity() {
      const { code, price } = this.buyState
      if (!code || !hasPrice(price)) {
        this.maxBuyQuantity = 0
        return
      }
      const generation = (this.buyQuantityGeneration = nextGeneration())
      try {
        const quantity = await buyableQuantity(this.buyState, this.getClusterBuyingPower(), 1)
        if (generation === this.buyQuantityGeneration && quantity !== null)
          this.maxBuyQuantity = Math.min(quantity, this.controlParam.maxQ)
      } catch {
        // keeps the last figure
      }
    },

    /** A fraction button: the buyable quantity at that percent becomes the quantity. */
    async buyFraction(percent: number) {
      const { code, price } = this.buyState
      if (!code || !hasPrice(price)) return
      const generation = this.selectionGeneration
      try {
        const quantity = await buyableQuantity(this.buyState, this.getClusterBuyingPower(), percent)
        if (generation !== this.selectionGeneration || quantity === null) return
        await this.updateBuyState({ quantity: Math.min(quantity, this.controlParam.maxQ) })
      } catch {
        // the quantity stays as it was
      }
    },

    setBuyPrice(info?: SecuritySelection | null) {
      this.buyState.price = defaultPrice(this.buyQuoteSnapshot, this.buyState, this.controlParam, info === undefined ? this.buySelection : info)
    },

    setBuyQuote(snapshot: unknown) {
      this.buyQuoteSnapshot = convertL1Snapshot(snapshot)
    },

    updateControlParam(info?: SecuritySelection | null) {
      this.controlParam = computeControlParam(info === undefined ? this.buySelection : info, this.buyState)
    },

    setMaxBuyQuantity(quantity: number) {
      this.maxBuyQuantity = quantity
    },

    /** The buying power of the cluster that the form's market trades on. */
    getClusterBuyingPower(): unknown {
      const cluster = linkClient.getTargetCluster(Number(this.buyState.market))
      if (cluster === null) return 0
      return useFundStore().clusterFunds[cluster]?.buyingPower ?? 0
    },
  },
})
