// What the T0 screen names differently from the algorithm-trading screen:
// its order channel, algorithm query, pushes and list names.
import { CommandCode } from '../core/protocol'

/** Order channel of the T0 screen's child orders and deals. */
export const ALGO_ENHANCE_CHANNEL = 9

/** ALGO_LIST_QUERY data for the T0 algorithms. */
export const ALGO_ENHANCE_LIST_QUERY: Readonly<Record<string, unknown>> = { isT0: true, channel: ALGO_ENHANCE_CHANNEL }

/** Subscriber key of the level-1 pushes. */
export const ENHANCE_QUOTE_SUBSCRIBER = 'algoEnhance'

export const ENHANCE_FORM_TITLE = '算法T0'

export const ENHANCE_PARENT_LIST = {
  gridId: 'algo-enhance-order',
  exportPrefix: '算法T0母单',
  queryCmd: CommandCode.ALGO_ENHANCE_QUERY,
  pushCmd: CommandCode.ALGO_ENHANCE_PUSH,
  subscriber: 'algo-enhance-mother-order',
} as const
