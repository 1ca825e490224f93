// Store "regular-buy": the buy form of the regular-transaction screen, its
// selected security, quote and buyable quantity.
import { defineStore } from 'pinia'
import { linkClient } from '../core/linkClient'
import { getBuyQuantity, getQuoteSnapshot } from '../trading/requests'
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
  firstSnapshot,
} from '../trading/quoteSnapshot'
import { useFundStore } from './fund'
import {
  copyKnownFields,
  fillFromSelection,
  hasPrice,
  isSelected,
  refreshPreFreezeMoney,
  replyNumber,
  subscribeQuote,
  type SecuritySelection,
} from './regularOrderForm'

export type { SecuritySelection } from './regularOrderForm'

// Generations are drawn from one counter outside the state, so that neither a
// store reset nor a new selection ever reissues one an older answer carries;
// the state holds the current ones (a reset makes them 0, matching none).
let generationSource = 0
const nextGeneration = () => ++generationSource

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

      const snapshot = firstSnapshot(await getQuoteSnapshot(info.market, [String(info.code)]))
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

    /** The pre-freeze amount; unordered, the last answer wins. A failure keeps the old amount. */
    updateBuyMoney() {
      return refreshPreFreezeMoney(() => this.buyState)
    },

    /** The buyable quantity at the form's price; only the newest answer counts. */
    async updateMaxBuyQuantity() {
      const { code, market, price, priceType } = this.buyState
      if (!code || !hasPrice(price)) {
        this.maxBuyQuantity = 0
        return
      }
      const generation = (this.buyQuantityGeneration = nextGeneration())
      try {
        const reply = await getBuyQuantity({
          code,
          market,
          price,
          availableAmount: this.getClusterBuyingPower(),
          priceType,
          percent: 1,
        })
        const quantity = replyNumber(reply, 'quantity')
        if (generation === this.buyQuantityGeneration && quantity !== null)
          this.maxBuyQuantity = Math.min(quantity, this.controlParam.maxQ)
      } catch {
        // keeps the last figure
      }
    },

    /** A fraction button: the buyable quantity at that percent becomes the quantity. */
    async buyFraction(percent: number) {
      const { code, market, price, priceType } = this.buyState
      if (!code || !hasPrice(price)) return
      const generation = this.selectionGeneration
      try {
        const reply = await getBuyQuantity({
          code,
          market,
          price,
          availableAmount: this.getClusterBuyingPower(),
          priceType,
          percent,
        })
        const quantity = replyNumber(reply, 'quantity')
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
