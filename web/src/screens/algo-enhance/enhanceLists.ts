// The T0 screen's lists: parent-order columns with the exposure and the
// bought and sold shares and money in place of the average price and deal
// money, and the detail lists of channel 9.
import type { ListColumn } from '../../components/grid/columns'
import { createAlgoDetailTabs, type AlgoDetailTab } from '../algo/algoTabs'
import { createParentOrderColumns, parentColumn } from '../algo/parentOrders'
import { ALGO_ENHANCE_CHANNEL } from '../../trading/algoEnhance'

// A column sized as those of the algorithm-trading list, on the cells of `base`.
function sized(base: ListColumn, px: number, extra: Partial<ListColumn> = {}): ListColumn {
  return { ...base, ...parentColumn(base.field!, base.headerName!, px), ...extra }
}

export function createEnhanceOrderColumns(): ListColumn[] {
  const trade = new Map(createParentOrderColumns().map((c) => [c.field, c]))
  const same = (field: string): ListColumn => ({ ...trade.get(field)! })
  // The quantity and price cells of the algorithm-trading list, under other fields.
  const quantityCell = (field: string, headerName: string, px: number) => sized({ ...same('quantity'), field, headerName }, px)
  const priceCell = (field: string, headerName: string, px: number) => sized({ ...same('amount'), field, headerName }, px)
  return [
    same('algoOrderId'),
    same('code'),
    same('name'),
    same('status'),
    same('algoName'),
    same('progress'),
    sized({ field: 'preExpo', headerName: '盘前敞口' }, 48, { lockPinned: undefined, cellRendererParams: { deferRender: true } }),
    quantityCell('quantity', '母单股数', 48),
    priceCell('amount', '母单金额', 48),
    same('frozenPosition'),
    sized({ field: 'expoQuantity', headerName: '敞口数量' }, 48),
    quantityCell('totalBuyDealQuantity', '买入数量', 48),
    quantityCell('totalSellDealQuantity', '卖出数量', 48),
    priceCell('totalBuyDealMoney', '买入金额', 48),
    priceCell('totalSellDealMoney', '卖出金额', 48),
    same('startTime'),
    same('endTime'),
    same('error'),
  ]
}

const DETAIL_NAMES: Record<AlgoDetailTab['name'], { id: string; tableName: string }> = {
  todayEntrust: { id: 'alg-enhance-entrust', tableName: '算法T0-委托明细' },
  todayDeal: { id: 'alg-enhance-deal', tableName: '算法T0-成交明细' },
}

/** The detail tabs of the algorithm-trading screen, on channel 9 under the T0 names. */
export function createEnhanceDetailTabs(): AlgoDetailTab[] {
  return createAlgoDetailTabs().map((tab) => ({ ...tab, ...DETAIL_NAMES[tab.name], channel: ALGO_ENHANCE_CHANNEL }))
}
