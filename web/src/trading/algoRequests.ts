// The algorithm commands of the trading servers.
import { linkClient, type ClusterResult } from '../core/linkClient'
import { CommandCode } from '../core/protocol'
import { algoListOf, type AlgoDescriptor } from './algoSchema'

/** Order channel of the algorithm-trading screen. */
export const ALGO_TRADE_CHANNEL = 8

/** The algorithms the active cluster offers; rejects with the request's failure. */
export async function queryAlgoList(data: Record<string, unknown>): Promise<AlgoDescriptor[]> {
  return algoListOf(await linkClient.request(CommandCode.ALGO_LIST_QUERY, data))
}

/**
 * Asks every connected cluster for its parent orders, which arrive as pushes.
 * Rejects when no cluster is connected.
 */
export function queryParentOrders(cmd: string = CommandCode.ALGO_TRADE_QUERY): Promise<ClusterResult[]> {
  return linkClient.requestAll(cmd, {})
}

/** One CANCEL_ALGO_ORDER per cluster, all at once; rejects with the first failure. */
export async function cancelAlgoOrders(groups: Map<number, unknown[]>): Promise<void> {
  const sent = [...groups].map(([cluster, ids]) =>
    linkClient.request(CommandCode.CANCEL_ALGO_ORDER, { algoOrderId: ids }, cluster),
  )
  await Promise.all(sent)
}
