// Store "regular-buy": the buy form of the regular-transaction screen, its
// selected security, quote and buyable quantity.
import { defineStore } from 'pinia'
import { linkClient } from '../core/linkClient'
import { getBuyQuantity, getPreFreezeAmount, getQuoteSnapshot, subscribeQuotes } from '../core/requests'
import { LIMIT_PRICE_TYPE, Side } from '../core/trading'
import {
  computeControlParam,
  defaultControlParam,
  emptyOrderForm,
  type OrderForm,
  type SecurityRules,
} from '../screens/trade/orderRules'
import {
  convertL1Snapshot,
  defaultPrice,
  emptySnapshot,
  fallbackSnapshot,
  firstSnapshot,
} from '../screens/trade/quoteSnapshot'
import { toDecimal } from '../screens/trade/units'
import { useFundStore } from './fund'

export type SecuritySelection = SecurityRules & Record<string, unknown>

// Generations are drawn from one counter outside the state, so that neither a
// store reset nor a new selection ever reissues one an older answer carries;
// the state holds the current ones (a reset makes them 0, matching none).
let generationSource = 0
const nextGeneration = () => ++generationSource

function hasPrice(price: unknown): boolean {
  return toDecimal(price) !== null
}

function replyNumber(reply: unknown, key: string): number | null {
  if (!reply || typeof reply !== 'object') return null
  const value = Number((reply as Record<string, unknown>)[key])
  return Number.isFinite(value) ? value : null
}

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
      const current = this.buySelection
      if (current && current.code === info.code && current.market === info.market) return
      const generation = (this.selectionGeneration = nextGeneration())
      this.buyLoading = true
      Object.assign(this.buyState, {
        price: null,
        code: info.code ?? '',
        name: info.name ?? '',
        market: Number(info.market),
        businessType: Number(info.businessType),
        priceType: LIMIT_PRICE_TYPE,
      })
      this.updateControlParam(info)
      this.buyState.quantity = this.controlParam.defQ
      const previous = this.buySelection
      this.buySelection = info
      if (previous) void subscribeQuotes(previous.market, [String(previous.code)], 2)

      const snapshot = firstSnapshot(await getQuoteSnapshot(info.market, [String(info.code)]))
      if (generation !== this.selectionGeneration) return
      if (snapshot) this.setBuyQuote(snapshot)
      else this.buyQuoteSnapshot = fallbackSnapshot(info, false)

      this.setBuyPrice(info)
      await Promise.all([this.updateMaxBuyQuantity(), this.updateBuyMoney()])
      if (generation !== this.selectionGeneration) return
      void subscribeQuotes(info.market, [String(info.code)], 1)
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
      if (selection) void subscribeQuotes(selection.market, [String(selection.code)], 2)
      this.buySelection = null
    },

    /** Copies the known fields of `partial` into the form and refreshes the pre-freeze amount. */
    updateBuyState(partial: Partial<OrderForm>) {
      const state = this.buyState as unknown as Record<string, unknown>
      for (const [key, value] of Object.entries(partial)) {
        if (key in state) state[key] = value
      }
      return this.updateBuyMoney()
    },

    /** The pre-freeze amount; unordered, the last answer wins. A failure keeps the old amount. */
    async updateBuyMoney() {
      const { code, market, price, quantity } = this.buyState
      if (!hasPrice(price)) {
        this.buyState.money = 0
        return
      }
      try {
        const reply = await getPreFreezeAmount({ code, market, price, quantity })
        const money = replyNumber(reply, 'preFreezeAmount')
        if (money !== null) this.buyState.money = money
      } catch {
        // shown nowhere: the estimate keeps its last value
      }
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
