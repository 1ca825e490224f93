// Store "algorithm-trade": the algorithm form of the algorithm-trading
// screen, the offered algorithms, the chosen security with its quote, and the
// parent order marked in the list.
import { defineStore } from 'pinia'
import { getQuoteSnapshot, subscribeQuotes } from '../core/requests'
import type { SecurityInfo } from '../core/securityLookup'
import { ALGO_TRADE_CHANNEL, queryAlgoList } from '../screens/algo/algoRequests'
import { emptyAlgoForm, type AlgoForm } from '../screens/algo/algoRules'
import type { AlgoDescriptor } from '../screens/algo/algoSchema'
import { convertL1Snapshot, emptySnapshot, fallbackSnapshot, firstSnapshot } from '../screens/trade/quoteSnapshot'

// As in the order forms: generations come from one counter outside the
// state, so that no reset or selection reissues one an old answer carries.
let generationSource = 0
const nextGeneration = () => ++generationSource

export const useAlgorithmTradeStore = defineStore('algorithm-trade', {
  state: () => ({
    fixedForm: emptyAlgoForm(false) as AlgoForm,
    algoTradeList: [] as AlgoDescriptor[],
    algoTradeSelection: null as SecurityInfo | null,
    levelOneSnapshot: emptySnapshot(),
    algoOrderId: null as unknown,
    selectionGeneration: 0,
  }),
  actions: {
    /** Asks the active cluster for its algorithms; a failure keeps the list as it was. */
    async initAlgoTradeList() {
      try {
        this.algoTradeList = await queryAlgoList({ channel: ALGO_TRADE_CHANNEL })
      } catch {
        // the algorithms known so far stay on offer
      }
    },

    /** Chooses a security: fills the form, loads its quote and moves the subscription to it. */
    async setAlgoTradeState(info: SecurityInfo) {
      const current = this.algoTradeSelection
      if (current && current.code === info.code && current.market === info.market) return
      const generation = (this.selectionGeneration = nextGeneration())
      this.fixedForm.code = info.code ?? ''
      this.fixedForm.name = info.name ?? ''
      this.fixedForm.market = info.market === undefined || info.market === null ? null : Number(info.market)
      if (current) void subscribeQuotes(current.market, [String(current.code)], 2)
      this.algoTradeSelection = info

      const snapshot = firstSnapshot(await getQuoteSnapshot(info.market, [String(info.code)]))
      // A newer choice or a reset meanwhile owns the quote and the subscription.
      if (generation !== this.selectionGeneration) return
      this.levelOneSnapshot = snapshot ? convertL1Snapshot(snapshot) : fallbackSnapshot(info, false)
      void subscribeQuotes(info.market, [String(info.code)], 1)
    },

    /** Copies every given field that the form has. */
    updateAlgoState(values: Partial<AlgoForm> & Record<string, unknown>) {
      const form = this.fixedForm as unknown as Record<string, unknown>
      for (const [key, value] of Object.entries(values)) {
        if (key in form) form[key] = value
      }
    },

    /** Back to a new form; the code stays unless `clearCode`. */
    resetAlgoTradeState(clearCode = true) {
      const code = clearCode ? '' : this.fixedForm.code
      this.fixedForm = { ...emptyAlgoForm(false), code }
      this.resetAlgoTradeSelection()
      this.resetSnapshot()
    },

    /** Drops the chosen security and its quote subscription. */
    resetAlgoTradeSelection() {
      this.selectionGeneration = nextGeneration()
      const selection = this.algoTradeSelection
      if (selection) void subscribeQuotes(selection.market, [String(selection.code)], 2)
      this.algoTradeSelection = null
    },

    setSnapshot(snapshot: unknown) {
      this.levelOneSnapshot = convertL1Snapshot(snapshot)
    },

    resetSnapshot() {
      this.levelOneSnapshot = emptySnapshot()
    },

    setAlgoId(id: unknown) {
      this.algoOrderId = id === undefined ? null : id
    },
  },
})
