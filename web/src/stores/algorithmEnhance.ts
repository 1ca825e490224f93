// Store "algorithm-enhance": the algorithm form of the T0 screen. The same
// form as the algorithm-trading screen's, with the T0 algorithms, and a new or
// reset form freezes the position (it holds the position for the algorithm).
import { queryAlgoList } from '../trading/algoRequests'
import { ALGO_ENHANCE_LIST_QUERY } from '../trading/algoEnhance'
import { defineAlgorithmFormStore } from './algorithmForm'

export const useAlgorithmEnhanceStore = defineAlgorithmFormStore('algorithm-enhance', {
  names: 'Enhance',
  frozenAtFirst: true,
  queryAlgoList: () => queryAlgoList({ ...ALGO_ENHANCE_LIST_QUERY }),
})
