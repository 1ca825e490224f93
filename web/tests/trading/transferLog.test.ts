import { describe, expect, it } from 'vitest'
import { createCheckboxFilterState } from '../../src/components/grid/checkboxFilters'
import type { ListColumn, RowRecord } from '../../src/components/grid/columns'
import { compareResultTimes, TRANSFER_SIDE_FILTER, TRANSFER_STATUS_FILTER, transferLogColumns } from '../../src/screens/transfer/transferLogColumns'
import { applyTransferPush, mergeLogAnswers } from '../../src/trading/transferLog'

const columns = transferLogColumns()
const column = (field: string) => columns.find((c) => c.field === field) as ListColumn<RowRecord>
const formatted = (field: string, value: unknown) =>
  (column(field).valueFormatter as (p: { value: unknown }) => string)({ value })
const style = (field: string, value: unknown) =>
  (column(field).cellStyle as (p: { value: unknown }) => unknown)({ value })

describe('transfer log columns', () => {
  it('come in their order with their titles and widths, the end time sorted newest first', () => {
    expect(columns.map((c) => [c.field, c.headerName, c.width])).toEqual([
      ['bizNo', '流水号', 180],
      ['side', '划拨方向', 150],
      ['amount', '划拨金额', 130],
      ['status', '状态', 120],
      ['source', '划拨来源', 120],
      ['requestTime', '发起时间', 120],
      ['resultTime', '结束时间', 150],
      ['errorId', '错误ID', 120],
      ['error', '错误信息', 200],
    ])
    expect(column('bizNo').pinned).toBe('left')
    expect(column('resultTime').sort).toBe('desc')
  })

  it.each([
    ['side', 1, '主柜 > dovrem'],
    ['side', 2, 'dovrem > 主柜'],
    ['side', 9, '9'],
    ['status', 0, '处理中'],
    ['status', 3, '异常'],
    ['source', 0, '管理系统'],
    ['source', 2, 'API'],
    ['amount', 1_234_500, '123.45'],
    ['amount', 9_000_000_000_000_000, '900,000,000,000'],
    ['amount', 0, '0'],
    ['amount', undefined, '--'],
    ['requestTime', undefined, '--'],
    ['resultTime', 0, '--'],
  ])('%s %s shows %s', (field, value, text) => {
    expect(formatted(field, value)).toBe(text)
  })

  it('colours the status by its value and the error columns in the error colour', () => {
    expect([0, 1, 2, 3, 7].map((s) => style('status', s))).toEqual([
      { color: 'var(--tableInitColor)' },
      { color: 'var(--tableAllPartTradeColor)' },
      { color: 'var(--tableRejectColor)' },
      { color: 'var(--tableErrorColor)' },
      // no colour clears the one the cell had
      { color: '' },
    ])
    expect(style('error', 'x')).toEqual({ color: 'var(--tableErrorColor)' })
    expect(style('errorId', 'x')).toEqual({ color: 'var(--tableErrorColor)' })
  })

  it('filters direction and status by their boxes, all ticked at first', () => {
    const side = createCheckboxFilterState(TRANSFER_SIDE_FILTER)
    expect(TRANSFER_SIDE_FILTER.options.map((o) => o.label)).toEqual(['主柜 > dovrem', 'dovrem > 主柜'])
    expect(side.isFilterActive()).toBe(false)
    side.setTicked(1, false)
    expect([side.doesFilterPass({ side: 1 }), side.doesFilterPass({ side: 2 })]).toEqual([false, true])
    expect(side.getModel()).toEqual({ values: [2] })

    const status = createCheckboxFilterState(TRANSFER_STATUS_FILTER)
    expect(TRANSFER_STATUS_FILTER.options.map((o) => o.label)).toEqual(['处理中', '成功', '失败', '异常'])
    status.setModel({ values: [2, 3] })
    expect([0, 1, 2, 3].map((s) => status.doesFilterPass({ status: s }))).toEqual([false, false, true, true])
  })
})

