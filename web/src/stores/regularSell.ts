// Store "regular-sell": the sell form of the regular-transaction screen, its
// selected security, quote and the sellable quantity of its position.
import { defineStore } from 'pinia'
import { Side } from '../trading/constants'
import { defaultControlParam, emptyOrderForm, sellFractionQuantity, type OrderForm } from '../trading/orderRules'
import { emptySnapshot } from '../trading/quoteSnapshot'
import { usePositionStore } from './position'
import { sideActions, sideView, type OrderSide, type SecuritySelection } from './regularOrderForm'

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

const sellSide = (store: SellState): OrderSide => ({
  fields: sideView(store, { form: 'sellState', selection: 'sellSelection', snapshot: 'sellQuoteSnapshot', loading: 'sellLoading' }),
  rules: {
    side: Side.SELL,
    closeInFallback: true,
    selected: () => store.updateStoreQuantity(),
    estimates: () => store.updateSellMoney(),
    cleared() {
      store.storeQuantity = 0
    },
  },
})

export const useRegularSellStore = defineStore('regular-sell', {
  state: initialState,
  actions: {
    ...sideActions(sellSide, {
      select: 'setSellState',
      reset: 'resetSellState',
      update: 'updateSellState',
      money: 'updateSellMoney',
      price: 'setSellPrice',
      quote: 'setSellQuote',
      control: 'updateControlParam',
    }),

    /** A fraction button: a share of the sellable quantity, whole steps, at most `maxQ`. */
    sellFraction(fraction: number) {
      const { storeQuantity, controlParam } = this
      return this.updateSellState({
        quantity: sellFractionQuantity(storeQuantity, fraction, controlParam.stepQ, controlParam.maxQ),
      })
    },

    /** The sellable quantity of the position with this code and market (0 without one). */
    updateStoreQuantity(code?: string, market?: number) {
      const c = code ?? this.sellSelection?.code
      const m = market ?? this.sellSelection?.market
      this.storeQuantity = c && m !== undefined ? usePositionStore().getSellablePositions(String(c), Number(m)) : 0
    },
  },
})
