// One view of the buy or the sell store, so that the form, the submit bar and
// the quote panel treat both sides alike.
import { computed, type ComputedRef } from 'vue'
import { Side } from '../../trading/constants'
import { useRegularBuyStore, type SecuritySelection } from '../../stores/regularBuy'
import { useRegularSellStore } from '../../stores/regularSell'
import { clampQuantity, shownSellable, type ControlParam, type OrderForm } from '../../trading/orderRules'
import type { QuoteSnapshot } from '../../trading/quoteSnapshot'

export interface OrderFormModel {
  side: number
  state: ComputedRef<OrderForm>
  selection: ComputedRef<SecuritySelection | null>
  control: ComputedRef<ControlParam>
  loading: ComputedRef<boolean>
  snapshot: ComputedRef<QuoteSnapshot>
  /** "可买" or "可卖": the buyable quantity, or the sellable one up to `maxQ`. */
  available: ComputedRef<number>
  select(info: SecuritySelection): Promise<void>
  reset(clearCode: boolean): void
  /** A price typed or clicked: buy also refreshes its buyable quantity. */
  changePrice(price: number | null): Promise<void>
  changeQuantity(quantity: number | null): Promise<void>
  changePriceType(priceType: number): Promise<void>
  fraction(value: number): Promise<void>
  /** Buy: the buyable quantity again; sell: the sellable quantity of the position. */
  refreshAvailable(): Promise<void>
}

export function useOrderFormModel(side: number): OrderFormModel {
  if (side === Side.BUY) {
    const store = useRegularBuyStore()
    return {
      side,
      state: computed(() => store.buyState),
      selection: computed(() => store.buySelection),
      control: computed(() => store.controlParam),
      loading: computed(() => store.buyLoading),
      snapshot: computed(() => store.buyQuoteSnapshot),
      available: computed(() => store.maxBuyQuantity),
      select: (info) => store.setBuyState(info),
      reset: (clearCode) => store.resetBuyState(clearCode),
      async changePrice(price) {
        await Promise.all([store.updateBuyState({ price }), store.updateMaxBuyQuantity()])
      },
      changeQuantity: (quantity) => store.updateBuyState({ quantity }),
      async changePriceType(priceType) {
        store.buyState.priceType = priceType
        store.updateControlParam()
        store.setBuyPrice()
        const refresh = store.updateMaxBuyQuantity()
        const { minQ, maxQ } = store.controlParam
        const clamped = clampQuantity(store.buyState.quantity, minQ, maxQ)
        await Promise.all([refresh, clamped === null ? store.updateBuyMoney() : store.updateBuyState({ quantity: clamped })])
      },
      fraction: (value) => store.buyFraction(value),
      refreshAvailable: () => store.updateMaxBuyQuantity(),
    }
  }
  const store = useRegularSellStore()
  return {
    side,
    state: computed(() => store.sellState),
    selection: computed(() => store.sellSelection),
    control: computed(() => store.controlParam),
    loading: computed(() => store.sellLoading),
    snapshot: computed(() => store.sellQuoteSnapshot),
    available: computed(() => shownSellable(store.sellState.code, store.storeQuantity, store.controlParam.maxQ)),
    select: (info) => store.setSellState(info),
    reset: (clearCode) => store.resetSellState(clearCode),
    changePrice: (price) => store.updateSellState({ price }),
    changeQuantity: (quantity) => store.updateSellState({ quantity }),
    async changePriceType(priceType) {
      store.sellState.priceType = priceType
      store.updateControlParam()
      store.setSellPrice()
      const { minQ, maxQ } = store.controlParam
      const clamped = clampQuantity(store.sellState.quantity, minQ, maxQ)
      await (clamped === null ? store.updateSellMoney() : store.updateSellState({ quantity: clamped }))
    },
    fraction: (value) => store.sellFraction(value),
    refreshAvailable: async () => store.updateStoreQuantity(),
  }
}
