// The main counter's cash: queried with its own password, held in the "fund"
// store until the page resets its stores.
import { failureText } from '../../core/linkClient'
import { getMainCabinetAsset } from '../../trading/requests'
import { useFundStore } from '../../stores/fund'
import { mainCabinetFigure } from '../../trading/transferRules'

export const QUERY_SUCCESS_TEXT = '查询主柜资金成功'

export type MainCabinetOutcome = { success: true } | { error: string }

/** GET_MAIN_CABINET_ASSET with the password as typed; a success keeps both figures. */
export async function queryMainCabinet(password: string): Promise<MainCabinetOutcome> {
  try {
    const reply = ((await getMainCabinetAsset(password)) ?? {}) as Record<string, unknown>
    useFundStore().updateMainCabinetFunds(
      mainCabinetFigure(reply.withdrawableAmount),
      mainCabinetFigure(reply.availableAmount),
    )
    return { success: true }
  } catch (error) {
    return { error: failureText(error) }
  }
}
