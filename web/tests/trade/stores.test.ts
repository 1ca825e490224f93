import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { resetStores } from '../../src/core/storeReset'
import { emptySnapshot } from '../../src/trading/quoteSnapshot'
import { useFundStore } from '../../src/stores/fund'
import { usePositionStore } from '../../src/stores/position'
import { useRegularBuyStore, type SecuritySelection } from '../../src/stores/regularBuy'
import { useRegularSellStore } from '../../src/stores/regularSell'
import { useRegularTransactionStore } from '../../src/stores/regularTransaction'
import { settle } from '../core/fakeNative'
import { shStar, shStock, szStock } from './fixtures'
import { l1Of, setUpTrading, tearDownTrading, type TradeServer } from './tradeSupport'

let server: TradeServer
const A = shStock as SecuritySelection
const B = szStock as SecuritySelection

async function start(clusters = [1]) {
  ;({ server } = await setUpTrading(clusters))
  server.answers['08'] = (d) => ({
    stocks:
      (d.stocks as string[])[0] === '600000'
        ? [l1Of('600000', 1, { bid: 8.54, ask: 8.55, last: 8.5 })]
        : [l1Of('000001', 2, { bid: 11.2, ask: 11.21, last: 11.23 })],
  })
  server.answers['07'] = () => ({})
  server.answers['181'] = () => ({ quantity: 2_000_000 })
  server.answers['182'] = (d) => ({ preFreezeAmount: Math.round(Number(d.price) * Number(d.quantity) * 100) / 100 + 5 })
}

afterEach(async () => {
  await tearDownTrading()
})

describe('selecting a security (buy)', () => {
  beforeEach(() => start())

  it('fills the form, loads the quote, the default price, the buyable quantity and subscribes last', async () => {
    useFundStore().clusterFunds = { 1: { buyingPower: 123456 } }
    const buy = useRegularBuyStore()
    const done = buy.setBuyState(A)
    expect(buy.buyLoading).toBe(true)
    expect(buy.buyState).toMatchObject({ code: '600000', name: '浦发银行', market: 1, priceType: 2, price: null, quantity: 100 })
    await done
    expect(buy.buyLoading).toBe(false)
    expect(buy.buyState.price).toBe(8.55)
    expect(buy.buyQuoteSnapshot.sellDatas[4]!.price).toBe(8.55)
    expect(buy.maxBuyQuantity).toBe(1_000_000) // capped by maxQ
    expect(buy.buyState.money).toBe(860)
    expect(buy.controlParam).toMatchObject({ minP: 7.65, maxP: 9.35, precision: 2 })
    expect(server.cmds()).toEqual(['08', '181', '182', '07'])
    expect(server.sent('08')[0]![1]).toEqual({ market: 1, stocks: ['600000'] })
    expect(server.sent('181')[0]![1]).toEqual({
      code: '600000',
      market: 1,
      price: 8.55,
      availableAmount: 123456,
      priceType: 2,
      percent: 1,
    })
    expect(server.sent('182')[0]![1]).toEqual({ code: '600000', market: 1, price: 8.55, quantity: 100 })
    expect(server.sent('07')[0]![1]).toEqual({ market: 1, stocks: ['600000'], dataType: 1, subType: 1 })
  })

  it('does nothing for the same code and market again', async () => {
    const buy = useRegularBuyStore()
    await buy.setBuyState(A)
    const before = server.cmds().length
    await buy.setBuyState({ ...A })
    expect(server.cmds().length).toBe(before)
  })

  it('drops the answer for A when B is chosen meanwhile; only B ends subscribed', async () => {
    const buy = useRegularBuyStore()
    server.holding.add('08')
    const first = buy.setBuyState(A)
    await settle()
    const second = buy.setBuyState(B)
    await settle()
    const [forA, forB] = [server.take('08'), server.take('08')]
    expect([forA.data.stocks, forB.data.stocks]).toEqual([['600000'], ['000001']])
    forB.resolve({ stocks: [l1Of('000001', 2, { bid: 11.2, ask: 11.21, last: 11.23 })] })
    await second
    forA.resolve({ stocks: [l1Of('600000', 1, { bid: 8.54, ask: 8.55, last: 8.5 })] })
    await first
    expect(buy.buyState.code).toBe('000001')
    expect(buy.buyQuoteSnapshot.code).toBe('000001')
    expect(buy.buyState.price).toBe(11.21)
    expect(buy.buyLoading).toBe(false)
    expect(server.subscriptions()).toEqual([
      ['600000', 2],
      ['000001', 1],
    ])
  })

  it('shows the security limits when no snapshot comes, and completes when the estimates fail', async () => {
    server.answers['08'] = () => {
      throw '请求超时'
    }
    server.answers['181'] = () => {
      throw '资金查询失败'
    }
    server.answers['182'] = () => {
      throw '请求超时'
    }
    const buy = useRegularBuyStore()
    await buy.setBuyState(A)
    expect(buy.buyQuoteSnapshot).toMatchObject({ code: '600000', name: '浦发银行', last: '8.50', upper: '9.35', lower: '7.65', preClose: '--' })
    expect(buy.buyState.price).toBe(8.5)
    expect(buy.maxBuyQuantity).toBe(0)
    expect(buy.buyState.money).toBe(0)
    expect(buy.buyLoading).toBe(false)
    expect(server.subscriptions()).toEqual([['600000', 1]])
  })

  it('takes a Shenzhen market-price buy at the upper limit', async () => {
    const buy = useRegularBuyStore()
    await buy.setBuyState(B)
    buy.updateBuyState({ priceType: 7 })
    buy.updateControlParam()
    buy.setBuyPrice()
    expect(buy.buyState.price).toBe(12.35)
    expect(buy.controlParam).toMatchObject({ minQ: 200, stepQ: 200, maxQ: 300_000 })
  })

  it('routes the estimates to the market’s cluster and reads that cluster’s buying power', async () => {
    await tearDownTrading()
    await start([2, 1])
    useFundStore().clusterFunds = { 1: { buyingPower: 1 }, 2: { buyingPower: 2 } }
    const buy = useRegularBuyStore()
    await buy.setBuyState(A)
    expect(server.sent('08')[0]![2]).toBe(2) // the first connected cluster
    expect(server.sent('181')[0]![2]).toBe(1)
    expect(server.sent('181')[0]![1].availableAmount).toBe(1)
    expect(server.sent('182')[0]![2]).toBe(1)
  })
})

