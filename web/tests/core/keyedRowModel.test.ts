import { describe, expect, it } from 'vitest'
import { createKeyedRowModel, defaultRowKey } from '../../src/core/keyedRowModel'
import { rowIdOf } from '../../src/components/grid/rowMenu'

type Row = Record<string, unknown>

describe('row keys', () => {
  it.each([
    [{ id: 5 }, '5'],
    [{ id: 5, _cluster: 1 }, '1:5'],
    [{ id: 5, _cluster: 2 }, '2:5'],
    [{ id: 0 }, '0'],
    [{ code: '600000' }, null],
    [null, null],
    [undefined, null],
  ])('model key of %j is %s', (record, key) => {
    expect(defaultRowKey(record as Row | null | undefined)).toBe(key)
  })

  it.each([
    [{ id: 5, _cluster: 1 }, '1:5'],
    [{ id: 5, _cluster: 2 }, '2:5'],
    [{ id: 'A7' }, 'A7'],
    [{ code: '600000', market: 1 }, '600000.1'],
    [{ code: '000001', market: 2, _cluster: 2 }, '2:000001.2'],
  ])('grid row id of %j is %s', (record, id) => {
    expect(rowIdOf(record)).toBe(id)
  })
})

describe('keyed row model', () => {
  const start = (): Row[] => [
    { id: 1, status: 4, quantity: 100 },
    { id: 2, status: 4, quantity: 200 },
    { id: 3, status: 1, quantity: 300 },
  ]

  it('inserts new keys at the front in arrival order, updates in place, keeps the order', () => {
    const model = createKeyedRowModel()
    model.setRows(start())
    const result = model.applyRecords([{ id: 9, status: 0 }, { id: 2, status: 1 }, { id: 8, status: 0 }])
    expect(result.changed).toBe(true)
    expect(result.add.map((r) => r.id)).toEqual([9, 8])
    expect(result.update).toEqual([{ id: 2, status: 1, quantity: 200 }])
    expect(result.remove).toEqual([])
    expect(model.getRows().map((r) => r.id)).toEqual([9, 8, 1, 2, 3])
    expect(model.getRows()[3]).toEqual({ id: 2, status: 1, quantity: 200 })
  })

  it('removes a row whose merged record no longer matches, reporting the old row', () => {
    const model = createKeyedRowModel({ matches: (row) => row.status !== 5 })
    model.setRows(start())
    const result = model.applyRecords([{ id: 1, status: 5 }, { id: 7, status: 5 }])
    expect(result.remove).toEqual([{ id: 1, status: 4, quantity: 100 }])
    expect(result.add).toEqual([]) // an unknown key that does not match stays out
    expect(model.getRows().map((r) => r.id)).toEqual([2, 3])
  })

  it('reports no change for the same unchanged record applied twice', () => {
    const model = createKeyedRowModel()
    model.setRows(start())
    expect(model.applyRecords([{ id: 2, status: 1 }]).changed).toBe(true)
    const before = model.getRows()
    const again = model.applyRecords([{ id: 2, status: 1 }])
    expect(again).toEqual({ add: [], update: [], remove: [], changed: false })
    expect(model.getRows()).toBe(before)
  })

  it.each([
    ['the same values', { id: 2, status: 1, price: 5 }, false],
    ['a changed value', { id: 2, price: 6 }, true],
    ['a field the row lacked', { id: 2, note: 'x' }, true],
    ['a field the row had, now without a value', { id: 2, price: undefined }, true],
    ['a field the row lacked, without a value', { id: 2, note: undefined }, false],
  ])('a pushed record with %s changes the row: %s', (_name, record, changed) => {
    const model = createKeyedRowModel()
    model.setRows([{ id: 2, status: 1, price: 5 }])
    const result = model.applyRecords([record])
    expect(result.changed).toBe(changed)
    expect(result.update).toHaveLength(changed ? 1 : 0)
  })

  it('treats the same id from two clusters as two rows', () => {
    const model = createKeyedRowModel()
    model.setRows([])
    const result = model.applyRecords([{ id: 5, _cluster: 1, status: 0 }, { id: 5, _cluster: 2, status: 0 }])
    expect(result.add).toHaveLength(2)
    model.applyRecords([{ id: 5, _cluster: 2, status: 1 }])
    expect(model.getRows()).toEqual([
      { id: 5, _cluster: 1, status: 0 },
      { id: 5, _cluster: 2, status: 1 },
    ])
  })

  it('gives one change per key when a key comes several times in one batch', () => {
    const model = createKeyedRowModel({ matches: (row) => row.status !== 5 })
    model.setRows(start())
    const result = model.applyRecords([
      { id: 9, status: 0 },
      { id: 9, status: 2 }, // added then changed: still one added row
      { id: 1, status: 5 },
      { id: 1, status: 2 }, // gone then back: the row stays where it was, updated
      { id: 3, status: 5 },
    ])
    expect(result.add).toEqual([{ id: 9, status: 2 }])
    expect(result.update).toEqual([{ id: 1, status: 2 }])
    expect(result.remove).toEqual([{ id: 3, status: 1, quantity: 300 }])
    expect(model.getRows().map((r) => r.id)).toEqual([9, 1, 2])
  })

  it('ignores non-lists, missing records and records without a key', () => {
    const model = createKeyedRowModel()
    model.setRows(start())
    expect(model.applyRecords({ id: 1 }).changed).toBe(false)
    expect(model.applyRecords([null, undefined, { code: '600000' }]).changed).toBe(false)
    expect(model.getRows()).toHaveLength(3)
  })

  it('uses the given key and merge', () => {
    const model = createKeyedRowModel<Row>({
      getKey: (r) => (r ? `${String(r.code)}.${String(r.market)}` : null),
      merge: (old, rec) => ({ ...old, ...rec, total: Number(old.total) + Number(rec.total) }),
    })
    model.setRows([{ code: '600000', market: 1, total: 100 }])
    const result = model.applyRecords([{ code: '600000', market: 1, total: 50 }])
    expect(result.update).toEqual([{ code: '600000', market: 1, total: 150 }])
  })

  it('keeps order and keys right through many removals and later changes', () => {
    const model = createKeyedRowModel({ matches: (row) => row.status !== 5 })
    model.setRows(Array.from({ length: 300 }, (_, i) => ({ id: 300 - i, status: 0 })))
    // every row but each third leaves the list, in three batches
    for (let part = 0; part < 3; part++) {
      const gone = Array.from({ length: 100 }, (_, i) => part * 100 + i + 1).filter((id) => id % 3 !== 0)
      expect(model.applyRecords(gone.map((id) => ({ id, status: 5 }))).remove).toHaveLength(gone.length)
    }
    const left = model.getRows().map((r) => r.id)
    expect(left).toEqual(Array.from({ length: 100 }, (_, i) => 300 - 3 * i))
    const result = model.applyRecords([{ id: 3, status: 1 }, { id: 301, status: 0 }, { id: 2, status: 0 }])
    expect(result.update).toEqual([{ id: 3, status: 1 }])
    expect(result.add.map((r) => r.id)).toEqual([301, 2])
    const rows = model.getRows()
    expect(rows.slice(0, 3).map((r) => r.id)).toEqual([301, 2, 300])
    expect(rows.at(-1)).toEqual({ id: 3, status: 1 })
    expect(rows).toHaveLength(102)
  })

  it('rebuilds its index when the rows are replaced', () => {
    const model = createKeyedRowModel()
    model.setRows(start())
    model.setRows([{ id: 4, status: 0 }])
    const result = model.applyRecords([{ id: 1, status: 0 }, { id: 4, status: 1 }])
    expect(result.add).toEqual([{ id: 1, status: 0 }])
    expect(result.update).toEqual([{ id: 4, status: 1 }])
  })

  it.each([
    ['before any slice of keying', 0],
    ['while it is keyed in slices', 1],
    ['once it is keyed', 50],
  ])('finds the right rows of a long list set whole %s', async (_name, turns) => {
    const model = createKeyedRowModel()
    // newest first; key 7 twice: the older row (further down) is the list's
    const rows: Row[] = Array.from({ length: 30_000 }, (_, i) => ({ id: 30_000 - i, status: 0 }))
    rows.push({ id: 7, status: 9 })
    model.setRows(rows)
    for (let t = 0; t < turns; t++) await new Promise((resolve) => setTimeout(resolve, 0))
    const result = model.applyRecords([{ id: 1, status: 2 }, { id: 30_000, status: 2 }, { id: 7, status: 3 }, { id: 30_001, status: 0 }])
    expect(result.update).toEqual([{ id: 1, status: 2 }, { id: 30_000, status: 2 }, { id: 7, status: 3 }])
    expect(result.add).toEqual([{ id: 30_001, status: 0 }])
    expect(model.getRows().at(-1)).toEqual({ id: 7, status: 3 })
  })
})
