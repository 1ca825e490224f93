// What the algorithm form needs of its screen's store. The algorithm-trading
// and the T0 screens keep the same form under their own store names.
import type { SecurityInfo } from '../../trading/securityLookup'
import { useAlgorithmTradeStore } from '../../stores/algorithmTrade'
import type { AlgoForm } from '../../trading/algoRules'
import type { AlgoDescriptor } from '../../trading/algoSchema'

export interface AlgoFormBinding {
  form(): AlgoForm
  algoList(): AlgoDescriptor[]
  selection(): SecurityInfo | null
  /** A security chosen in the code input. */
  select(record: SecurityInfo): unknown
  /** Copies the given fields that the form has. */
  update(values: Partial<AlgoForm>): void
  /** The reset button: a new form without code. */
  reset(): void
  /** Drops the chosen security and its quote. */
  dropSelection(): void
}

export function algorithmTradeBinding(): AlgoFormBinding {
  const store = useAlgorithmTradeStore()
  return {
    form: () => store.fixedForm,
    algoList: () => store.algoTradeList,
    selection: () => store.algoTradeSelection,
    select: (record) => store.setAlgoTradeState(record),
    update: (values) => store.updateAlgoState(values),
    reset: () => store.resetAlgoTradeState(true),
    dropSelection: () => {
      store.resetAlgoTradeSelection()
      store.resetSnapshot()
    },
  }
}
