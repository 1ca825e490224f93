import { afterEach, describe, expect, it, vi } from 'vitest'
import type { ConfirmRow } from '../../src/trading/orderConfirm'
import { resetTaskNotices, setTaskNotices, useBackgroundTasksStore } from '../../src/stores/backgroundTasks'
import { useDovTransferStore } from '../../src/stores/dovTransfer'
import { submitTransfer, type TransferUi } from '../../src/screens/transfer/submitTransfer'
import type { ExportColumn } from '../../src/core/fileExport'
import { transferLogColumns } from '../../src/screens/transfer/transferLogColumns'
import { toExportRow } from '../../src/components/grid/exportRows'
import type { TransferForm } from '../../src/trading/transferRules'
import { useTransferLog } from '../../src/screens/transfer/useTransferLog'
import { pageBus } from '../../src/core/pageBus'
import { useSettingStore } from '../../src/stores/setting'
import { settle, type FakeNative } from '../core/fakeNative'
import { push } from '../core/linkTestSupport'
import { setUpTrading, tearDownTrading, type TradeServer } from '../trade/tradeSupport'

class RecordingUi implements TransferUi {
  dialogs: { rows: ConfirmRow[]; buttonName: string }[] = []
  notices: string[] = []
  errors: string[] = []
  confirm = true
  async confirmRows(rows: ConfirmRow[], buttonName: string) {
    this.dialogs.push({ rows, buttonName })
    // The dialog's confirm button is disabled while a row has an error.
    return this.confirm && !rows.some((r) => r.error)
  }
  notifySuccess(text: string) {
    this.notices.push(text)
  }
  showError(text: string) {
    this.errors.push(text)
  }
}

let fake: FakeNative
let server: TradeServer

async function start(clusters: number[]) {
  ;({ fake, server } = await setUpTrading(clusters))
  server.answers['19'] = () => ({})
}
afterEach(() => tearDownTrading())

/** Submits like the screen does: the store's form, its busy flag and its clearing. */
async function submit(form: Partial<TransferForm>, clusters: number[], ui: RecordingUi, singleTradeAck = false) {
  const store = useDovTransferStore()
  Object.assign(store.form, form)
  const busy: boolean[] = []
  const outcome = await submitTransfer(store.form, clusters, singleTradeAck, ui, {
    setBusy: (b) => {
      busy.push(b)
      store.setLoading(b)
    },
    clearForm: () => store.clearForm(),
  })
  return { outcome, busy, store }
}

