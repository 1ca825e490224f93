// Store "algorithm-enhance": the algorithm form of the T0 screen, its
// algorithms, the chosen security with its quote, and the parent order marked
// in the list. The same form as the algorithm-trading screen's, except that a
// new or reset form freezes the position.
import { defineStore } from 'pinia'
import { getQuoteSnapshot, subscribeQuotes } from '../core/requests'
import type { SecurityInfo } from '../core/securityLookup'
import { queryAlgoList } from '../screens/algo/algoRequests'
import { emptyAlgoForm, type AlgoForm } from '../screens/algo/algoRules'
import type { AlgoDescriptor } from '../screens/algo/algoSchema'
import { ALGO_ENHANCE_LIST_QUERY } from '../screens/algo-enhance/algoEnhance'
import { convertL1Snapshot, emptySnapshot, fallbackSnapshot, firstSnapshot } from '../screens/trade/quoteSnapshot'

/** A new T0 form holds the position for the algorithm. */
const FROZEN_AT_FIRST = true

// Generations come from one counter outside the state, so that no reset or
// selection reissues one an old answer carries.
let generationSource = 0
const nextGeneration = () => ++generationSource

export const useAlgorithmEnhanceStore = defineStore('algorithm-enhance', {
  state: () => ({
    fixedForm: emptyAlgoForm(FROZEN_AT_FIRST) as AlgoForm,
    algoEnhanceList: [] as AlgoDescriptor[],
    algoEnhanceSelection: null as SecurityInfo | null,
    levelOneSnapshot: emptySnapshot(),
    algoOrderId: null as unknown,
    selectionGeneration: 0,
  }),
  actions: {
    /** Asks the active cluster for its T0 algorithms; a failure keeps the list as it was. */
    async initAlgoEnhanceList() {
      try {
        this.algoEnhanceList = await queryAlgoList({ ...ALGO_ENHANCE_LIST_QUERY })
      } catch {
        // the algorithms known so far stay on offer
      }
    },

    /** Chooses a security: fills the form, loads its quote and moves the subscription to it. */
    async setAlgoEnhanceState(info: SecurityInfo) {
      const current = this.algoEnhanceSelection
      if (current && current.code === info.code && current.market === info.market) return
      const generation = (this.selectionGeneration = nextGeneration())
      this.fixedForm.code = info.code ?? ''
      this.fixedForm.name = info.name ?? ''
      this.fixedForm.market = info.market === undefined || info.market === null ? null : Number(info.market)
      if (current) void subscribeQuotes(current.market, [String(current.code)], 2)
      this.algoEnhanceSelection = info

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

    /** Back to a new form (position frozen); the code stays unless `clearCode`. */
    resetAlgoEnhanceState(clearCode = true) {
      const code = clearCode ? '' : this.fixedForm.code
      this.fixedForm = { ...emptyAlgoForm(FROZEN_AT_FIRST), code }
      this.resetAlgoEnhanceSelection()
      this.resetSnapshot()
    },

    /** Drops the chosen security and its quote subscription. */
    resetAlgoEnhanceSelection() {
      this.selectionGeneration = nextGeneration()
      const selection = this.algoEnhanceSelection
      if (selection) void subscribeQuotes(selection.market, [String(selection.code)], 2)
      this.algoEnhanceSelection = null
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
