import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { ConfirmRow } from '../../src/trading/orderConfirm'
import { canLend, submitReverseRepo, type RepoSubmitSettings, type RepoSubmitUi } from '../../src/screens/repo/submitRepo'
import { emptyReverseRepoState, type ReverseRepoState } from '../../src/stores/reverseRepo'
import { setUpTrading, tearDownTrading, type TradeServer } from '../trade/tradeSupport'
import { gc007, r001 } from './fixtures'

let server: TradeServer

class RecordingUi implements RepoSubmitUi {
  dialogs: { rows: ConfirmRow[]; buttonName: string }[] = []
  notices: [string, string][] = []
  errors: string[] = []
  confirm = true
  async confirmRows(rows: ConfirmRow[], buttonName: string) {
    this.dialogs.push({ rows, buttonName })
    // The dialog's confirm button is disabled while a row has an error.
    return this.confirm && !rows.some((r) => r.error)
  }
  notifySuccess(title: string, detail: string) {
    this.notices.push([title, detail])
  }
  showError(text: string) {
    this.errors.push(text)
  }
}

const settings = (patch: Partial<RepoSubmitSettings> = {}): RepoSubmitSettings => ({
  singleTradeAck: false,
  successOrderNotify: false,
  ...patch,
})

const loan = (patch: Partial<ReverseRepoState> = {}): ReverseRepoState => ({
  ...emptyReverseRepoState(),
  code: '131810',
  name: 'R-001',
  market: 2,
  day: 1,
  income: 1.855,
  quantity: 1000,
  ...patch,
})

beforeEach(async () => {
  ;({ server } = await setUpTrading([1, 2]))
  server.answers['10'] = () => ({ xid: 'X-7' })
})
afterEach(() => tearDownTrading())

describe('lending', () => {
  it('sends at once without errors and confirmation off: a sell of units at the yield × 10,000, to the market cluster', async () => {
    const ui = new RecordingUi()
    const outcome = await submitReverseRepo(loan(), r001, settings(), ui)
    expect(outcome).toEqual({ status: 'sent', xid: 'X-7' })
    expect(ui.dialogs).toEqual([])
    const [cmd, data, cluster] = server.sent('10')[0]!
    expect([cmd, cluster]).toEqual(['10', 2])
    expect(data).toEqual({
      code: '131810',
      name: 'R-001',
      market: 2,
      quantity: 1000,
      side: 2,
      price: 18550,
      priceType: 2,
      businessType: 7,
    })
  })

  it('asks first with confirmation on, under the button "借出", and sends only when confirmed', async () => {
    const ui = new RecordingUi()
    ui.confirm = false
    expect(await submitReverseRepo(loan(), r001, settings({ singleTradeAck: true }), ui)).toEqual({ status: 'cancelled' })
    expect(ui.dialogs[0]!.buttonName).toBe('借出')
    expect(server.sent('10')).toEqual([])
    ui.confirm = true
    await submitReverseRepo(loan(), r001, settings({ singleTradeAck: true }), ui)
    expect(server.sent('10')).toHaveLength(1)
  })

  it.each([false, true])('with a yield of 0 opens the dialog with its error and sends nothing (confirmation %s)', async (ack) => {
    const ui = new RecordingUi()
    const outcome = await submitReverseRepo(loan({ income: 0 }), r001, settings({ singleTradeAck: ack }), ui)
    expect(outcome).toEqual({ status: 'cancelled' })
    expect(ui.dialogs[0]!.rows.find((r) => r.label === '年化收益')!.error).toBe('请输入年化收益')
    expect(server.sent('10')).toEqual([])
  })

  it('sends what was confirmed even when the form changes while the dialog is open', async () => {
    const state = loan()
    const ui = new RecordingUi()
    ui.confirmRows = async (rows) => {
      state.quantity = 5
      state.income = 9
      return !rows.some((r) => r.error)
    }
    await submitReverseRepo(state, r001, settings({ singleTradeAck: true }), ui)
    expect(server.sent('10')[0]![1]).toMatchObject({ quantity: 1000, price: 18550 })
  })

  it('has no amount limit: a large loan goes out without a warning', async () => {
    const ui = new RecordingUi()
    await submitReverseRepo(loan({ code: '204007', name: 'GC007', market: 1, day: 7, quantity: 100_000 }), gc007, settings(), ui)
    expect(server.sent('10')[0]![2]).toBe(1)
  })

  it('notifies the order id when asked, and shows a failure as its text', async () => {
    const ui = new RecordingUi()
    await submitReverseRepo(loan(), r001, settings({ successOrderNotify: true }), ui)
    expect(ui.notices).toEqual([['报单成功', '报单ID为 X-7']])
    server.answers['10'] = () => {
      throw '可用资金不足'
    }
    const outcome = await submitReverseRepo(loan(), r001, settings({ successOrderNotify: true }), ui)
    expect(outcome).toEqual({ status: 'failed', error: '可用资金不足' })
    expect(ui.errors).toEqual(['可用资金不足'])
    expect(ui.notices).toHaveLength(1)
    // no answer: the loan may have been taken
    server.answers['10'] = () => {
      throw '请求超时'
    }
    const open = '请求超时，结果未知的委托可能已被接受，请先在委托列表中核对，不会自动重发'
    expect(await submitReverseRepo(loan(), r001, settings(), ui)).toEqual({ status: 'unknown', error: open })
    expect(ui.errors.at(-1)).toBe(open)
  })

  it.each([
    [{ quantity: 10 }, false, true],
    [{ quantity: 0 }, false, false],
    [{ quantity: null }, false, false],
    [{ quantity: 10 }, true, false],
  ])('allows "借出" for %o while loading %s: %s', (patch, loading, allowed) => {
    expect(canLend(loan(patch as Partial<ReverseRepoState>), loading)).toBe(allowed)
  })
})
