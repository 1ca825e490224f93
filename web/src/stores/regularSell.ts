// Store "regular-sell": the sell form of the regular-transaction screen, its
// selected security, quote and the sellable quantity of its position.
import { defineStore } from 'pinia'
import { getQuoteSnapshot } from '../trading/requests'
import { Side } from '../trading/constants'
import {
  computeControlParam,
  defaultControlParam,
  emptyOrderForm,
  sellFractionQuantity,
  type OrderForm,
} from '../trading/orderRules'
import {
  convertL1Snapshot,
  defaultPrice,
  emptySnapshot,
  fallbackSnapshot,
  firstSnapshot,
} from '../trading/quoteSnapshot'
import { usePositionStore } from './position'
import {
  copyKnownFields,
  fillFromSelection,
  isSelected,
  refreshPreFreezeMoney,
  subscribeQuote,
  type SecuritySelection,
} from './regularOrderForm'

// Generations come from one counter outside the state (see the buy store).
let generationSource = 0
const nextGeneration = () => ++generationSource

export const useRegularSellStore = defineStore('regular-sell', {
  state: () => ({
    sellState: emptyOrderForm(Side.SELL) as OrderForm,
    sellSelection: null as SecuritySelection | null,
    sellQuoteSnapshot: emptySnapshot(),
    storeQuantity: 0,
    controlParam: defaultControlParam(),
    sellLoading: false,
    selectionGeneration: 0,
  }),
  actions: {
    /** Selects a security: fills the form, loads its quote and moves the subscription to it. */
    async setSellState(info: SecuritySelection) {
      if (isSelected(this.sellSelection, info)) return
      const generation = (this.selectionGeneration = nextGeneration())
      this.sellLoading = true
      fillFromSelection(this.sellState, info)
      this.updateControlParam(info)
      this.sellState.quantity = this.controlParam.defQ
      const previous = this.sellSelection
      this.sellSelection = info
      this.updateStoreQuantity()
      if (previous) subscribeQuote(previous, false)

      const snapshot = firstSnapshot(await getQuoteSnapshot(info.market, [String(info.code)]))
      if (generation !== this.selectionGeneration) return
      if (snapshot) this.setSellQuote(snapshot)
      else this.sellQuoteSnapshot = fallbackSnapshot(info, true)

      this.setSellPrice(info)
      await this.updateSellMoney()
      if (generation !== this.selectionGeneration) return
      subscribeQuote(info, true)
      this.sellLoading = false
    },

    /** Empties the form; answers still on their way are dropped. */
    resetSellState(clearCode: boolean) {
      this.selectionGeneration = nextGeneration()
      this.sellLoading = false
      const code = clearCode ? '' : this.sellState.code
      this.sellState = { ...emptyOrderForm(Side.SELL), code }
      this.controlParam = defaultControlParam()
      this.storeQuantity = 0
      this.sellQuoteSnapshot = emptySnapshot()
      const selection = this.sellSelection
      if (selection) subscribeQuote(selection, false)
      this.sellSelection = null
    },

    /** Copies the known fields of `partial` into the form and refreshes the pre-freeze amount. */
    updateSellState(partial: Partial<OrderForm>) {
      copyKnownFields(this.sellState, partial)
      return this.updateSellMoney()
    },

    /** The pre-freeze amount; unordered, the last answer wins. A failure keeps the old amount. */
    updateSellMoney() {
      return refreshPreFreezeMoney(() => this.sellState)
    },

    /** A fraction button: a share of the sellable quantity, whole steps, at most `maxQ`. */
    sellFraction(fraction: number) {
      const { storeQuantity, controlParam } = this
      return this.updateSellState({
        quantity: sellFractionQuantity(storeQuantity, fraction, controlParam.stepQ, controlParam.maxQ),
      })
    },

    setSellPrice(info?: SecuritySelection | null) {
      this.sellState.price = defaultPrice(this.sellQuoteSnapshot, this.sellState, this.controlParam, info === undefined ? this.sellSelection : info)
    },

    setSellQuote(snapshot: unknown) {
      this.sellQuoteSnapshot = convertL1Snapshot(snapshot)
    },

    updateControlParam(info?: SecuritySelection | null) {
      this.controlParam = computeControlParam(info === undefined ? this.sellSelection : info, this.sellState)
    },

    /** The sellable quantity of the position with this code and market (0 without one). */
    updateStoreQuantity(code?: string, market?: number) {
      const c = code ?? this.sellSelection?.code
      const m = market ?? this.sellSelection?.market
      this.storeQuantity = c && m !== undefined ? usePositionStore().getSellablePositions(String(c), Number(m)) : 0
    },
  },
})
