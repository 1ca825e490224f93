import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { fillOrderForm, type OrderForms } from '../../src/screens/queries/formFill'
import type { SecurityInfo } from '../../src/trading/securityLookup'
import { useRegularSellStore } from '../../src/stores/regularSell'
import { useRegularTransactionStore } from '../../src/stores/regularTransaction'
import { l1Of, setUpTrading, tearDownTrading, type TradeServer } from '../trade/tradeSupport'

const pfyh: SecurityInfo = { code: '600000', name: '浦发银行', market: 1, businessType: 1, priceTick: 100, buyQtyUnit: 100, sellQtyUnit: 1 }

function fakeForms(found: SecurityInfo[] | Error) {
  const log: string[] = []
  const forms: OrderForms = {
    lookup: async (code, businessType, market) => {
      log.push(`lookup ${code} ${businessType} ${market}`)
      if (found instanceof Error) throw found.message
      return found
    },
    buy: (info) => void log.push(`buy ${info.code}`),
    sell: (info) => void log.push(`sell ${info.code}`),
    setOrderType: (side) => void log.push(`type ${side}`),
  }
  return { forms, log }
}

describe('a list row fills an order form', () => {
  it.each([
    ['buy from the menu', { code: '600000', market: 1, businessType: 1 }, 1, ['lookup 600000 1 1', 'buy 600000', 'type 1']],
    ['sell from the menu', { code: '110001', market: 1, businessType: 2 }, 2, ['lookup 110001 2 1', 'sell 600000', 'type 2']],
    ['a row without business type', { code: '600000', market: 1 }, 2, ['lookup 600000 1 1', 'sell 600000', 'type 2']],
    ['an allotment row', { code: '700000', market: 1, businessType: 5 }, 'Allotment', []],
    ['an allotment row with a side', { code: '700000', market: 1, businessType: 5 }, 2, []],
    ['a repo row', { code: '204001', market: 1, businessType: 7 }, 1, []],
  ])('%s', async (_name, row, action, expected) => {
    const { forms, log } = fakeForms([pfyh, { ...pfyh, code: '600001' }])
    expect(await fillOrderForm(row, action, forms)).toBe(expected.length > 0)
    expect(log).toEqual(expected)
  })

  it('changes nothing when the look-up fails or finds nothing', async () => {
    for (const found of [new Error('请求超时'), []]) {
      const { forms, log } = fakeForms(found)
      expect(await fillOrderForm({ code: '600000', market: 1, businessType: 1 }, 1, forms)).toBe(false)
      expect(log).toEqual(['lookup 600000 1 1'])
    }
  })
})

describe('with the regular forms', () => {
  let server: TradeServer
  beforeEach(async () => {
    ;({ server } = await setUpTrading([1]))
    server.answers['061'] = () => ({ securityInfo: [pfyh] })
    server.answers['08'] = () => ({ stocks: [l1Of('600000', 1, { bid: 100000, ask: 100100, last: 100000 })] })
    server.answers['07'] = () => ({})
    server.answers['181'] = () => ({ quantity: 0 })
    server.answers['182'] = () => ({ preFreezeAmount: 0 })
  })
  afterEach(tearDownTrading)

  it('looks the row up with its code, market and limit 10 and shows the sell form with it', async () => {
    expect(await fillOrderForm({ code: '600000', market: 1, businessType: 1, total: 500 }, 2)).toBe(true)
    expect(server.sent('061').map(([, data]) => data)).toEqual([{ code: '600000', market: 1, limit: 10 }])
    expect(useRegularTransactionStore().orderType).toBe(2)
    expect(useRegularSellStore().sellState.code).toBe('600000')
    expect(useRegularSellStore().sellSelection).toMatchObject({ code: '600000', name: '浦发银行' })
  })
})
