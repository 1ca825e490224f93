// The list tabs under the regular-transaction screen: the day's orders and
// deals of the regular channel.
import type { ListTab } from '../common/listTabs'
import { CANCELLABLE_STATUSES } from '../../trading/constants'
import { dealListColumns, orderListColumns } from '../queries/queryScreens'

export type RegularTabName = 'todayEntrust' | 'todayDeal' | 'revocableEntrust' | 'commnTodayReject'

export interface RegularTab extends ListTab {
  name: RegularTabName
  cancelable: boolean
  selectable: boolean
  doubleClick: boolean
}

/** Order channel "普通交易". */
export const REGULAR_CHANNEL = 1

export const FIRST_TAB: RegularTabName = 'todayEntrust'

export function createRegularTabs(): RegularTab[] {
  const orders = { list: 'orders', channel: REGULAR_CHANNEL, cancelable: true, selectable: true, doubleClick: true } as const
  return [
    {
      ...orders,
      label: '当日委托',
      name: 'todayEntrust',
      id: 'regular-entrust',
      tableName: '普通交易-今日委托',
      status: [0, 1, 2, 3, 4, 5, 6],
      columns: orderListColumns(),
    },
    {
      label: '当日成交',
      name: 'todayDeal',
      list: 'deals',
      id: 'regular-deal',
      tableName: '普通交易-今日成交',
      channel: REGULAR_CHANNEL,
      status: [],
      columns: dealListColumns(),
      cancelable: false,
      selectable: false,
      doubleClick: false,
    },
    {
      ...orders,
      label: '可撤委托',
      name: 'revocableEntrust',
      id: 'regular-revocable',
      tableName: '普通交易-可撤委托',
      status: [...CANCELLABLE_STATUSES],
      columns: orderListColumns('error', 'errorId'),
    },
    {
      ...orders,
      label: '当日废单',
      name: 'commnTodayReject',
      id: 'regular-abandon',
      tableName: '普通交易-今日废单',
      status: [6],
      columns: orderListColumns(),
      cancelable: false,
      selectable: false,
      doubleClick: false,
    },
  ]
}
