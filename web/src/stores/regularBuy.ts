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
  refreshPreFreezeMoney,
  resetSide,
  selectSecurity,
  setPrice,
  setQuote,
  sideView,
  updateControlParam,
  updateForm,
  type SecuritySelection,
  type SideRules,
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

const buyForm = (store: BuyState) =>
  sideView(store, { form: 'buyState', selection: 'buySelection', snapshot: 'buyQuoteSnapshot', loading: 'buyLoading' })

const buyRules = (store: BuyState): SideRules => ({
  side: Side.BUY,
  closeInFallback: false,
  estimates: () => Promise.all([store.updateMaxBuyQuantity(), store.updateBuyMoney()]),
  cleared() {
    store.buyQuantityGeneration = nextGeneration()
    store.maxBuyQuantity = 0
  },
})

export const useRegularBuyStore = defineStore('regular-buy', {
  state: initialState,
  actions: {
    /** Selects a security: fills the form, loads its quote and moves the subscription to it. */
    setBuyState(info: SecuritySelection) {
      return selectSecurity(buyForm(this), buyRules(this), info)
    },

    /** Empties the form; answers still on their way are dropped. */
    resetBuyState(clearCode: boolean) {
      resetSide(buyForm(this), buyRules(this), clearCode)
    },

    /** Copies the known fields of `partial` into the form and refreshes the pre-freeze amount. */
    updateBuyState(partial: Partial<OrderForm>) {
      return updateForm(buyForm(this), partial)
    },

    /** The pre-freeze amount; only the newest answer counts, a failure leaves 0. */
    updateBuyMoney() {
      return refreshPreFreezeMoney(buyForm(this))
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
      setPrice(buyForm(this), info)
    },

    setBuyQuote(snapshot: unknown) {
      setQuote(buyForm(this), snapshot)
    },

    updateControlParam(info?: SecuritySelection | null) {
      updateControlParam(buyForm(this), info)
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
