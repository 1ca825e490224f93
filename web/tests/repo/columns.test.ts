import { describe, expect, it } from 'vitest'
import type { ListColumn } from '../../src/components/grid/columns'
import { createRepoColumns } from '../../src/screens/repo/repoColumns'

const byField = (field: string): ListColumn => createRepoColumns().find((c) => c.field === field)!
const format = (field: string, value: unknown, data: Record<string, unknown> = {}) =>
  (byField(field).valueFormatter as (p: unknown) => string)({ value, data })
const style = (field: string, value: unknown, data: Record<string, unknown>) =>
  (byField(field).cellStyle as (p: unknown) => unknown)({ value, data })

describe('repo list columns', () => {
  it('lists the product fields with their titles in order', () => {
    expect(createRepoColumns().map((c) => [c.field, c.headerName])).toEqual([
      ['code', '回购代码'],
      ['name', '债券名称'],
      ['market', '市场'],
      ['income', '年化收益'],
      ['term', '期限'],
      ['day', '计息天数'],
      ['useable', '资金可用'],
      ['desirable', '资金可取'],
    ])
    expect(byField('market').filter).toBe('market-filter')
    expect(byField('market').exportEnumMap).toEqual({ 1: '沪A', 2: '深A' })
  })

  it.each([
    ['market', 1, '沪A'],
    ['market', 2, '深A'],
    ['market', 3, '3'],
    ['income', 1234.505, '1,234.505'],
    ['income', 1.85, '1.85'],
    ['income', null, '--'],
  ])('shows %s %s as %s', (field, value, text) => {
    expect(format(field, value)).toBe(text)
  })

  it('colours the yield against the previous one', () => {
    expect(style('income', 1.9, { preClose: 1.85 })).toEqual({ color: 'var(--tableBuyColor)' })
    expect(style('income', 1.8, { preClose: 1.85 })).toEqual({ color: 'var(--tableSellColor)' })
    // no colour clears the one the cell had
    expect(style('income', 1.85, { preClose: 1.85 })).toEqual({ color: '' })
  })
})
