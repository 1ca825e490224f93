// The rules of one order: control parameters from a security's trading rules,
// the price, quantity and security checks, and the confirmation rows built
// from them. Pure functions over the form state and the selected record.
import Decimal from 'decimal.js'
import {
  BusinessType,
  isLimitPriceType,
  isMinLotSecurityType,
  LIMIT_PRICE_TYPE,
  Market,
  marketLabels,
  marketPriceTypes,
  MIN_LOT_BUY_QUANTITY,
  priceTypeNames,
  Side,
} from './constants'
import type { ConfirmRow } from './orderConfirm'
import { decimalsOfTick, priceText, tickToStep, toDecimal } from './units'

/** The fields of a security info record that the rules read; the record may hold more. */
export interface SecurityRules {
  code?: string
  name?: string
  market?: number
  businessType?: number
  priceTick?: number
  preClose?: number
  maxPrice?: number
  minPrice?: number
  status?: number
  securityTypeIndex?: number
  starType?: number
  buyQtyUnit?: number
  sellQtyUnit?: number
  marketBuyQtyUnit?: number
  marketSellQtyUnit?: number
  buyQtyUpperLimit?: number
  sellQtyUpperLimit?: number
  marketBuyQtyUpperLimit?: number
  marketSellQtyUpperLimit?: number
  buyQtyLowerLimit?: number
  marketBuyQtyLowerLimit?: number
  unit?: number
}

/** The state of a buy or sell form. */
export interface OrderForm {
  code: string
  name: string
  market: number
  priceType: number
  /** Yuan; null while none is entered. */
  price: number | null
  /** Null while the input is empty. */
  quantity: number | null
  /** The pre-freeze amount the server reported, yuan. */
  money: number
  side: number
  businessType: number
}

export interface ControlParam {
  step: number
  precision: number
  minQ: number
  maxQ: number
  defQ: number
  stepQ: number
  minP: number
  maxP: number
}

export interface PriceCheck {
  minPrice: number
  maxPrice: number
  error: string
}

export function emptyOrderForm(side: number): OrderForm {
  return {
    code: '',
    name: '',
    market: Market.SH_A,
    priceType: LIMIT_PRICE_TYPE,
    price: null,
    quantity: 0,
    money: 0,
    side,
    businessType: BusinessType.STOCK,
  }
}

export function defaultControlParam(): ControlParam {
  return { step: 0.001, precision: 3, minQ: 100, maxQ: 10_000, defQ: 0, stepQ: 100, minP: 0, maxP: 0 }
}

// A quantity rule of the record; a missing or non-numeric field counts as absent.
function rule(info: SecurityRules, key: keyof SecurityRules): number | null {
  const value = info[key]
  if (value === undefined || value === null || (value as unknown) === '') return null
  const n = Number(value)
  return Number.isFinite(n) ? n : null
}

function isEmpty(value: unknown): boolean {
  return value === null || value === undefined || value === ''
}

// ---- price types ---------------------------------------------------------------

export interface PriceTypeOption {
  name: string
  value: number
}

/** Price types offered for a security; market 1's list when none is selected. */
export function priceTypeOptions(info: SecurityRules | null | undefined): PriceTypeOption[] {
  const market = info ? Number(info.market) : Market.SH_A
  const list = marketPriceTypes[market] ?? []
  if (list.length === 0) return [{ name: priceTypeNames[LIMIT_PRICE_TYPE]!, value: LIMIT_PRICE_TYPE }]
  return list.map((value) => ({ name: priceTypeNames[value]!, value }))
}

// ---- price check -----------------------------------------------------------------

/** The protection-price ceiling of a Shanghai market-price order. */
export function protectionPriceMax(decimals: number): number {
  return decimals === 2 ? 9999.99 : 9999.999
}

export function checkPrice(info: SecurityRules | null | undefined, form: OrderForm): PriceCheck {
  if (!info) return { minPrice: 0, maxPrice: 0, error: '' }
  const market = Number(form.market)
  if (!market) return { minPrice: 0, maxPrice: 0, error: '请选择交易市场' }
  const business = Number(form.businessType)
  if (business !== BusinessType.STOCK && business !== BusinessType.BOND) return { minPrice: 0, maxPrice: 0, error: '' }
  const d = decimalsOfTick(info.priceTick)
  const price = toDecimal(form.price)
  if (isLimitPriceType(form.priceType)) {
    const min = (toDecimal(info.minPrice) ?? new Decimal(0)).dividedBy(10_000).toDecimalPlaces(d, Decimal.ROUND_HALF_UP)
    const max = (toDecimal(info.maxPrice) ?? new Decimal(0)).dividedBy(10_000).toDecimalPlaces(d, Decimal.ROUND_HALF_UP)
    const bounds = { minPrice: min.toNumber(), maxPrice: max.toNumber() }
    if (!price) return { ...bounds, error: '请填写交易价格' }
    if (price.lt(min) || price.gt(max)) return { ...bounds, error: `限价的范围：${min.toFixed(d)}-${max.toFixed(d)}元` }
    return { ...bounds, error: '' }
  }
  if (market === Market.SH_A) {
    const max = protectionPriceMax(d)
    const bounds = { minPrice: 0, maxPrice: max }
    if (!price) return { ...bounds, error: '请填写交易价格' }
    if (price.lte(0) || price.gt(max)) return { ...bounds, error: `保护价格必须大于0且小于等于${max}` }
    return { ...bounds, error: '' }
  }
  // Shenzhen market-price orders carry no price of their own.
  return { minPrice: 0, maxPrice: 0, error: '' }
}

