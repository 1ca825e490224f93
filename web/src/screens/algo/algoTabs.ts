// The detail lists under the algorithm-trading screen: the day's child orders
// and deals of channel 8, optionally only those of the marked parent order.
import type { ListTab } from '../common/listTabs'
import { createOrderColumns } from '../../components/grid/orderColumns'
import { ALGO_TRADE_CHANNEL } from '../../trading/algoRequests'

export interface AlgoDetailTab extends ListTab {
  name: 'todayEntrust' | 'todayDeal'
  showMenu: boolean
  cancelable: boolean
  selectable: boolean
  doubleClick: boolean
}

export function createAlgoDetailTabs(): AlgoDetailTab[] {
  return [
    {
      label: '当日委托',
      name: 'todayEntrust',
      list: 'orders',
      id: 'alg-trade-entrust',
      tableName: '算法交易-委托明细',
      channel: ALGO_TRADE_CHANNEL,
      status: [0, 1, 2, 3, 4, 5, 6],
      columns: createOrderColumns(['basketOrderId', 'dealPrice', 'dealQuantity', 'dealMoney', 'dealTime']),
      showMenu: false,
      cancelable: false,
      selectable: false,
      doubleClick: false,
    },
    {
      label: '当日成交',
      name: 'todayDeal',
      list: 'deals',
      id: 'alg-trade-deal',
      tableName: '算法交易-成交明细',
      channel: ALGO_TRADE_CHANNEL,
      status: [1, 2],
      columns: createOrderColumns([
        'basketOrderId', 'status', 'priceType', 'price', 'quantity', 'totalDealMoney', 'totalDealQuantity',
        'leftQuantity', 'cancelQuantity', 'entrustTime', 'cancelTime', 'cancelXid', 'error', 'errorId',
      ]),
      showMenu: false,
      cancelable: false,
      selectable: false,
      doubleClick: false,
    },
  ]
}

/** The `options` of the detail lists: only the marked parent order's records, or all. */
export function detailOptions(algoOrderId: unknown): { algoOrderId: unknown } {
  return { algoOrderId: algoOrderId === undefined ? null : algoOrderId }
}
