// The T0 screen's lists: parent-order columns with the exposure and the
// bought and sold shares and money in place of the average price and deal
// money, and the detail lists of channel 9.
import type { ListColumn } from '../../components/grid/columns'
import { createAlgoDetailTabs, type AlgoDetailTab } from '../algo/algoTabs'
import { createParentOrderColumns } from '../algo/parentOrders'
import { ALGO_ENHANCE_CHANNEL } from '../../trading/algoEnhance'

function sized(base: ListColumn, px: number, extra: Partial<ListColumn> = {}): ListColumn {
  return { ...base, width: px, minWidth: px, ...extra }
}

export function createEnhanceOrderColumns(): ListColumn[] {
  const trade = new Map(createParentOrderColumns().map((c) => [c.field, c]))
  const same = (field: string): ListColumn => ({ ...trade.get(field)! })
  // The quantity and price cells of the algorithm-trading list, under other fields.
  const quantityCell = (field: string, headerName: string, px: number) => sized(same('quantity'), px, { field, headerName })
  const priceCell = (field: string, headerName: string, px: number) => sized(same('amount'), px, { field, headerName })
  return [
    same('algoOrderId'),
    same('code'),
    same('name'),
    same('status'),
    same('algoName'),
    same('progress'),
    {
      field: 'preExpo',
      headerName: '盘前敞口',
      width: 150,
      minWidth: 150,
      sortable: false,
      cellRendererParams: { deferRender: true },
    },
    quantityCell('quantity', '母单股数', 100),
    priceCell('amount', '母单金额', 100),
    same('frozenPosition'),
    sized({ field: 'expoQuantity', headerName: '敞口数量', sortable: false, lockPinned: true }, 100),
    quantityCell('totalBuyDealQuantity', '买入数量', 120),
    quantityCell('totalSellDealQuantity', '卖出数量', 120),
    priceCell('totalBuyDealMoney', '买入金额', 120),
    priceCell('totalSellDealMoney', '卖出金额', 120),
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
