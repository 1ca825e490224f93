import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { resetStores } from '../../src/core/storeReset'
import { emptyAlgoForm } from '../../src/trading/algoRules'
import { emptySnapshot } from '../../src/trading/quoteSnapshot'
import { useAlgorithmEnhanceStore } from '../../src/stores/algorithmEnhance'
import { useAlgorithmTradeStore } from '../../src/stores/algorithmTrade'
import { l1Of, setUpTrading, tearDownTrading, type TradeServer } from '../trade/tradeSupport'

const pufa = { code: '600000', name: '浦发银行', market: 1, priceTick: 100, preClose: 101200, maxPrice: 111300, minPrice: 91100, status: 0 }
const t0 = { algoId: 201, algoName: 'T0增强', algoParamsSchema: [] }

let server: TradeServer

beforeEach(async () => {
  ;({ server } = await setUpTrading([1, 2]))
  server.answers['07'] = () => ({})
  server.answers['08'] = (d) => ({ stocks: [l1Of((d.stocks as string[])[0]!, Number(d.market), { bid: 10.1, ask: 10.12, last: 10.11 })] })
})

afterEach(() => tearDownTrading())

describe('the T0 algorithm list', () => {
  it('asks with isT0 and channel 9, while the algorithm-trading store asks with channel 8 alone', async () => {
    server.answers['201'] = (d) => ({ results: d.isT0 ? [t0] : [] })
    const store = useAlgorithmEnhanceStore()
    await store.initAlgoEnhanceList()
    await useAlgorithmTradeStore().initAlgoTradeList()
    expect(server.sent('201')).toEqual([
      ['201', { isT0: true, channel: 9 }, 1],
      ['201', { channel: 8 }, 1],
    ])
    expect(store.algoEnhanceList).toEqual([t0])
    expect(useAlgorithmTradeStore().algoTradeList).toEqual([])
  })

  it('keeps the list on a failure', async () => {
    const store = useAlgorithmEnhanceStore()
    store.algoEnhanceList = [t0]
    server.answers['201'] = () => {
      throw '服务繁忙'
    }
    await store.initAlgoEnhanceList()
    expect(store.algoEnhanceList).toEqual([t0])
  })
})

describe('the T0 form', () => {
  it('freezes the position at first, after a reset and after the reset at log-out', async () => {
    const store = useAlgorithmEnhanceStore()
    expect(store.fixedForm).toEqual(emptyAlgoForm(true))
    expect(store.fixedForm.frozenPosition).toBe(true)

    await store.setAlgoEnhanceState(pufa)
    expect(store.fixedForm).toMatchObject({ code: '600000', name: '浦发银行', market: 1, frozenPosition: true })
    expect(store.levelOneSnapshot).toMatchObject({ code: '600000', last: 10.11 })
    store.updateAlgoState({ frozenPosition: false, quantity: 500 })
    store.resetAlgoEnhanceState(false)
    expect(store.fixedForm).toEqual({ ...emptyAlgoForm(true), code: '600000' })
    expect(store.algoEnhanceSelection).toBeNull()
    expect(store.levelOneSnapshot).toEqual(emptySnapshot())
    expect(server.subscriptions()).toEqual([
      ['600000', 1],
      ['600000', 2],
    ])

    store.updateAlgoState({ frozenPosition: false })
    store.algoEnhanceList = [t0]
    store.setAlgoId(7)
    resetStores([])
    expect(store.fixedForm.frozenPosition).toBe(true)
    expect(store.algoEnhanceList).toEqual([])
    expect(store.algoOrderId).toBeNull()
  })

  it('is a store of its own beside the algorithm-trading form', () => {
    const enhance = useAlgorithmEnhanceStore()
    const trade = useAlgorithmTradeStore()
    expect(enhance.$id).toBe('algorithm-enhance')
    enhance.updateAlgoState({ quantity: 300 })
    expect(trade.fixedForm.quantity).toBeNull()
    expect(trade.fixedForm.frozenPosition).toBe(false)
  })
})
