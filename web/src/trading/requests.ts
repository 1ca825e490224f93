// Shared trading-server requests that several screens use.
import { linkClient, type ClusterResult } from '../core/linkClient'
import { CommandCode } from '../core/protocol'

/** Security look-up command per business type; other types send nothing. */
const LOOKUP_BY_BUSINESS: Record<string, string> = {
  stock: CommandCode.GET_SECURITY_INFO,
  bond: CommandCode.GET_SECURITY_INFO,
  etf: CommandCode.GET_ETF_INFO,
  newStock: CommandCode.QUERY_NEW_STOCKS,
  allotment: CommandCode.QUERY_ALLOTMENT,
  bondSwap: CommandCode.GET_BOND_SWAP_STOCK,
  reverseRepo: CommandCode.GET_REVERSE_REPO,
}

export async function lookupSecurity(businessType: string, code: string, market: unknown, limit = 10): Promise<unknown> {
  const cmd = LOOKUP_BY_BUSINESS[businessType]
  if (!cmd) return undefined
  return linkClient.request(cmd, { code, market, limit })
}

export const batchQueryCode = (data: Record<string, unknown>) => linkClient.request(CommandCode.BATCH_QUERY_CODE, data)

function targetOf(market: unknown): number | null {
  return linkClient.getTargetCluster(Number(market))
}

export const placeOrder = (order: Record<string, unknown>) =>
  linkClient.request(CommandCode.ADD_ORDER, order, targetOf(order.market))

export const getBuyQuantity = (data: Record<string, unknown>) =>
  linkClient.request(CommandCode.GET_BUY_QUANTITY, data, targetOf(data.market))

export const getPreFreezeAmount = (data: { code: string; market: unknown; price: unknown; quantity: unknown }) =>
  linkClient.request(
    CommandCode.GET_PRE_FREEZE_AMOUNT,
    { code: data.code, market: data.market, price: data.price, quantity: data.quantity },
    targetOf(data.market),
  )

/** A failing snapshot resolves with null. */
export async function getQuoteSnapshot(market: unknown, stocks: string[]): Promise<unknown> {
  try {
    return await linkClient.request(CommandCode.GET_L1_SNAP, { market, stocks })
  } catch {
    return null
  }
}

/** `subType` 1 subscribes, 2 unsubscribes; a failure resolves with {error}. */
export async function subscribeQuotes(market: unknown, stocks: string[], subType: 1 | 2): Promise<unknown> {
  try {
    return await linkClient.request(CommandCode.SUBSCRIBE_STOCK, { market, stocks, dataType: 1, subType })
  } catch (error) {
    return { error }
  }
}

export function getIndexSnapshot(): Promise<PromiseSettledResult<unknown>[]> {
  return Promise.allSettled(
    linkClient.getConnectedClusters().map((cluster) => linkClient.request(CommandCode.GET_INDEX, {}, cluster)),
  )
}

export const getAsset = (): Promise<ClusterResult[]> => linkClient.requestAll(CommandCode.GET_ASSET, {})
export const getPositions = (): Promise<ClusterResult[]> =>
  linkClient.requestAll(CommandCode.GET_POSITION, { code: '', market: '' })
export const getMainCabinetAsset = (password: string) =>
  linkClient.request(CommandCode.GET_MAIN_CABINET_ASSET, { password })
export const dovTransfer = (side: unknown, amount: unknown, cluster: number) =>
  linkClient.request(CommandCode.DOV_TRANSFER, { side, amount }, cluster)
export const getDovTransfers = (): Promise<ClusterResult[]> => linkClient.requestAll(CommandCode.GET_DOV_TRANSFER, {})
