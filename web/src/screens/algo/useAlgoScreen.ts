// What the algorithm-trading and T0 screens share around their form and
// lists: the detail tabs, the import dialog switch, the quote of the form's
// security and the algorithm list asked for on every visit.
import { computed, onActivated, onBeforeUnmount, onMounted, ref } from 'vue'
import { linkClient } from '../../core/linkClient'
import { pageBus } from '../../core/pageBus'
import { CommandCode } from '../../core/protocol'
import { detailOptions, type AlgoDetailTab } from './algoTabs'

export interface AlgoScreenStore {
  fixedForm: { code?: unknown }
  algoOrderId: unknown
  setSnapshot(snapshot: unknown): void
}

export interface AlgoScreenOptions {
  store: AlgoScreenStore
  /** The form's selected security. */
  selection: () => { starType?: unknown } | null | undefined
  loadAlgorithms: () => unknown
  /** Subscriber key of the level-1 pushes. */
  quoteSubscriber: string
  tabs: AlgoDetailTab[]
}

export function useAlgoScreen({ store, selection, loadAlgorithms, quoteSubscriber, tabs }: AlgoScreenOptions) {
  const activeTab = ref<AlgoDetailTab['name']>(tabs[0]!.name)
  const starType = computed(() => Number(selection()?.starType) || 0)
  /** What the detail lists show: the marked parent order's records, or every one of the screen's channel. */
  const options = computed(() => detailOptions(store.algoOrderId))

  // A push for the form's security replaces the shown quote.
  function onQuotePush(value: unknown): void {
    const code = value && typeof value === 'object' ? (value as { code?: unknown }).code : undefined
    if (code && code === store.fixedForm.code) store.setSnapshot(value)
  }

  function subscribePushes(): void {
    linkClient.on(CommandCode.PUSH_L1_SNAP, quoteSubscriber, onQuotePush)
  }

  subscribePushes()

  // The algorithms may change between visits: ask each time the screen is shown.
  onActivated(() => void loadAlgorithms())
  onMounted(() => pageBus.on('account-switched', subscribePushes))

  onBeforeUnmount(() => {
    linkClient.off(CommandCode.PUSH_L1_SNAP, quoteSubscriber)
    pageBus.off('account-switched', subscribePushes)
  })

  return {
    tabs,
    activeTab,
    importShown: ref(false),
    starType,
    options,
  }
}