describe('submitting a transfer', () => {
  it('with one cluster sends straight to it, exactly in 1/10,000 yuan, and clears the form', async () => {
    await start([1])
    const ui = new RecordingUi()
    const { outcome, busy, store } = await submit({ side: 1, amount: 123.45 }, [1], ui)
    expect(outcome).toEqual({ status: 'sent' })
    expect(server.sent('19')).toEqual([['19', { side: 1, amount: 1_234_500 }, 1]])
    expect(ui.dialogs).toEqual([])
    expect(ui.notices).toEqual(['请求已提交'])
    expect(busy).toEqual([true, false])
    expect(store.form).toEqual({ cluster: null, side: null, amount: 0 })
    expect(store.loading).toBe(false)
  })

  it('asks first when every trade is to be confirmed, with no cluster row for one cluster; cancel keeps the form', async () => {
    await start([2])
    const ui = new RecordingUi()
    ui.confirm = false
    const { outcome, store } = await submit({ side: 2, amount: 5000 }, [2], ui, true)
    expect(outcome).toEqual({ status: 'cancelled' })
    expect(ui.dialogs).toEqual([
      {
        buttonName: '划拨',
        rows: [
          { label: '划拨方向', value: 'dovrem > 主柜', error: '' },
          { label: '划拨金额(元)', value: '5,000', error: '' },
        ],
      },
    ])
    expect(server.sent('19')).toEqual([])
    expect(store.form).toEqual({ cluster: null, side: 2, amount: 5000 })
  })

  it('opens the confirmation for an amount of 0 even without asking, and nothing goes out', async () => {
    await start([1])
    const ui = new RecordingUi()
    const { outcome } = await submit({ side: 1, amount: 0 }, [1], ui)
    expect(outcome).toEqual({ status: 'cancelled' })
    expect(ui.dialogs[0]!.rows[1]).toEqual({ label: '划拨金额(元)', value: '', error: '请输入划拨金额' })
    expect(server.sent('19')).toEqual([])
  })

  it('with two clusters wants a cluster first, then sends to the chosen one', async () => {
    await start([1, 2])
    const ui = new RecordingUi()
    const first = await submit({ side: 2, amount: 100 }, [1, 2], ui, true)
    expect(first.outcome).toEqual({ status: 'invalid', error: '请选择划拨中心' })
    expect(ui.errors).toEqual(['请选择划拨中心'])
    expect(ui.dialogs).toEqual([])
    expect(first.store.form).toEqual({ cluster: null, side: 2, amount: 100 })

    await submit({ cluster: 2 }, [1, 2], ui, true)
    expect(ui.dialogs[0]!.rows.at(-1)).toEqual({ label: '划拨中心', value: '深圳中心', error: '' })
    expect(server.sent('19')).toEqual([['19', { side: 2, amount: 1_000_000 }, 2]])
  })

  // A failed or timed-out transfer may have been taken all the same: a form
  // left filled would invite a second one.
  it.each(['主柜可取资金不足', '请求超时'])('shows the failure text %s and clears the form', async (failure) => {
    await start([1, 2])
    server.answers['19'] = () => {
      throw failure
    }
    const ui = new RecordingUi()
    const { outcome, busy, store } = await submit({ cluster: 2, side: 1, amount: 100 }, [1, 2], ui)
    expect(outcome).toEqual({ status: 'failed', error: failure })
    expect(server.sent('19')).toEqual([['19', { side: 1, amount: 1_000_000 }, 2]])
    expect(ui.errors).toEqual([failure])
    expect(ui.notices).toEqual([])
    expect(busy).toEqual([true, false])
    expect(store.form).toEqual({ cluster: null, side: null, amount: 0 })
  })
})

const record = (id: number, patch: Record<string, unknown> = {}) => ({
  id,
  bizNo: `B${id}`,
  side: 1,
  amount: 1_000_000,
  status: 0,
  source: 1,
  requestTime: 1_700_000_000,
  resultTime: 0,
  errorId: '',
  error: '',
  ...patch,
})