describe('buy estimates', () => {
  beforeEach(() => start())

  it('only the newest buyable-quantity answer counts', async () => {
    const buy = useRegularBuyStore()
    await buy.setBuyState(A)
    server.holding.add('181')
    const older = buy.updateMaxBuyQuantity()
    const newer = buy.updateMaxBuyQuantity()
    await settle()
    const [first, second] = [server.take('181'), server.take('181')]
    second.resolve({ quantity: 300 })
    await newer
    first.resolve({ quantity: 900 })
    await older
    expect(buy.maxBuyQuantity).toBe(300)
  })

  it('without a price the buyable quantity and the estimate are 0 and nothing is asked', async () => {
    const buy = useRegularBuyStore()
    await buy.setBuyState(A)
    const before = server.cmds().length
    await buy.updateBuyState({ price: null })
    await buy.updateMaxBuyQuantity()
    expect([buy.maxBuyQuantity, buy.buyState.money]).toEqual([0, 0])
    expect(server.cmds().length).toBe(before)
  })

  it('copies only the form’s own fields', async () => {
    const buy = useRegularBuyStore()
    await buy.updateBuyState({ quantity: 300, bogus: 1 } as never)
    expect(buy.buyState.quantity).toBe(300)
    expect(buy.buyState).not.toHaveProperty('bogus')
  })

  it('a fraction button asks for that percent and takes at most maxQ', async () => {
    const buy = useRegularBuyStore()
    await buy.setBuyState(shStar as SecuritySelection)
    server.answers['181'] = (d) => ({ quantity: d.percent === 0.5 ? 60_000 : 1 })
    await buy.buyFraction(0.5)
    expect(server.sent('181').at(-1)![1].percent).toBe(0.5)
    expect(buy.buyState.quantity).toBe(60_000)
    await buy.updateBuyState({ priceType: 4 })
    buy.updateControlParam()
    await buy.buyFraction(0.5)
    expect(buy.buyState.quantity).toBe(50_000)
    expect(server.cmds().at(-1)).toBe('182')
  })

  it('a failing fraction request leaves the quantity', async () => {
    const buy = useRegularBuyStore()
    await buy.setBuyState(A)
    server.answers['181'] = () => {
      throw '请求超时'
    }
    await buy.buyFraction(0.25)
    expect(buy.buyState.quantity).toBe(100)
  })
})