describe('applying pushed records', () => {
  const rows = [
    { id: 1, status: 0, error: 'x' },
    { id: 2, status: 1 },
  ]

  it('replaces the row of the same id as a whole, in place', () => {
    const applied = applyTransferPush(rows, { id: 1, status: 1 })!
    expect(applied.rows).toEqual([{ id: 1, status: 1 }, { id: 2, status: 1 }])
    expect(applied.changes.update).toEqual([{ id: 1, status: 1 }])
    expect(rows[0]).toEqual({ id: 1, status: 0, error: 'x' }) // the given list is left alone
  })

  it('puts a new record on top; an id given as text matches the number', () => {
    expect(applyTransferPush(rows, { id: 3, status: 0 })!.rows.map((r) => r.id)).toEqual([3, 1, 2])
    expect(applyTransferPush(rows, { id: '2', status: 2 })!.rows).toEqual([rows[0], { id: '2', status: 2 }])
  })

  it('ignores a record without an id, one that is not an object, and one that changes nothing', () => {
    for (const record of [{ status: 1 }, null, 'x', [], { id: 2, status: 1 }]) expect(applyTransferPush(rows, record)).toBeNull()
  })
})

describe('transfers of two centres with the same id', () => {
  it('are two rows, each changed only by its own centre\'s push', () => {
    const loaded = mergeLogAnswers([
      { cluster: 1, result: { results: [{ id: 1, status: 0, amount: 100 }] } },
      { cluster: 2, result: { results: [{ id: 1, status: 0, amount: 200 }] } },
    ])!
    expect(loaded).toHaveLength(2)
    const sz = applyTransferPush(loaded, { id: 1, status: 2, amount: 200, _cluster: 2 })!
    expect(sz.rows).toEqual([
      { id: 1, status: 0, amount: 100, _cluster: 1 },
      { id: 1, status: 2, amount: 200, _cluster: 2 },
    ])
    expect(sz.changes.update).toEqual([{ id: 1, status: 2, amount: 200, _cluster: 2 }])
    const sh = applyTransferPush(sz.rows, { id: 1, status: 1, amount: 100, _cluster: 1 })!
    expect(sh.rows.map((r) => [r._cluster, r.status])).toEqual([
      [1, 1],
      [2, 2],
    ])
    // A new transfer of one centre whose id the other already has is a new row on top.
    const fresh = applyTransferPush(sh.rows, { id: 2, status: 0, _cluster: 1 })!
    const next = applyTransferPush(fresh.rows, { id: 2, status: 0, _cluster: 2 })!
    expect(next.changes.add).toHaveLength(1)
    expect(next.rows.map((r) => `${String(r._cluster)}:${String(r.id)}`)).toEqual(['2:2', '1:2', '1:1', '2:1'])
  })

  it('sort a running transfer (no end time) above every finished one, newest first', () => {
    const times = [1_700_000_100, undefined, 1_700_000_200, '', 0]
    // The grid negates the comparator for a descending sort.
    // (Indices are sorted: Array.prototype.sort puts undefined last by itself.)
    const desc = times.map((_, i) => i).sort((i, j) => -compareResultTimes(times[i], times[j]))
    expect(desc.slice(0, 3).sort()).toEqual([1, 3, 4])
    expect(desc.slice(3)).toEqual([2, 0])
  })
})

describe('merging the answers of the clusters', () => {
  it('keeps cluster order and skips failed or malformed answers', () => {
    expect(
      mergeLogAnswers([
        { cluster: 2, result: { results: [{ id: 'b' }] } },
        { cluster: 1, result: { results: [{ id: 'a' }, null] } },
        { cluster: 3, result: null, error: '请求超时' },
        { cluster: 4, result: { results: 'bad' } },
      ]),
    ).toEqual([
      { id: 'a', _cluster: 1 },
      { id: 'b', _cluster: 2 },
    ])
    expect(mergeLogAnswers([{ cluster: 1, result: null, error: '请求超时' }])).toBeNull()
  })
})