describe('the transfer log', () => {
  it('loads every cluster in cluster order, skipping one that failed; a failed load keeps the rows', async () => {
    await start([1, 2])
    server.answers['192'] = (_d, cluster) => {
      if (cluster === 1) return { results: [record(11), record(12)] }
      return { results: [record(21)] }
    }
    const store = useDovTransferStore()
    expect(await store.loadLogs()).toBe(true)
    expect(store.logs.map((r) => r.id)).toEqual([11, 12, 21])

    server.answers['192'] = (_d, cluster) => {
      if (cluster === 2) throw '请求超时'
      return { results: [record(13)] }
    }
    await store.loadLogs()
    expect(store.logs.map((r) => r.id)).toEqual([13])

    server.answers['192'] = () => {
      throw '请求超时'
    }
    expect(await store.loadLogs()).toBe(false)
    expect(store.logs.map((r) => r.id)).toEqual([13])
  })

  it('follows the pushes: the result of a submitted transfer replaces its row in place, a new one goes on top', async () => {
    await start([1])
    server.answers['192'] = () => ({ results: [record(1, { status: 1, resultTime: 1_700_000_100 }), record(2)] })
    const changes: unknown[] = []
    const log = useTransferLog({
      onChange: (c) => changes.push([c.add.map((r) => r.id), c.update.map((r) => r.id), c.remove.length]),
    })
    await log.start()
    const store = useDovTransferStore()
    expect(store.logs.map((r) => r.id)).toEqual([1, 2])

    // The transfer is submitted; the server reports it as running, then done.
    await submit({ side: 1, amount: 100 }, [1], new RecordingUi())
    push(fake, 1, '191', record(3))
    await settle()
    expect(store.logs.map((r) => [r.id, r.status])).toEqual([[3, 0], [1, 1], [2, 0]])
    push(fake, 1, '191', record(3, { status: 1, resultTime: 1_700_000_200 }))
    push(fake, 1, '191', record(2, { status: 2, errorId: 'E1', error: '主柜可取资金不足' }))
    await settle()
    expect(store.logs.map((r) => [r.id, r.status])).toEqual([[3, 1], [1, 1], [2, 2]])
    expect(store.logs[2]).toMatchObject({ errorId: 'E1', error: '主柜可取资金不足' })
    expect(changes).toEqual([[[3], [], 0], [[], [3], 0], [[], [2], 0]])

    // The same record again changes nothing.
    push(fake, 1, '191', record(2, { status: 2, errorId: 'E1', error: '主柜可取资金不足' }))
    await settle()
    expect(changes).toHaveLength(3)

    // A push without an id cannot be placed.
    push(fake, 1, '191', { status: 1 })
    await settle()
    expect(store.logs).toHaveLength(3)

    log.stop()
    push(fake, 1, '191', record(4))
    await settle()
    expect(store.logs).toHaveLength(3)
  })

  it('keeps a push that arrives while the log is being read', async () => {
    await start([1])
    server.holding.add('192')
    const store = useDovTransferStore()
    const loading = store.loadLogs()
    await settle()
    store.applyLogPush(record(5, { status: 1, _cluster: 1 }))
    server.take('192').resolve({ results: [record(5, { status: 0 }), record(6)] })
    await loading
    expect(store.logs.map((r) => [r.id, r.status])).toEqual([[5, 1], [6, 0]])
  })

  it('listens again and reloads after an account switch', async () => {
    await start([1])
    let answers = [record(1)]
    server.answers['192'] = () => ({ results: answers })
    const log = useTransferLog()
    await log.start()
    answers = [record(7)]
    pageBus.emit('account-switched')
    await settle()
    expect(useDovTransferStore().logs.map((r) => r.id)).toEqual([7])
    log.stop()
  })

  it('a screen on its way out leaves its successor listening', async () => {
    await start([1])
    server.answers['192'] = () => ({ results: [] })
    const leaving = useTransferLog()
    await leaving.start()
    const next = useTransferLog()
    await next.start()
    leaving.stop()
    push(fake, 1, '191', record(8))
    await settle()
    expect(useDovTransferStore().logs.map((r) => r.id)).toEqual([8])
    next.stop()
  })

  it('exports the rows as CSV in the background under its own name, amounts in yuan and names for the enumerations', async () => {
    await start([1])
    fake.handlers['plugin:dialog|save'] = () => '/tmp/out/log.csv'
    fake.dirs.add('/tmp/out')
    useSettingStore().setSetting('exportPath', '/tmp/out')
    const rows = [
      record(1, { amount: 1_234_500, status: 2, side: 2, source: 0, resultTime: 0, error: '余额不足, 请核对' }),
    ].map((r) => toExportRow(r))
    const notices: string[] = []
    setTaskNotices({ success: (content, title) => notices.push(`${content} ${title}`) })
    try {
      const log = useTransferLog()
      await log.exportLog(transferLogColumns() as ExportColumn[], rows)
      await vi.waitFor(() => expect(notices).toEqual(['Dovrem与主柜划拨记录 导出成功']))
    } finally {
      resetTaskNotices()
    }
    expect(useBackgroundTasksStore().length).toBe(0)
    const text = fake.files.get('/tmp/out/log.csv')!
    const lines = text.replace('\uFEFF', '').split('\n')
    expect(lines[0]).toBe('流水号,划拨方向,划拨金额,状态,划拨来源,发起时间,结束时间,错误ID,错误信息')
    const time = new Date(1_700_000_000 * 1000)
    const hms = [time.getHours(), time.getMinutes(), time.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':')
    expect(lines[1]).toBe(`B1,dovrem > 主柜,123.45,失败,管理系统,${hms},--,,"余额不足, 请核对"`)
    const save = fake.callsOf('plugin:dialog|save')[0] as { options: { defaultPath: string } }
    expect(save.options.defaultPath).toMatch(/^\/tmp\/out\/Dovrem与主柜划拨记录\d{8}\.csv$/)
  })
})
