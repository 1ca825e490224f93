// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { ElInputNumber } from 'element-plus'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, type PropType } from 'vue'
import InputQuantity from '../../src/components/trading/InputQuantity.vue'
import SecurityCodeInput from '../../src/components/trading/SecurityCodeInput.vue'
import { linkClient } from '../../src/core/linkClient'
import ReverseRepoScreen from '../../src/screens/repo/ReverseRepoScreen.vue'
import { useFundStore } from '../../src/stores/fund'
import { useReverseRepoStore } from '../../src/stores/reverseRepo'
import { useSettingStore } from '../../src/stores/setting'
import type { FakeNative } from '../core/fakeNative'
import { setUpTrading, tearDownTrading, type TradeServer } from '../trade/tradeSupport'
import { gc007, r001, repoL1, row } from './fixtures'

// The browser-like environment may not read the demo key files outside the page folder.
vi.mock('../../src/core/buildSettings', () => ({
  APP_VERSION: '1.7.9',
  BROKER_CONFIG_URL: 'http://127.0.0.1:1004/security.json',
  SERVER_PUBLIC_KEY_PEM: '',
  HANDSHAKE_TEXT: '0123456789',
}))

// The grid itself is tested with the grid; here it only shows its rows and
// passes a double-click on.
const refreshed: unknown[] = []
const GridStub = defineComponent({
  props: {
    id: String,
    data: { type: Array as PropType<Record<string, unknown>[]>, default: () => [] },
    onRowDoubleClick: Function as PropType<(row: Record<string, unknown>) => void>,
  },
  setup(props, { expose }) {
    expose({ refreshTable: (colId?: string) => refreshed.push(colId) })
    return () =>
      h(
        'div',
        { class: 'grid-stub', 'data-id': props.id },
        props.data.map((r) =>
          h('div', { class: 'grid-stub__row', onDblclick: () => props.onRowDoubleClick?.(r) }, `${r.code}|${r.income}`),
        ),
      )
  },
})
const HeadStub = defineComponent({
  props: { title: String },
  emits: ['refresh'],
  setup(props, { emit }) {
    return () => h('div', { class: 'head-stub', onClick: () => emit('refresh') }, props.title)
  },
})

// The order and deal lists are tested with the query screens; here only their settings count.
const listProps = { id: String, tableName: String, channel: Number, status: Array, columns: Array, active: Boolean }
const OrderListStub = defineComponent({ name: 'OrderList', props: listProps, setup: () => () => h('div', { class: 'order-list-stub' }) })
const DealListStub = defineComponent({ name: 'DealList', props: listProps, setup: () => () => h('div', { class: 'deal-list-stub' }) })

let fake: FakeNative
let server: TradeServer
let wrapper: VueWrapper | null = null

beforeEach(async () => {
  ;({ fake, server } = await setUpTrading([1, 2]))
  refreshed.length = 0
  server.answers['0621'] = (d) => {
    const repos = d.repos as { code: string }[] | undefined
    if (!repos) return { reverseRepoList: [row({ code: '204007', income: 1.85 }), row({ code: '131810', market: 2, income: 1.7, day: 1 })] }
    return repos[0]!.code === '204007'
      ? { reverseRepoList: [row({ code: '204007', day: 7, useable: 'T+7日', desirable: 'T+8日' })] }
      : { reverseRepoList: [row({ code: '131810', market: 2, day: 1, useable: 'T+1日', desirable: 'T+2日' })] }
  }
  server.answers['062'] = (d) => ({ securityInfo: d.code === '131810' ? [r001] : [gc007] })
  server.answers['08'] = (d) => ({
    stocks: [(d.stocks as string[])[0] === '204007' ? repoL1('204007', 1, 1.85) : repoL1('131810', 2, 1.765)],
  })
  server.answers['07'] = () => ({})
  server.answers['182'] = (d) => ({ preFreezeAmount: Number(d.price) * Number(d.quantity) })
  server.answers['181'] = () => ({ quantity: 400 })
  server.answers['10'] = () => ({ xid: 'X-9' })
  useSettingStore().setSetting('singleTradeAck', false)
  useFundStore().clusterFunds = { 1: { buyingPower: 1234567.5 }, 2: { buyingPower: 20000 } }
})
afterEach(async () => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  await tearDownTrading()
})

async function mountScreen() {
  wrapper = mount(ReverseRepoScreen, { attachTo: document.body, global: { stubs: { GridView: GridStub, ListHead: HeadStub, OrderList: OrderListStub, DealList: DealListStub } }, })
  await flushPromises()
  return wrapper
}

