// @vitest-environment happy-dom
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { ElMessageBox } from 'element-plus'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import SecurityCodeInput from '../../src/components/trading/SecurityCodeInput.vue'
import { linkClient } from '../../src/core/linkClient'
import AlgoTradeScreen from '../../src/screens/algo/AlgoTradeScreen.vue'
import { useAlgorithmTradeStore } from '../../src/stores/algorithmTrade'
import { type TradeServer } from '../trade/tradeSupport'
import {
  GridStub,
  ImportStub,
  mountAlgoScreen,
  pufa,
  setUpAlgoScreen,
  tearDownAlgoScreen,
  type Row,
} from './screenSupport'

const twap = {
  algoId: 101,
  algoName: 'TWAP',
  algoParamsSchema: [{ name: 'side', displayName: '买卖方向', type: 'integer', required: true, default: 1 }],
}

let server: TradeServer

beforeEach(async () => {
  server = await setUpAlgoScreen()
  server.answers['201'] = () => ({ results: [twap] })
})

afterEach(tearDownAlgoScreen)

const mountScreen = () => mountAlgoScreen(AlgoTradeScreen)

const detail = (w: VueWrapper, id: string) => w.findAllComponents({ name: id === 'alg-trade-entrust' ? 'OrderList' : 'DealList' })[0]!

describe('algorithm-trading screen', { timeout: 30_000 }, () => {
  it('asks for the algorithms and the parent orders when shown', async () => {
    const w = await mountScreen()
    expect(server.sent('201')).toEqual([['201', { channel: 8 }, 1]])
    expect(server.sent('202').map(([, , c]) => c)).toEqual([1, 2])
    expect(useAlgorithmTradeStore().algoTradeList).toEqual([twap])
    expect(w.find('.grid-stub').attributes('data-id')).toBe('algo-trade-order')
    expect(detail(w, 'alg-trade-entrust').props('active')).toBe(true)
    expect(detail(w, 'alg-trade-deal').props('active')).toBe(false)
  })

  it(`opens the bulk import with the screen's algorithms from "批量下单"`, async () => {
    const w = await mountScreen()
    const dialog = w.findComponent(ImportStub)
    expect(dialog.props('modelValue')).toBe(false)
    await w.find('.algo-form__batch').trigger('click')
    expect(dialog.props('modelValue')).toBe(true)
    expect(dialog.props('algoList')).toEqual([twap])
  })

  it('creates at once with singleTradeAck off, on the cluster of the market, with the amount in 1/10,000 yuan', async () => {
    const w = await mountScreen()
    const store = useAlgorithmTradeStore()
    w.findAllComponents({ name: 'ElSelect' })[0]!.vm.$emit('update:modelValue', 101)
    w.findComponent(SecurityCodeInput).vm.$emit('select-code', pufa)
    await vi.waitFor(() => expect(store.levelOneSnapshot.code).toBe('600000'))
    store.updateAlgoState({ quantity: 2000, amount: 12.5 })
    await nextTick()
    await w.find('.submit-bar__submit').trigger('click')
    await flushPromises()
    const [[, data, cluster]] = server.sent('20') as [[string, Row, number]]
    expect(cluster).toBe(1)
    expect(data).toEqual({
      code: '600000',
      name: '浦发银行',
      market: 1,
      algoId: 101,
      quantity: 2000,
      amount: 125000,
      frozenPosition: false,
      startTime: '09:30:00',
      endTime: '14:55:00',
      algoParams: { side: 1 },
    })
    // The form keeps its values after creating.
    expect(store.fixedForm.quantity).toBe(2000)
  })

  it('moves the end with a later start and drops the security when the code is cleared', async () => {
    const w = await mountScreen()
    const store = useAlgorithmTradeStore()
    store.updateAlgoState({ endTime: '09:45:00' })
    w.findAllComponents({ name: 'ElTimePicker' })[0]!.vm.$emit('update:modelValue', '10:00:00')
    expect(store.fixedForm).toMatchObject({ startTime: '10:00:00', endTime: '10:00:00' })

    w.findComponent(SecurityCodeInput).vm.$emit('select-code', pufa)
    await vi.waitFor(() => expect(store.levelOneSnapshot.code).toBe('600000'))
    w.findComponent(SecurityCodeInput).vm.$emit('clear')
    expect(store.fixedForm).toMatchObject({ name: '', market: null })
    expect(store.algoTradeSelection).toBeNull()
    expect(store.levelOneSnapshot.code).toBe('')
    expect(server.subscriptions()).toEqual([
      ['600000', 1],
      ['600000', 2],
    ])
  })

  it('follows the parent-order pushes, marks a row for the detail lists and cancels per cluster', async () => {
    vi.spyOn(ElMessageBox, 'confirm').mockResolvedValue('confirm' as never)
    const w = await mountScreen()
    linkClient.notify('203', [
      { id: 1, algoOrderId: 1, algoId: 101, status: 3, code: '600000', _cluster: 1 },
      { id: 1, algoOrderId: 1, algoId: 101, status: 4, code: '000001', _cluster: 2 },
      { id: 2, algoOrderId: 2, algoId: 101, status: 2, code: '000002', _cluster: 2 },
    ])
    await nextTick()
    const rows = () => w.findAll('.grid-stub__row')
    expect(rows().map((r) => [r.text(), r.classes('is-selectable')])).toEqual([
      ['1:1', true],
      ['2:1', false],
      ['2:2', true],
    ])

    await rows()[2]!.trigger('click')
    expect(useAlgorithmTradeStore().algoOrderId).toBe(2)
    expect(detail(w, 'alg-trade-entrust').props('options')).toEqual({ algoOrderId: 2 })
    await rows()[2]!.trigger('dblclick')
    expect(detail(w, 'alg-trade-entrust').props('options')).toEqual({ algoOrderId: null })

    expect(w.find('.list-head__cancel').attributes('disabled')).toBeDefined()
    const grid = w.findComponent(GridStub)
    grid.vm.$emit('selectionChanged', [1, 2], [
      { id: 1, algoOrderId: 1, _cluster: 1 },
      { id: 2, algoOrderId: 2, _cluster: 2 },
    ])
    await nextTick()
    await w.find('.list-head__cancel').trigger('click')
    await flushPromises()
    expect(ElMessageBox.confirm).toHaveBeenCalledWith('确定要对所选母单进行撤单吗', '撤单确认', expect.anything())
    expect(server.sent('204')).toEqual([
      ['204', { algoOrderId: [1] }, 1],
      ['204', { algoOrderId: [2] }, 2],
    ])
  })
})
