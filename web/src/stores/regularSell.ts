// Store "regular-sell": the sell form of the regular-transaction screen, its
// selected security, quote and the sellable quantity of its position.
import { defineStore } from 'pinia'
import { Side } from '../trading/constants'
import { defaultControlParam, emptyOrderForm, sellFractionQuantity, type OrderForm } from '../trading/orderRules'
import { emptySnapshot } from '../trading/quoteSnapshot'
import { usePositionStore } from './position'
import {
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

const initialState = () => ({
  sellState: emptyOrderForm(Side.SELL) as OrderForm,
  sellSelection: null as SecuritySelection | null,
  sellQuoteSnapshot: emptySnapshot(),
  storeQuantity: 0,
  controlParam: defaultControlParam(),
  sellLoading: false,
  selectionGeneration: 0,
  moneyGeneration: 0,
})

type SellState = ReturnType<typeof initialState> & {
  updateStoreQuantity(): void
  updateSellMoney(): Promise<void>
}

const sellForm = (store: SellState) =>
  sideView(store, { form: 'sellState', selection: 'sellSelection', snapshot: 'sellQuoteSnapshot', loading: 'sellLoading' })

const sellRules = (store: SellState): SideRules => ({
  side: Side.SELL,
  closeInFallback: true,
  selected: () => store.updateStoreQuantity(),
  estimates: () => store.updateSellMoney(),
  cleared() {
    store.storeQuantity = 0
  },
})

export const useRegularSellStore = defineStore('regular-sell', {
  state: initialState,
  actions: {
    /** Selects a security: fills the form, loads its quote and moves the subscription to it. */
    setSellState(info: SecuritySelection) {
      return selectSecurity(sellForm(this), sellRules(this), info)
    },

    /** Empties the form; answers still on their way are dropped. */
    resetSellState(clearCode: boolean) {
      resetSide(sellForm(this), sellRules(this), clearCode)
    },

    /** Copies the known fields of `partial` into the form and refreshes the pre-freeze amount. */
    updateSellState(partial: Partial<OrderForm>) {
      return updateForm(sellForm(this), partial)
    },

    /** The pre-freeze amount; only the newest answer counts, a failure leaves 0. */
    updateSellMoney() {
      return refreshPreFreezeMoney(sellForm(this))
    },

    /** A fraction button: a share of the sellable quantity, whole steps, at most `maxQ`. */
    sellFraction(fraction: number) {
      const { storeQuantity, controlParam } = this
      return this.updateSellState({
        quantity: sellFractionQuantity(storeQuantity, fraction, controlParam.stepQ, controlParam.maxQ),
      })
    },

    setSellPrice(info?: SecuritySelection | null) {
      setPrice(sellForm(this), info)
    },

    setSellQuote(snapshot: unknown) {
      setQuote(sellForm(this), snapshot)
    },

    updateControlParam(info?: SecuritySelection | null) {
      updateControlParam(sellForm(this), info)
    },

    /** The sellable quantity of the position with this code and market (0 without one). */
    updateStoreQuantity(code?: string, market?: number) {
      const c = code ?? this.sellSelection?.code
      const m = market ?? this.sellSelection?.market
      this.storeQuantity = c && m !== undefined ? usePositionStore().getSellablePositions(String(c), Number(m)) : 0
    },
  },
})
