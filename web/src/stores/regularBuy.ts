// Store "regular-buy": the buy form of the regular-transaction screen, its
// selected security, quote and buyable quantity.
import { defineStore } from 'pinia'
import { linkClient } from '../core/linkClient'
import { Side } from '../trading/constants'
import { defaultControlParam, emptyOrderForm, type OrderForm } from '../trading/orderRules'
import { emptySnapshot } from '../trading/quoteSnapshot'
import { useFundStore } from './fund'
import {
  buyableQuantity,
  hasPrice,
  nextGeneration,
  sideActions,
  sideView,
  type OrderSide,
  type SecuritySelection,
} from './regularOrderForm'

export type { SecuritySelection } from './regularOrderForm'

const initialState = () => ({
  buyState: emptyOrderForm(Side.BUY) as OrderForm,
  buySelection: null as SecuritySelection | null,
  buyQuoteSnapshot: emptySnapshot(),
  maxBuyQuantity: 0,
  controlParam: defaultControlParam(),
  buyLoading: false,
  selectionGeneration: 0,
  buyQuantityGeneration: 0,
  moneyGeneration: 0,
})

type BuyState = ReturnType<typeof initialState> & {
  updateMaxBuyQuantity(): Promise<void>
  updateBuyMoney(): Promise<void>
}

const buySide = (store: BuyState): OrderSide => ({
  fields: sideView(store, { form: 'buyState', selection: 'buySelection', snapshot: 'buyQuoteSnapshot', loading: 'buyLoading' }),
  rules: {
    side: Side.BUY,
    closeInFallback: false,
    estimates: () => Promise.all([store.updateMaxBuyQuantity(), store.updateBuyMoney()]),
    cleared() {
      store.buyQuantityGeneration = nextGeneration()
      store.maxBuyQuantity = 0
    },
  },
})

export const useRegularBuyStore = defineStore('regular-buy', {
  state: initialState,
  actions: {
    ...sideActions(buySide, {
      select: 'setBuyState',
      reset: 'resetBuyState',
      update: 'updateBuyState',
      money: 'updateBuyMoney',
      price: 'setBuyPrice',
      quote: 'setBuyQuote',
      control: 'updateControlParam',
    }),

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
