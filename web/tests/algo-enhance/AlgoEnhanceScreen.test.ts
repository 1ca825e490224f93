// @vitest-environment happy-dom
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { ElMessageBox } from 'element-plus'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import SecurityCodeInput from '../../src/components/trading/SecurityCodeInput.vue'
import { linkClient } from '../../src/core/linkClient'
import AlgoEnhanceScreen from '../../src/screens/algo-enhance/AlgoEnhanceScreen.vue'
import { useAlgorithmEnhanceStore } from '../../src/stores/algorithmEnhance'
import { useAlgorithmTradeStore } from '../../src/stores/algorithmTrade'
import { l1Of, type TradeServer } from '../trade/tradeSupport'
import {
  GridStub,
  ImportStub,
  mountAlgoScreen,
  pufa,
  setUpAlgoScreen,
  tearDownAlgoScreen,
} from '../algo/screenSupport'

const t0 = {
  algoId: 201,
  algoName: 'T0增强',
  algoParamsSchema: [{ name: 'maxExposure', displayName: '最大敞口', type: 'integer', required: true, default: 500 }],
}

let server: TradeServer

beforeEach(async () => {
  server = await setUpAlgoScreen()
  server.answers['201'] = (d) => ({ results: d.isT0 ? [t0] : [] })
  server.answers['205'] = () => ({})
})

afterEach(tearDownAlgoScreen)

const mountScreen = () => mountAlgoScreen(AlgoEnhanceScreen)

const frozenSwitch = (w: VueWrapper) => w.findComponent({ name: 'ElSwitch' })
const entrust = (w: VueWrapper) => w.findComponent({ name: 'OrderList' })

describe('algorithm-enhancement screen', { timeout: 30_000 }, () => {
  it('asks for the T0 algorithms and parent orders and shows the T0 lists', async () => {
    const w = await mountScreen()
    expect(w.findComponent(AlgoEnhanceScreen).vm.$options.name).toBe('AlgoEnhance')
    expect(server.sent('201')).toEqual([['201', { isT0: true, channel: 9 }, 1]])
    expect(server.sent('205').map(([, , c]) => c)).toEqual([1, 2])
    expect(server.sent('202')).toEqual([])
    expect(useAlgorithmEnhanceStore().algoEnhanceList).toEqual([t0])
    expect(useAlgorithmTradeStore().algoTradeList).toEqual([])

    expect(w.find('.algo-form__head').text()).toContain('算法T0')
    const grid = w.findComponent(GridStub)
    expect(grid.props('id')).toBe('algo-enhance-order')
    expect(grid.props('colDefs')!.map((c) => c.field)).toContain('totalBuyDealMoney')
    expect(entrust(w).props()).toMatchObject({ id: 'alg-enhance-entrust', tableName: '算法T0-委托明细', channel: 9, active: true })
    expect(w.findComponent({ name: 'DealList' }).props()).toMatchObject({ id: 'alg-enhance-deal', channel: 9, active: false })
  })

  it('opens the bulk import with the T0 algorithms and rows that start frozen', async () => {
    const w = await mountScreen()
    await w.find('.algo-form__batch').trigger('click')
    const dialog = w.findComponent(ImportStub)
    expect(dialog.props('modelValue')).toBe(true)
    expect(dialog.props('algoList')).toEqual([t0])
    expect(dialog.props('defaultRowData')).toMatchObject({ frozenPosition: true })
    expect(dialog.props('exampleData')).toEqual([expect.objectContaining({ frozenPosition: true })])
  })

  it('starts with the position frozen, sends it so untouched, and switches it back on at reset', async () => {
    const w = await mountScreen()
    const store = useAlgorithmEnhanceStore()
    expect(frozenSwitch(w).props('modelValue')).toBe(true)
    w.findAllComponents({ name: 'ElSelect' })[0]!.vm.$emit('update:modelValue', 201)
    w.findComponent(SecurityCodeInput).vm.$emit('select-code', pufa)
    await vi.waitFor(() => expect(store.levelOneSnapshot.code).toBe('600000'))
    store.updateAlgoState({ quantity: 1000, amount: 300 })
    await nextTick()
    await w.find('.submit-bar__submit').trigger('click')
    await flushPromises()
    expect(server.sent('20')).toEqual([
      [
        '20',
        {
          code: '600000',
          name: '浦发银行',
          market: 1,
          algoId: 201,
          quantity: 1000,
          amount: 3000000,
          frozenPosition: true,
          startTime: '09:30:00',
          endTime: '14:55:00',
          algoParams: { maxExposure: 500 },
        },
        1,
      ],
    ])

    frozenSwitch(w).vm.$emit('update:modelValue', false)
    await nextTick()
    expect(store.fixedForm.frozenPosition).toBe(false)
    await w.find('.submit-bar__reset').trigger('click')
    await nextTick()
    expect(frozenSwitch(w).props('modelValue')).toBe(true)
    expect(store.fixedForm).toMatchObject({ code: '', algoId: null, startTime: '09:30:00', endTime: '14:55:00' })
  })

  it('follows the T0 pushes only, marks a row for the detail lists and cancels per cluster', async () => {
    vi.spyOn(ElMessageBox, 'confirm').mockResolvedValue('confirm' as never)
    const w = await mountScreen()
    linkClient.notify('203', [{ id: 9, algoOrderId: 9, algoId: 101, status: 3, _cluster: 1 }])
    linkClient.notify('206', [
      { id: 1, algoOrderId: 1, algoId: 201, status: 3, totalBuyDealMoney: 3000000, _cluster: 1 },
      { id: 2, algoOrderId: 2, algoId: 201, status: 4, _cluster: 2 },
      { id: 3, algoOrderId: 3, algoId: 201, status: 2, _cluster: 2 },
    ])
    await nextTick()
    const rows = () => w.findAll('.grid-stub__row')
    expect(rows().map((r) => [r.text(), r.classes('is-selectable')])).toEqual([
      ['1:1', true],
      ['2:2', false],
      ['2:3', true],
    ])

    await rows()[2]!.trigger('click')
    expect(useAlgorithmEnhanceStore().algoOrderId).toBe(3)
    expect(useAlgorithmTradeStore().algoOrderId).toBeNull()
    expect(entrust(w).props('options')).toEqual({ algoOrderId: 3 })
    await rows()[0]!.trigger('dblclick')
    expect(entrust(w).props('options')).toEqual({ algoOrderId: null })

    w.findComponent(GridStub).vm.$emit('selectionChanged', [1, 3], [
      { id: 1, algoOrderId: 1, _cluster: 1 },
      { id: 3, algoOrderId: 3, _cluster: 2 },
    ])
    await nextTick()
    await w.find('.list-head__cancel').trigger('click')
    await flushPromises()
    expect(server.sent('204')).toEqual([
      ['204', { algoOrderId: [1] }, 1],
      ['204', { algoOrderId: [3] }, 2],
    ])
  })

  it('shows the quote pushes of its own security under its own key', async () => {
    const w = await mountScreen()
    const store = useAlgorithmEnhanceStore()
    w.findComponent(SecurityCodeInput).vm.$emit('select-code', pufa)
    await vi.waitFor(() => expect(store.levelOneSnapshot.code).toBe('600000'))
    linkClient.notify('071', l1Of('000001', 2, { bid: 1, ask: 1, last: 11 }))
    linkClient.notify('071', l1Of('600000', 1, { bid: 10.2, ask: 10.22, last: 10.21 }))
    expect(store.levelOneSnapshot).toMatchObject({ code: '600000', last: 10.21 })
    expect(useAlgorithmTradeStore().levelOneSnapshot.code).toBe('')
  })
})