// ---- control parameters -------------------------------------------------------

export function computeControlParam(info: SecurityRules | null | undefined, form: OrderForm): ControlParam {
  const def = defaultControlParam()
  if (!info) return def
  const limit = isLimitPriceType(form.priceType)
  const pick = (plain: keyof SecurityRules, market: keyof SecurityRules) => rule(info, limit ? plain : market)
  const market = Number(form.market)
  const minLot = isMinLotSecurityType(info.securityTypeIndex)
  const buyUnit = pick('buyQtyUnit', 'marketBuyQtyUnit')
  const sellUnit = pick('sellQtyUnit', 'marketSellQtyUnit')

  let defQ: number | null = 0
  if (market === Market.SH_A) defQ = minLot ? pick('buyQtyLowerLimit', 'marketBuyQtyLowerLimit') : buyUnit
  else if (market === Market.SZ_A) defQ = buyUnit

  let minQ: number | null
  if (Number(form.side) === Side.BUY) minQ = buyUnit
  else minQ = Number(info.businessType) === BusinessType.REVERSE_REPO ? rule(info, 'buyQtyUnit') : 0

  const maxQ =
    Number(form.side) === Side.BUY
      ? pick('buyQtyUpperLimit', 'marketBuyQtyUpperLimit')
      : pick('sellQtyUpperLimit', 'marketSellQtyUpperLimit')

  let stepQ: number | null = 1
  if (market === Market.SH_A && minLot) stepQ = Number(form.side) === Side.BUY ? buyUnit : sellUnit
  else if (market === Market.SH_A || market === Market.SZ_A) stepQ = buyUnit

  const { minPrice, maxPrice } = checkPrice(info, form)
  const step = tickToStep(info.priceTick)
  return {
    step: step ?? def.step,
    precision: step === null ? def.precision : decimalsOfTick(info.priceTick),
    minQ: minQ ?? def.minQ,
    maxQ: maxQ ?? def.maxQ,
    defQ: defQ ?? def.defQ,
    stepQ: stepQ ?? def.stepQ,
    minP: minPrice,
    maxP: maxPrice,
  }
}

// ---- quantity check -------------------------------------------------------------

function isMultiple(quantity: number, unit: number): boolean {
  if (!unit) return false
  return new Decimal(quantity).mod(unit).isZero()
}

export function checkQuantity(info: SecurityRules | null | undefined, form: OrderForm): string {
  const quantity = form.quantity
  if (isEmpty(quantity) || !Number.isFinite(Number(quantity))) return '请输入委托数量'
  const q = Number(quantity)
  // A negative quantity is as unusable as 0 (sells get no range check).
  if (q <= 0) return '委托数量必须大于0'
  if (!info || Number(form.side) !== Side.BUY) return ''
  const { minQ, maxQ } = computeControlParam(info, form)
  if (q > maxQ || q < minQ) return `委托数量范围：${minQ}-${maxQ}`
  const unit = rule(info, isLimitPriceType(form.priceType) ? 'buyQtyUnit' : 'marketBuyQtyUnit') ?? 0
  const market = Number(form.market)
  if (market === Market.SH_A) {
    if (isMinLotSecurityType(info.securityTypeIndex)) {
      if (q < MIN_LOT_BUY_QUANTITY) return `委托数量不能小于${MIN_LOT_BUY_QUANTITY}`
    } else if (!isMultiple(q, unit)) return `委托数量不是${unit}的整数倍`
  } else if (market === Market.SZ_A) {
    if (!isMultiple(q, unit)) return `委托数量不是${unit}的整数倍`
  }
  return ''
}

// ---- security check ---------------------------------------------------------------

export function checkSecurity(code: string, info: SecurityRules | null | undefined): string {
  if (!code) return '请输入证券代码'
  if (!info || info.code !== code) return '证券代码不合法或与业务类型不匹配'
  if (!isEmpty(info.status) && Number(info.status) !== 0) return '该证券禁止交易'
  return ''
}

// ---- confirmation rows -------------------------------------------------------------

export function isShanghaiMarketOrder(form: Pick<OrderForm, 'market' | 'priceType'>): boolean {
  return !isLimitPriceType(form.priceType) && Number(form.market) === Market.SH_A
}

export function isShenzhenMarketOrder(form: Pick<OrderForm, 'market' | 'priceType'>): boolean {
  return !isLimitPriceType(form.priceType) && Number(form.market) === Market.SZ_A
}

/** What a reverse-repo order adds to the form: lending days and the yield that is its price. */
export interface ReverseRepoFields {
  day?: number | null
  income?: number | string | null
}