describe('resetting a form', () => {
  beforeEach(() => start())

  it('clears the form, keeps the typed code when asked, unsubscribes and drops late answers', async () => {
    const buy = useRegularBuyStore()
    await buy.setBuyState(A)
    server.holding.add('08')
    const pending = buy.setBuyState(B)
    await settle()
    buy.resetBuyState(false)
    server.take('08').resolve({ stocks: [l1Of('000001', 2, { bid: 1, ask: 2, last: 1.5 })] })
    await pending
    expect(buy.buyState).toEqual({
      code: '000001',
      name: '',
      market: 1,
      priceType: 2,
      price: null,
      quantity: 0,
      money: 0,
      side: 1,
      businessType: 1,
    })
    expect(buy.buySelection).toBeNull()
    expect(buy.buyQuoteSnapshot).toEqual(emptySnapshot())
    expect(buy.buyLoading).toBe(false)
    expect(server.subscriptions()).toEqual([
      ['600000', 1],
      ['600000', 2],
      ['000001', 2],
    ])
    buy.resetBuyState(true)
    expect(buy.buyState.code).toBe('')
  })

  it('an answer still on its way at log-out does not refill the reset form', async () => {
    const buy = useRegularBuyStore()
    server.holding.add('08')
    const pending = buy.setBuyState(A)
    await settle()
    resetStores(['setting', 'columns', 'theme', 'app'])
    server.take('08').resolve({ stocks: [l1Of('600000', 1, { bid: 8.54, ask: 8.55, last: 8.5 })] })
    await pending
    expect(buy.buyQuoteSnapshot).toEqual(emptySnapshot())
    expect(buy.buyState.price).toBeNull()
    expect(server.cmds()).toEqual(['08'])
  })

  it('at log-out every order store returns to its initial state', async () => {
    const buy = useRegularBuyStore()
    const sell = useRegularSellStore()
    const screen = useRegularTransactionStore()
    await buy.setBuyState(A)
    await sell.setSellState(B)
    screen.updateOrderType(2)
    resetStores(['setting', 'columns', 'theme', 'app'])
    expect(buy.buySelection).toBeNull()
    expect(buy.buyState.code).toBe('')
    expect(buy.buyQuoteSnapshot).toEqual(emptySnapshot())
    expect(sell.sellSelection).toBeNull()
    expect(sell.sellState.side).toBe(2)
    expect(sell.storeQuantity).toBe(0)
    expect(screen.orderType).toBe(1)
    // A selection after the reset is not mistaken for an older one.
    await buy.setBuyState(A)
    expect(buy.buyLoading).toBe(false)
  })
})

describe('sell form', () => {
  beforeEach(() => start())

  it('takes the sellable quantity of the position, the best bid, and the close in the fallback', async () => {
    usePositionStore().positions = [
      { code: '600000', market: 2, sellable: 5 },
      { code: '600000', market: 1, sellable: 1050 },
    ]
    const sell = useRegularSellStore()
    await sell.setSellState(A)
    expect(sell.storeQuantity).toBe(1050)
    expect(sell.sellState.price).toBe(8.54)
    expect(sell.controlParam.minQ).toBe(0)
    await sell.sellFraction(0.5)
    expect(sell.sellState.quantity).toBe(500)
    expect(server.sent('182').at(-1)![1]).toEqual({ code: '600000', market: 1, price: 8.54, quantity: 500 })
    await sell.sellFraction(1)
    expect(sell.sellState.quantity).toBe(1050)

    server.answers['08'] = () => ({ stocks: [] })
    await sell.setSellState(B)
    expect(sell.storeQuantity).toBe(0)
    expect(sell.sellQuoteSnapshot).toMatchObject({ last: '11.23', preClose: '11.23' })
    expect(server.subscriptions()).toEqual([
      ['600000', 1],
      ['600000', 2],
      ['000001', 1],
    ])
  })

  it('refreshes the sellable quantity after a position change', async () => {
    const sell = useRegularSellStore()
    await sell.setSellState(A)
    expect(sell.storeQuantity).toBe(0)
    usePositionStore().positions = [{ code: '600000', market: 1, sellable: 300 }]
    sell.updateStoreQuantity()
    expect(sell.storeQuantity).toBe(300)
    sell.updateStoreQuantity('000001', 2)
    expect(sell.storeQuantity).toBe(0)
  })

  it('a failing estimate leaves the amount', async () => {
    const sell = useRegularSellStore()
    await sell.setSellState(A)
    const money = sell.sellState.money
    server.answers['182'] = () => {
      throw '请求超时'
    }
    await sell.updateSellState({ quantity: 700 })
    expect(sell.sellState.quantity).toBe(700)
    expect(sell.sellState.money).toBe(money)
  })
})
