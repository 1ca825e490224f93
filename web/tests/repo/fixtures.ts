// Repo products as the look-up returns them, and their list rows.
import type { SecurityInfo } from '../../src/trading/securityLookup'
import type { RepoRow } from '../../src/trading/repoRules'

export const gc007: SecurityInfo = {
  code: '204007',
  name: 'GC007',
  market: 1,
  businessType: 7,
  priceTick: 50,
  preClose: 18500,
  maxPrice: 9999950,
  minPrice: 50,
  status: 0,
  securityTypeIndex: 30,
  buyQtyUnit: 10,
  sellQtyUnit: 10,
  buyQtyUpperLimit: 100_000,
  sellQtyUpperLimit: 100_000,
  marketBuyQtyUnit: 10,
  marketSellQtyUnit: 10,
  marketBuyQtyUpperLimit: 100_000,
  marketSellQtyUpperLimit: 100_000,
}

export const r001: SecurityInfo = {
  code: '131810',
  name: 'R-001',
  market: 2,
  businessType: 7,
  priceTick: 10,
  preClose: 17650,
  maxPrice: 9999990,
  minPrice: 10,
  status: 0,
  securityTypeIndex: 30,
  buyQtyUnit: 10,
  sellQtyUnit: 10,
  buyQtyUpperLimit: 100_000,
  sellQtyUpperLimit: 50_000,
}

export const row = (patch: Partial<RepoRow> & { code: string }): RepoRow => ({
  name: patch.code,
  market: 1,
  income: 1.85,
  preClose: 1.8,
  term: '7天',
  day: 7,
  useable: 'T+7日',
  desirable: 'T+8日',
  ...patch,
})

export function repoL1(code: string, market: number, last: number) {
  return {
    code,
    market,
    name: code,
    last,
    preClose: last,
    riseFallRange: 0,
    riseFallPer: 0,
    upper: 0,
    lower: 0,
    buyData: [{ buy: last - 0.01, buyQty: 1000 }],
    sellData: [{ sell: last + 0.01, sellQty: 2000 }],
  }
}
