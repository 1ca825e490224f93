// The algorithm form bound to the T0 screen's store.
import { useAlgorithmEnhanceStore } from '../../stores/algorithmEnhance'
import type { AlgoFormBinding } from '../algo/algoFormBinding'

export function algorithmEnhanceBinding(): AlgoFormBinding {
  const store = useAlgorithmEnhanceStore()
  return {
    form: () => store.fixedForm,
    algoList: () => store.algoEnhanceList,
    selection: () => store.algoEnhanceSelection,
    select: (record) => store.setAlgoEnhanceState(record),
    update: (values) => store.updateAlgoState(values),
    reset: () => store.resetAlgoEnhanceState(true),
    dropSelection: () => {
      store.resetAlgoEnhanceSelection()
      store.resetSnapshot()
    },
  }
}
