// Store "algorithm-trade": the algorithm form of the algorithm-trading screen.
import { ALGO_TRADE_CHANNEL, queryAlgoList } from '../trading/algoRequests'
import { defineAlgorithmFormStore } from './algorithmForm'

export const useAlgorithmTradeStore = defineAlgorithmFormStore('algorithm-trade', {
  names: 'Trade',
  frozenAtFirst: false,
  queryAlgoList: () => queryAlgoList({ channel: ALGO_TRADE_CHANNEL }),
})
