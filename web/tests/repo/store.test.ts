import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { resetStores } from '../../src/core/storeReset'
import { emptySnapshot } from '../../src/trading/quoteSnapshot'
import { useFundStore } from '../../src/stores/fund'
import { emptyReverseRepoState, useReverseRepoStore } from '../../src/stores/reverseRepo'
import { settle } from '../core/fakeNative'
import { setUpTrading, tearDownTrading, type TradeServer } from '../trade/tradeSupport'
import { gc007, r001, repoL1, row } from './fixtures'

let server: TradeServer

async function start(clusters = [1]) {
  ;({ server } = await setUpTrading(clusters))
  server.answers['08'] = (d) => {
    const code = (d.stocks as string[])[0]
    return { stocks: code === '204007' ? [repoL1('204007', 1, 1.85)] : [repoL1('131810', 2, 1.765)] }
  }
  server.answers['07'] = () => ({})
  server.answers['182'] = (d) => ({ preFreezeAmount: Number(d.price) * Number(d.quantity) })
  server.answers['0621'] = (d) => {
    const repos = (d.repos as { code: string }[] | undefined) ?? []
    if (repos[0]?.code === '204007') return { reverseRepoList: [row({ code: '204007', day: 7, useable: 'T+7日', desirable: 'T+8日' })] }
    return { reverseRepoList: [row({ code: '131810', market: 2, day: 1, useable: 'T+1日', desirable: 'T+2日' })] }
  }
  server.answers['181'] = (d) => ({ quantity: Math.floor(1_000_000 * Number(d.percent)) })
}

afterEach(() => tearDownTrading())

describe('selecting a repo product', () => {
  beforeEach(() => start())

  it('fills the form from the record, the quote and the list row, and subscribes last', async () => {
    const repo = useReverseRepoStore()
    const done = repo.setReverseRepoState(gc007)
    expect(repo.loading).toBe(true)
    expect(repo.reverseRepoState).toMatchObject({ code: '204007', name: 'GC007', market: 1, day: 7, quantity: 10, businessType: 7 })
    expect(repo.controlParam).toMatchObject({ minQ: 10, maxQ: 100_000, stepQ: 10, defQ: 10, precision: 3, step: 0.005 })
    await done
    expect(repo.loading).toBe(false)
    expect(repo.decimals).toBe(3)
    expect(repo.reverseRepoState).toMatchObject({
      income: 1.85,
      bearingDay: 7,
      useable: 'T+7日',
      desirable: 'T+8日',
      price: 100,
      side: 2,
      priceType: 2,
    })
    // 1.85 / 365 × 7 × 10
    expect(repo.reverseRepoState.expectedIncome).toBe('0.355')
    expect(repo.outFunds).toBe(1000)
    expect(server.sent('08')[0]![1]).toEqual({ market: 1, stocks: ['204007'] })
    expect(server.sent('182')[0]![1]).toEqual({ code: '204007', market: 1, price: 100, quantity: 10 })
    expect(server.sent('0621')[0]![1]).toMatchObject({ repos: [{ code: '204007', market: 1 }] })
    expect(server.subscriptions()).toEqual([['204007', 1]])
  })

  it('does nothing for the same code and market again', async () => {
    const repo = useReverseRepoStore()
    await repo.setReverseRepoState(gc007)
    const before = server.cmds().length
    await repo.setReverseRepoState({ ...gc007 })
    expect(server.cmds().length).toBe(before)
  })

  it('falls back to the record for a missing snapshot and a yield of its previous close', async () => {
    server.answers['08'] = () => ({ stocks: [] })
    const repo = useReverseRepoStore()
    await repo.setReverseRepoState(gc007)
    expect(repo.reverseRepoSnapshot).toMatchObject({ code: '204007', name: 'GC007', last: '1.850', upper: '999.995', lower: '0.005' })
    expect(repo.reverseRepoState.income).toBe(1.85)
    expect(repo.loading).toBe(false)
  })

  it('completes with empty list figures when the list and the estimate fail', async () => {
    server.answers['0621'] = () => {
      throw '服务繁忙'
    }
    server.answers['182'] = () => {
      throw '服务繁忙'
    }
    const repo = useReverseRepoStore()
    await repo.setReverseRepoState(r001)
    expect(repo.loading).toBe(false)
    expect(repo.reverseRepoState).toMatchObject({ bearingDay: 0, useable: '-', desirable: '-', expectedIncome: '0.000' })
    expect(repo.outFunds).toBe(0)
  })

  it('ignores a list answer that is not exactly one row', async () => {
    server.answers['0621'] = () => ({ reverseRepoList: [row({ code: '204007' }), row({ code: '204001' })] })
    const repo = useReverseRepoStore()
    await repo.setReverseRepoState(gc007)
    expect(repo.reverseRepoState.bearingDay).toBe(0)
  })

  it('does not keep the interest days of the product chosen before', async () => {
    const repo = useReverseRepoStore()
    await repo.setReverseRepoState(gc007)
    server.answers['0621'] = () => {
      throw '服务繁忙'
    }
    await repo.setReverseRepoState(r001)
    expect(repo.reverseRepoState).toMatchObject({ code: '131810', day: 1, bearingDay: 0, useable: '-', desirable: '-' })
  })

  it('drops the answers for A when B is chosen meanwhile; only B ends subscribed, A unsubscribed', async () => {
    const repo = useReverseRepoStore()
    server.holding.add('08')
    const first = repo.setReverseRepoState(gc007)
    await settle()
    const second = repo.setReverseRepoState(r001)
    await settle()
    const [forA, forB] = [server.take('08'), server.take('08')]
    forB.resolve({ stocks: [repoL1('131810', 2, 1.765)] })
    await second
    forA.resolve({ stocks: [repoL1('204007', 1, 1.85)] })
    await first
    expect(repo.reverseRepoState).toMatchObject({ code: '131810', income: 1.765, bearingDay: 1 })
    expect(repo.reverseRepoSnapshot.code).toBe('131810')
    expect(repo.loading).toBe(false)
    expect(server.subscriptions()).toEqual([
      ['204007', 2],
      ['131810', 1],
    ])
  })

  it('drops the answers of a selection that a reset overtook', async () => {
    const repo = useReverseRepoStore()
    server.holding.add('0621')
    const pending = repo.setReverseRepoState(gc007)
    await settle()
    repo.resetReverseRepoState(true)
    server.take('0621').resolve({ reverseRepoList: [row({ code: '204007', day: 7 })] })
    await pending
    expect(repo.reverseRepoState).toMatchObject({ ...emptyReverseRepoState(), market: 1 })
    expect(repo.loading).toBe(false)
  })
})