async function choose(w: VueWrapper, record: { code?: string }) {
  w.findComponent(SecurityCodeInput).vm.$emit('select-code', record)
  const repo = useReverseRepoStore()
  await vi.waitFor(() => expect(!repo.loading && repo.reverseRepoState.code === record.code).toBe(true), { timeout: 10_000 })
  await flushPromises()
}

const listRows = (w: VueWrapper) => w.findAll('.grid-stub__row').map((r) => r.text())
const submitButton = (w: VueWrapper) => w.find('.submit-bar__submit')
const fractions = (w: VueWrapper) => w.findAll('.repo-form__fractions button')

describe('reverse-repo screen', { timeout: 30_000 }, () => {
  it('loads the whole product list at creation from the first cluster and merges pushes of shown codes only', async () => {
    const w = await mountScreen()
    expect(server.sent('0621')).toEqual([['0621', {}, 1]])
    expect(w.find('.grid-stub').attributes('data-id')).toBe('reverse-repo')
    expect(w.find('.head-stub').text()).toBe('通用回购列表')
    expect(listRows(w)).toEqual(['204007|1.85', '131810|1.7'])
    linkClient.notify('0622', [row({ code: '131810', market: 2, income: 2.05 }), row({ code: '888880', income: 9 })])
    await nextTick()
    expect(listRows(w)).toEqual(['204007|1.85', '131810|2.05'])
  })

  it('reloads the list and redraws the table on refresh', async () => {
    const w = await mountScreen()
    await w.find('.head-stub').trigger('click')
    await flushPromises()
    expect(server.sent('0621')).toHaveLength(2)
    expect(refreshed).toHaveLength(1)
  })

  it('selects a double-clicked product through the repo look-up and shows its figures', async () => {
    const w = await mountScreen()
    await w.findAll('.grid-stub__row')[1]!.trigger('dblclick')
    const repo = useReverseRepoStore()
    await vi.waitFor(() => expect(repo.loading === false && repo.reverseRepoState.code === '131810').toBe(true))
    await flushPromises()
    expect(server.sent('062')[0]![1]).toEqual({ code: '131810', market: undefined, limit: 10 })
    const text = w.find('.repo-form').text()
    expect(text).toContain('可用资金：20,000 元')
    expect(text).toContain('100元/张')
    expect(text).toContain('预估融出资金 1000 元')
    expect(text).toContain('计息天数 1 天')
    expect(text).toContain('资金可用 T+1日')
    expect(text).toContain('资金可取 T+2日')
    // 1.765 / 365 × 1 × 10
    expect(text).toContain('预计到期收益 0.048 元')
  })

  it('shows "-" for the buying power before a product, and the buying power of the market cluster after', async () => {
    const w = await mountScreen()
    expect(w.find('.repo-form__power').text()).toBe('可用资金：-')
    await choose(w, gc007)
    expect(w.find('.repo-form__power').text()).toBe('可用资金：1,234,567.5 元')
  })

  it('lends at once with the yield as the price when nothing is wrong', async () => {
    const w = await mountScreen()
    expect(submitButton(w).text()).toBe('借出')
    expect(submitButton(w).attributes('disabled')).toBeDefined()
    await choose(w, gc007)
    w.findComponent(InputQuantity).vm.$emit('change', 1000)
    await flushPromises()
    await submitButton(w).trigger('click')
    await flushPromises()
    expect(server.sent('10')).toEqual([
      ['10', { code: '204007', name: 'GC007', market: 1, quantity: 1000, side: 2, price: 18500, priceType: 2, businessType: 7 }, 1],
    ])
    expect(document.querySelector('.order-confirm-dialog')).toBeNull()
  })

  it('opens the confirmation for a yield of 0 with its confirm disabled, and sends nothing', async () => {
    const w = await mountScreen()
    await choose(w, gc007)
    w.findComponent(ElInputNumber).vm.$emit('change', 0)
    await flushPromises()
    await submitButton(w).trigger('click')
    await flushPromises()
    const dialog = document.querySelector('.order-confirm-dialog')!
    expect(dialog.textContent).toContain('请输入年化收益')
    const confirm = dialog.querySelector<HTMLButtonElement>('.order-confirm-dialog__confirm')!
    expect(confirm.textContent).toBe(' 确认借出')
    expect(confirm.disabled).toBe(true)
    expect(server.sent('10')).toEqual([])
  })

  it('a yield change refreshes the expected income; a fraction fills the quantity and stays marked until the yield changes', async () => {
    const w = await mountScreen()
    expect(fractions(w).map((b) => b.text())).toEqual(['1/4', '2/4', '3/4', '全部'])
    expect(fractions(w).every((b) => b.attributes('disabled') !== undefined)).toBe(true)
    await choose(w, gc007)
    await fractions(w)[3]!.trigger('click')
    await flushPromises()
    const repo = useReverseRepoStore()
    expect(repo.reverseRepoState.quantity).toBe(400)
    expect(server.sent('181')[0]![1]).toMatchObject({ availableAmount: 1234567.5, percent: 1, price: 100 })
    expect(fractions(w).map((b) => b.classes('is-active'))).toEqual([false, false, false, true])
    w.findComponent(ElInputNumber).vm.$emit('change', 2.5)
    await flushPromises()
    expect(repo.reverseRepoState.expectedIncome).toBe('19.178') // 2.5 / 365 × 7 × 400
    expect(fractions(w).some((b) => b.classes('is-active'))).toBe(false)
  })

  it('shows a failing fraction request as an error message and keeps the quantity', async () => {
    server.answers['181'] = () => {
      throw '可用资金查询失败'
    }
    const w = await mountScreen()
    await choose(w, gc007)
    await fractions(w)[0]!.trigger('click')
    await flushPromises()
    expect(document.body.textContent).toContain('可用资金查询失败')
    expect(useReverseRepoStore().reverseRepoState.quantity).toBe(10)
  })

  it('takes a level-1 push of its own product as the quote without touching the yield, and a clicked price as the yield', async () => {
    const w = await mountScreen()
    await choose(w, gc007)
    const repo = useReverseRepoStore()
    fake.deliver('ws_push', { cluster: 1, cmd: '071', data: repoL1('204007', 1, 2.2) })
    fake.deliver('ws_push', { cluster: 2, cmd: '071', data: repoL1('131810', 2, 9.9) })
    await flushPromises()
    expect(repo.reverseRepoSnapshot.last).toBe(2.2)
    expect(repo.reverseRepoState.income).toBe(1.85)
    expect(w.find('.quote-panel').text()).not.toContain('涨停')
    w.find('.quote-panel')
      .findAll('*')
      .find((el) => el.text() === '2.21' && el.element.children.length === 0)!
      .trigger('click')
    await flushPromises()
    expect(repo.reverseRepoState.income).toBe(2.21)
    expect(repo.reverseRepoState.expectedIncome).toBe('0.424') // 2.21 / 365 × 7 × 10
  })

  it('resets keeping the typed code when the code input is left with another code, and clears it on reset', async () => {
    const w = await mountScreen()
    await choose(w, gc007)
    const repo = useReverseRepoStore()
    const input = w.findComponent(SecurityCodeInput)
    input.vm.$emit('update:modelValue', '2040')
    input.vm.$emit('blur')
    await flushPromises()
    expect(repo.reverseRepoState).toMatchObject({ code: '2040', name: '', quantity: 0 })
    expect(repo.reverseRepoSelection).toBeNull()
    await w.find('.submit-bar__reset').trigger('click')
    expect(repo.reverseRepoState.code).toBe('')
  })

  it("offers the day's repo orders, deals and cancellable orders as tabs, only the shown one active", async () => {
    const w = await mountScreen()
    expect(w.findAll('.tab-strip [role="tab"]').map((t) => t.text())).toEqual(['当日委托', '当日成交', '可撤委托'])
    const lists = () => [...w.findAllComponents(OrderListStub), ...w.findAllComponents(DealListStub)]
    const settings = lists().map((l) => ({ ...l.props(), columns: (l.props('columns') as { field: string }[]).map((c) => c.field) }))
    expect(settings.map(({ id, tableName, channel, status, active }) => ({ id, tableName, channel, status, active }))).toEqual([
      { id: 'reverse-entrust', tableName: '通用回购逆回购-今日委托', channel: 7, status: [0, 1, 2, 3, 4, 5, 6], active: true },
      { id: 'reverse-revocable', tableName: '通用回购逆回购-可撤委托', channel: 7, status: [0, 2, 4, 7], active: false },
      { id: 'reverse-deal', tableName: '通用回购逆回购-今日成交', channel: 7, status: undefined, active: false },
    ])
    expect(settings[0]!.columns).toEqual([
      'code', 'name', 'side', 'entrustTime', 'market', 'status', 'price', 'quantity', 'totalDealQuantity',
      'leftQuantity', 'totalDealMoney', 'cancelQuantity', 'cancelTime', 'channel', 'xid', 'cancelXid', 'errorId', 'error',
    ])
    expect(settings[1]!.columns).not.toContain('error')
    expect(settings[1]!.columns).toContain('status')
    expect(settings[2]!.columns).toEqual(['code', 'name', 'side', 'dealTime', 'market', 'dealQuantity', 'dealPrice', 'dealMoney', 'channel', 'xid'])
    await w.findAll('.tab-strip [role="tab"]')[1]!.trigger('click')
    expect(lists().map((l) => l.props('active'))).toEqual([false, false, true])
  })
})
