// How the three query screens of the account menu set up their lists, and
// the order and deal columns the lists of the regular and repo screens share
// with theirs.
import { createOrderColumns } from '../../components/grid/orderColumns'
import type { ListColumn } from '../../components/grid/columns'

export const POSITION_QUERY = { id: 'storeQuery', tableName: '持仓查询' } as const
export const ORDER_QUERY = { id: 'entrust-query', tableName: '账户-委托查询' } as const
export const DEAL_QUERY = { id: 'deal-query', tableName: '账户-成交查询' } as const

/** Every order status, the unknown one (7) too: such an order may still be live. */
export const ORDER_QUERY_STATUSES: readonly number[] = [0, 1, 2, 3, 4, 5, 6, 7]

/** An order list leaves out what belongs to its deals, and the basket and parent-order ids. */
export const ORDER_LIST_LEFT_OUT: readonly string[] = [
  'algoOrderId',
  'basketOrderId',
  'dealPrice',
  'dealQuantity',
  'dealMoney',
  'dealTime',
]

/** A deal list leaves out what belongs to the order rather than the deal. */
export const DEAL_LIST_LEFT_OUT: readonly string[] = [
  'algoOrderId',
  'basketOrderId',
  'status',
  'priceType',
  'price',
  'quantity',
  'totalDealMoney',
  'totalDealQuantity',
  'leftQuantity',
  'cancelQuantity',
  'entrustTime',
  'cancelTime',
  'cancelXid',
  'error',
  'errorId',
]

/** The columns of an order list; a list may leave out more. */
export const orderListColumns = (...alsoLeftOut: string[]): ListColumn[] =>
  createOrderColumns([...ORDER_LIST_LEFT_OUT, ...alsoLeftOut])
export const orderQueryColumns = (): ListColumn[] => orderListColumns()
export const dealListColumns = (): ListColumn[] => createOrderColumns(DEAL_LIST_LEFT_OUT)
export const dealQueryColumns = dealListColumns
