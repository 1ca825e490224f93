// Store "regular-transaction": which of the two order forms is shown.
import { defineStore } from 'pinia'
import { Side } from '../trading/constants'

export const useRegularTransactionStore = defineStore('regular-transaction', {
  state: () => ({
    orderType: Side.BUY as number,
  }),
  actions: {
    updateOrderType(side: number) {
      this.orderType = side
    },
  },
})
