// The buy and the sell form of the regular-transaction screen: the side's
// fields under the component name the screen knows them by.
import { defineComponent, h, ref } from 'vue'
import type { OrderForm as OrderFormState } from '../../trading/orderRules'
import OrderForm from './OrderForm.vue'

type FormHandle = { getOrderInfo(): OrderFormState; clearStockCodeOptions(): void }

export function orderFormShell(name: string, side: number) {
  return defineComponent({
    name,
    setup(_, { expose }) {
      const form = ref<FormHandle | null>(null)
      expose({
        getOrderInfo: () => form.value?.getOrderInfo(),
        clearStockCodeOptions: () => form.value?.clearStockCodeOptions(),
      })
      return () => h(OrderForm, { ref: form, side })
    },
  })
}