/** A reverse repo has no price or market rows: lending days and yield take their place. */
export function buildReverseRepoConfirmRows(
  form: Pick<OrderForm, 'code' | 'name' | 'quantity'> & ReverseRepoFields,
  info: SecurityRules | null | undefined,
): ConfirmRow[] {
  const q = Number(form.quantity)
  let quantityError = ''
  if (isEmpty(form.quantity) || !Number.isFinite(q) || q === 0) quantityError = '请输入数量'
  else if (info) {
    const unit = rule(info, 'buyQtyUnit') ?? 0
    if (!isMultiple(q, unit)) quantityError = `数量必须是${unit}的整数倍`
  }
  const income = toDecimal(form.income)
  return [
    { label: '回购代码', value: form.code, error: checkSecurity(form.code, info) },
    { label: '债券名称', value: form.name, error: '' },
    { label: '借出天数', value: form.day ?? 0, error: Number(form.day) ? '' : '请输入借出天数' },
    { label: '年化收益', value: form.income ?? 0, error: income && !income.isZero() ? '' : '请输入年化收益' },
    { label: '数量(张)', value: form.quantity ?? '', error: quantityError },
  ]
}

export function buildConfirmRows(form: OrderForm & ReverseRepoFields, info: SecurityRules | null | undefined): ConfirmRow[] {
  const business = Number(form.businessType)
  if (business === BusinessType.REVERSE_REPO) return buildReverseRepoConfirmRows(form, info)
  const codeRow: ConfirmRow = { label: '证券代码', value: form.code, error: checkSecurity(form.code, info) }
  const nameRow: ConfirmRow = { label: '证券名称', value: form.name, error: '' }
  const marketRow: ConfirmRow = { label: '交易市场', value: marketLabels[Number(form.market)] ?? '', error: '' }

  if (business === BusinessType.STOCK || business === BusinessType.BOND) {
    const d = decimalsOfTick(info?.priceTick)
    const priceType = Number(form.priceType)
    const quantityError = checkQuantity(info, form)
    const rows: ConfirmRow[] = [
      codeRow,
      nameRow,
      marketRow,
      { label: '价格条件', value: priceTypeNames[priceType] ?? '', error: priceType ? '' : '请选择价格条件' },
      {
        label: isShanghaiMarketOrder(form) ? '保护价格' : '价格(元)',
        value: isShenzhenMarketOrder(form) ? '市价' : priceText(form.price, d),
        error: checkPrice(info, form).error,
      },
      { label: '数量（股）', value: form.quantity ?? '', error: quantityError },
    ]
    if (Number(form.side) === Side.SELL) rows.push({ label: '预估冻结数量（股）', value: form.quantity ?? '', error: quantityError })
    else rows.push({ label: '预估冻结金额（元）', value: form.money, error: '' })
    return rows
  }

  if (business === BusinessType.NEW_STOCKS || business === BusinessType.ALLOTMENT || business === BusinessType.BOND_SWAP_STOCK) {
    const rows = [codeRow, nameRow]
    if (business === BusinessType.BOND_SWAP_STOCK) rows.push(marketRow)
    const unit = info ? (rule(info, 'unit') ?? 0) : 0
    const q = Number(form.quantity)
    const multiple = !isEmpty(form.quantity) && Number.isFinite(q) && isMultiple(q, unit)
    rows.push({ label: '数量(股/张)', value: form.quantity ?? '', error: multiple ? '' : `数量必须是${unit}的整数倍` })
    return rows
  }

  return [{ label: '', value: '', error: '' }]
}

// ---- quantities shown and offered ----------------------------------------------------

/** What the sell form shows as sellable: min(sellable, maxQ) with a code and a sellable quantity, else 0. */
export function shownSellable(code: string, storeQuantity: number, maxQ: number): number {
  if (!code || !storeQuantity) return 0
  return Math.min(storeQuantity, maxQ)
}

/** A sell fraction button's quantity; "全部" (1) takes everything up to `maxQ`. */
export function sellFractionQuantity(storeQuantity: number, fraction: number, stepQ: number, maxQ: number): number {
  const sellable = Math.max(0, Number(storeQuantity) || 0)
  if (fraction >= 1) return Math.min(sellable, maxQ)
  const step = stepQ > 0 ? stepQ : 1
  const lots = new Decimal(sellable).times(fraction).dividedBy(step).floor()
  return Math.min(lots.times(step).toNumber(), maxQ)
}

/** Brings a quantity into [minQ, maxQ]; null when it already lies there. */
export function clampQuantity(quantity: number | null, minQ: number, maxQ: number): number | null {
  const q = Number(quantity ?? 0)
  if (q < minQ) return minQ
  if (q > maxQ) return maxQ
  return null
}

export const FRACTIONS: readonly { label: string; value: number }[] = [
  { label: '1/4', value: 0.25 },
  { label: '2/4', value: 0.5 },
  { label: '3/4', value: 0.75 },
  { label: '全部', value: 1 },
]