describe('changing a selected loan', () => {
  beforeEach(() => start())

  it('refreshes the estimate on a new quantity and the expected income on demand', async () => {
    const repo = useReverseRepoStore()
    await repo.setReverseRepoState(gc007)
    await repo.updateReverseRepoState({ quantity: 500 })
    expect(repo.outFunds).toBe(50_000)
    await repo.updateReverseRepoState({ income: 2.5, foo: 1 } as never)
    repo.updateIncome()
    expect('foo' in repo.reverseRepoState).toBe(false)
    expect(repo.reverseRepoState.expectedIncome).toBe('23.973') // 2.5 / 365 × 7 × 500 = 23.9726…
    expect(server.sent('182')).toHaveLength(2)
  })

  it('sets the estimate to 0 without a quantity', async () => {
    const repo = useReverseRepoStore()
    await repo.setReverseRepoState(gc007)
    await repo.updateReverseRepoState({ quantity: 0 })
    expect(repo.outFunds).toBe(0)
  })

  it('takes a fraction of the buying power of the market cluster, capped by maxQ', async () => {
    await tearDownTrading()
    await start([1, 2])
    useFundStore().clusterFunds = { 1: { buyingPower: 111 }, 2: { buyingPower: 222 } }
    const repo = useReverseRepoStore()
    await repo.setReverseRepoState(r001)
    await repo.reverseRepoFraction(0.25)
    const [, data, cluster] = server.sent('181')[0]!
    expect(cluster).toBe(2)
    expect(data).toEqual({ code: '131810', market: 2, price: 100, availableAmount: 222, priceType: 2, percent: 0.25 })
    expect(repo.reverseRepoState.quantity).toBe(50_000) // min(250,000, maxQ 50,000)
    expect(repo.reverseRepoState.expectedIncome).toBe('241.781') // 1.765 / 365 × 1 × 50,000
    expect(repo.outFunds).toBe(5_000_000)
  })

  it('rejects a failing fraction and keeps the quantity', async () => {
    server.answers['181'] = () => {
      throw '查询失败'
    }
    const repo = useReverseRepoStore()
    await repo.setReverseRepoState(gc007)
    await expect(repo.reverseRepoFraction(1)).rejects.toBe('查询失败')
    expect(repo.reverseRepoState.quantity).toBe(10)
  })
})

describe('resetting', () => {
  beforeEach(() => start())

  it('empties the form, keeps the code when asked, unsubscribes and drops the selection', async () => {
    const repo = useReverseRepoStore()
    await repo.setReverseRepoState(gc007)
    repo.resetReverseRepoState(false)
    expect(repo.reverseRepoState).toEqual({ ...emptyReverseRepoState(), code: '204007', market: 1 })
    expect(repo.reverseRepoSelection).toBeNull()
    expect(repo.reverseRepoSnapshot).toEqual(emptySnapshot())
    expect([repo.outFunds, repo.loading, repo.decimals]).toEqual([0, false, 2])
    expect(server.subscriptions().at(-1)).toEqual(['204007', 2])
    repo.resetReverseRepoState(true)
    expect(repo.reverseRepoState.code).toBe('')
  })

  it('returns to its first values when the page resets its stores', async () => {
    const repo = useReverseRepoStore()
    await repo.setReverseRepoState(gc007)
    resetStores([])
    expect(repo.reverseRepoState).toEqual(emptyReverseRepoState())
    expect(repo.reverseRepoState.market).toBeNull()
    expect(repo.reverseRepoSelection).toBeNull()
    expect(repo.controlParam.maxQ).toBe(10_000)
  })
})
