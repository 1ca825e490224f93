// The algorithm form, the offered algorithms, the chosen security with its
// quote, and the parent order marked in the list: one store of it for each
// screen that places algorithm orders, each under its own names.
import { defineStore } from 'pinia'
import { getQuoteSnapshot, subscribeQuotes } from '../trading/requests'
import type { SecurityInfo } from '../trading/securityLookup'
import { emptyAlgoForm, type AlgoForm } from '../trading/algoRules'
import type { AlgoDescriptor } from '../trading/algoSchema'
import { convertL1Snapshot, emptySnapshot, fallbackSnapshot, firstSnapshot } from '../trading/quoteSnapshot'

interface CommonState {
  fixedForm: AlgoForm
  levelOneSnapshot: ReturnType<typeof emptySnapshot>
  algoOrderId: unknown
  selectionGeneration: number
}

interface CommonActions {
  /** Copies every given field that the form has. */
  updateAlgoState(values: Partial<AlgoForm> & Record<string, unknown>): void
  setSnapshot(snapshot: unknown): void
  resetSnapshot(): void
  setAlgoId(id: unknown): void
}

export type AlgorithmFormState<K extends string> = CommonState &
  { [P in `algo${K}List`]: AlgoDescriptor[] } &
  { [P in `algo${K}Selection`]: SecurityInfo | null }

export type AlgorithmFormActions<K extends string> = CommonActions &
  /** Asks the active cluster for the screen's algorithms; a failure keeps the list as it was. */
  { [P in `initAlgo${K}List`]: () => Promise<void> } &
  /** Chooses a security: fills the form, loads its quote and moves the subscription to it. */
  { [P in `setAlgo${K}State`]: (info: SecurityInfo) => Promise<void> } &
  /** Back to a new form; the code stays unless `clearCode`. */
  { [P in `resetAlgo${K}State`]: (clearCode?: boolean) => void } &
  /** Drops the chosen security and its quote subscription. */
  { [P in `resetAlgo${K}Selection`]: () => void }

// The store as the shared actions see it, whatever the screen calls its fields.
type Self = CommonState & CommonActions & Record<string, unknown>

export interface AlgorithmFormOptions<K extends string> {
  /** `Trade` gives `algoTradeList`, `setAlgoTradeState`, ... */
  names: K
  /** Whether a new or reset form freezes the position. */
  frozenAtFirst: boolean
  queryAlgoList(): Promise<AlgoDescriptor[]>
}

export function defineAlgorithmFormStore<Id extends string, K extends string>(id: Id, options: AlgorithmFormOptions<K>) {
  const { names, frozenAtFirst, queryAlgoList } = options
  const list = `algo${names}List`
  const selection = `algo${names}Selection`
  const resetSelection = `resetAlgo${names}Selection`

  // As in the order forms: generations come from one counter outside the
  // state, so that no reset or selection reissues one an old answer carries.
  let generationSource = 0
  const nextGeneration = () => ++generationSource

  const actions = {
    async [`initAlgo${names}List`](this: Self) {
      try {
        this[list] = await queryAlgoList()
      } catch {
        // the algorithms known so far stay on offer
      }
    },

    async [`setAlgo${names}State`](this: Self, info: SecurityInfo) {
      const current = this[selection] as SecurityInfo | null
      if (current && current.code === info.code && current.market === info.market) return
      const generation = (this.selectionGeneration = nextGeneration())
      this.fixedForm.code = info.code ?? ''
      this.fixedForm.name = info.name ?? ''
      this.fixedForm.market = info.market === undefined || info.market === null ? null : Number(info.market)
      if (current) void subscribeQuotes(current.market, [String(current.code)], 2)
      this[selection] = info

      const snapshot = firstSnapshot(await getQuoteSnapshot(info.market, [String(info.code)]))
      // A newer choice or a reset meanwhile owns the quote and the subscription.
      if (generation !== this.selectionGeneration) return
      this.levelOneSnapshot = snapshot ? convertL1Snapshot(snapshot) : fallbackSnapshot(info, false)
      void subscribeQuotes(info.market, [String(info.code)], 1)
    },

    updateAlgoState(this: Self, values: Partial<AlgoForm> & Record<string, unknown>) {
      const form = this.fixedForm as unknown as Record<string, unknown>
      for (const [key, value] of Object.entries(values)) {
        if (key in form) form[key] = value
      }
    },

    [`resetAlgo${names}State`](this: Self, clearCode = true) {
      const code = clearCode ? '' : this.fixedForm.code
      this.fixedForm = { ...emptyAlgoForm(frozenAtFirst), code }
      ;(this[resetSelection] as () => void)()
      this.resetSnapshot()
    },

    [resetSelection](this: Self) {
      this.selectionGeneration = nextGeneration()
      const chosen = this[selection] as SecurityInfo | null
      if (chosen) void subscribeQuotes(chosen.market, [String(chosen.code)], 2)
      this[selection] = null
    },

    setSnapshot(this: Self, snapshot: unknown) {
      this.levelOneSnapshot = convertL1Snapshot(snapshot)
    },

    resetSnapshot(this: Self) {
      this.levelOneSnapshot = emptySnapshot()
    },

    setAlgoId(this: Self, id: unknown) {
      this.algoOrderId = id === undefined ? null : id
    },
  }

  return defineStore<Id, AlgorithmFormState<K>, {}, AlgorithmFormActions<K>>(id, {
    state: () =>
      ({
        fixedForm: emptyAlgoForm(frozenAtFirst) as AlgoForm,
        [list]: [] as AlgoDescriptor[],
        [selection]: null as SecurityInfo | null,
        levelOneSnapshot: emptySnapshot(),
        algoOrderId: null as unknown,
        selectionGeneration: 0,
      }) as unknown as AlgorithmFormState<K>,
    actions: actions as unknown as AlgorithmFormActions<K>,
  })
}
