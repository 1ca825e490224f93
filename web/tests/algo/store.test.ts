import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { resetStores } from '../../src/core/storeReset'
import { emptyAlgoForm } from '../../src/trading/algoRules'
import { emptySnapshot } from '../../src/trading/quoteSnapshot'
import { useAlgorithmTradeStore } from '../../src/stores/algorithmTrade'
import { settle } from '../core/fakeNative'
import { l1Of, setUpTrading, tearDownTrading, type TradeServer } from '../trade/tradeSupport'

const pufa = { code: '600000', name: '浦发银行', market: 1, priceTick: 100, preClose: 101200, maxPrice: 111300, minPrice: 91100, status: 0 }
const pingan = { code: '000001', name: '平安银行', market: 2, priceTick: 10, preClose: 112340, maxPrice: 123570, minPrice: 101110, status: 0 }
const twap = { algoId: 7, algoName: 'TWAP', algoParamsSchema: [] }

let server: TradeServer

beforeEach(async () => {
  ;({ server } = await setUpTrading([1, 2]))
  server.answers['07'] = () => ({})
  server.answers['08'] = (d) => ({ stocks: [l1Of((d.stocks as string[])[0]!, Number(d.market), { bid: 10.1, ask: 10.12, last: 10.11 })] })
})

afterEach(() => tearDownTrading())

describe('the algorithm list', () => {
  it('asks the active cluster with channel 8 and takes the results', async () => {
    server.answers['201'] = () => ({ results: [twap] })
    const store = useAlgorithmTradeStore()
    await store.initAlgoTradeList()
    expect(server.sent('201')).toEqual([['201', { channel: 8 }, 1]])
    expect(store.algoTradeList).toEqual([twap])
  })

  it('keeps the list on a failure and empties it for a reply without results', async () => {
    const store = useAlgorithmTradeStore()
    store.algoTradeList = [twap]
    server.answers['201'] = () => {
      throw '服务繁忙'
    }
    await store.initAlgoTradeList()
    expect(store.algoTradeList).toEqual([twap])
    server.answers['201'] = () => ({})
    await store.initAlgoTradeList()
    expect(store.algoTradeList).toEqual([])
  })
})

describe('choosing a security', () => {
  it('fills the form, shows its quote and subscribes it', async () => {
    const store = useAlgorithmTradeStore()
    await store.setAlgoTradeState(pufa)
    expect(store.fixedForm).toMatchObject({ code: '600000', name: '浦发银行', market: 1 })
    expect(store.levelOneSnapshot).toMatchObject({ code: '600000', last: 10.11 })
    expect(server.subscriptions()).toEqual([['600000', 1]])
    const before = server.cmds().length
    await store.setAlgoTradeState({ ...pufa })
    expect(server.cmds().length).toBe(before)
  })

  it('falls back to the record without a snapshot', async () => {
    server.answers['08'] = () => ({ stocks: [] })
    const store = useAlgorithmTradeStore()
    await store.setAlgoTradeState(pingan)
    expect(store.levelOneSnapshot).toMatchObject({ code: '000001', name: '平安银行', last: '11.234', upper: '12.357', lower: '10.111' })
  })

  it('moves the subscription and drops the answer of an older choice', async () => {
    const store = useAlgorithmTradeStore()
    await store.setAlgoTradeState(pufa)
    server.holding.add('08')
    const first = store.setAlgoTradeState(pingan)
    const second = store.setAlgoTradeState({ ...pufa, code: '600036', name: '招商银行' })
    server.holding.clear()
    server.take('08').resolve({ stocks: [l1Of('000001', 2, { bid: 1, ask: 1, last: 11 })] })
    server.take('08').resolve({ stocks: [l1Of('600036', 1, { bid: 1, ask: 1, last: 36 })] })
    await Promise.all([first, second])
    await settle()
    expect(store.levelOneSnapshot.code).toBe('600036')
    expect(server.subscriptions()).toEqual([
      ['600000', 1],
      ['600000', 2],
      ['000001', 2],
      ['600036', 1],
    ])
  })

  it('resets the form and unsubscribes; the store resets with the others', async () => {
    const store = useAlgorithmTradeStore()
    await store.setAlgoTradeState(pufa)
    store.updateAlgoState({ quantity: 500, startTime: '10:00:00', unknown: 1 } as never)
    expect(store.fixedForm).not.toHaveProperty('unknown')
    store.resetAlgoTradeState(false)
    expect(store.fixedForm).toEqual({ ...emptyAlgoForm(), code: '600000' })
    expect(store.algoTradeSelection).toBeNull()
    expect(store.levelOneSnapshot).toEqual(emptySnapshot())
    expect(server.subscriptions().at(-1)).toEqual(['600000', 2])

    store.algoTradeList = [twap]
    store.setAlgoId(5012)
    resetStores([])
    expect(store.algoTradeList).toEqual([])
    expect(store.algoOrderId).toBeNull()
    expect(store.fixedForm).toEqual(emptyAlgoForm())
  })
})
