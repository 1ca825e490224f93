// What the buy and sell forms of the regular-transaction screen do alike: the
// steps are written once here, each store passes in its fields and side rules.
import { getBuyQuantity, getPreFreezeAmount, getQuoteSnapshot, subscribeQuotes } from '../trading/requests'
import { LIMIT_PRICE_TYPE } from '../trading/constants'
import {
  computeControlParam,
  defaultControlParam,
  emptyOrderForm,
  type ControlParam,
  type OrderForm,
  type SecurityRules,
} from '../trading/orderRules'
import {
  convertL1Snapshot,
  defaultPrice,
  emptySnapshot,
  fallbackSnapshot,
  firstSnapshot,
  type QuoteSnapshot,
} from '../trading/quoteSnapshot'
import { toDecimal } from '../trading/units'

export type SecuritySelection = SecurityRules & Record<string, unknown>

// Generations are drawn from one counter outside the state, so that neither a
// store reset nor a new selection ever reissues one an older answer carries;
// the state holds the current ones (a reset makes them 0, matching none).
let generationSource = 0
export const nextGeneration = (): number => ++generationSource

export function hasPrice(price: unknown): boolean {
  return toDecimal(price) !== null
}

/** A finite number under `key` of an answer, or null. */
export function replyNumber(reply: unknown, key: string): number | null {
  if (!reply || typeof reply !== 'object') return null
  const value = Number((reply as Record<string, unknown>)[key])
  return Number.isFinite(value) ? value : null
}

function isSelected(current: SecuritySelection | null, info: SecuritySelection): boolean {
  return !!current && current.code === info.code && current.market === info.market
}

/** The chosen security into the form, at a limit price still to be set. */
function fillFromSelection(form: OrderForm, info: SecuritySelection): void {
  Object.assign(form, {
    price: null,
    code: info.code ?? '',
    name: info.name ?? '',
    market: Number(info.market),
    businessType: Number(info.businessType),
    priceType: LIMIT_PRICE_TYPE,
  })
}

/** Copies the fields of `partial` that the form has. */
function copyKnownFields(form: OrderForm, partial: Partial<OrderForm>): void {
  const state = form as unknown as Record<string, unknown>
  for (const [key, value] of Object.entries(partial)) {
    if (key in state) state[key] = value
  }
}

/** Quote pushes for the security: on, or off. */
function subscribeQuote(security: SecuritySelection, on: boolean): void {
  void subscribeQuotes(security.market, [String(security.code)], on ? 1 : 2)
}

/** What each side's store holds, whatever it calls it. */
export interface SideFields {
  form: OrderForm
  selection: SecuritySelection | null
  snapshot: QuoteSnapshot
  loading: boolean
  controlParam: ControlParam
  selectionGeneration: number
  moneyGeneration: number
}

/** The store's own names of the fields that differ between the sides; the rest are named alike. */
type OwnNames<S> = {
  [F in 'form' | 'selection' | 'snapshot' | 'loading']: { [K in keyof S]: S[K] extends SideFields[F] ? K : never }[keyof S]
}

/** A live view of `store` under the shared field names: reads and writes go to the store. */
export function sideView<S extends Pick<SideFields, 'controlParam' | 'selectionGeneration' | 'moneyGeneration'>>(
  store: S,
  names: OwnNames<S>,
): SideFields {
  const all: Record<keyof SideFields, PropertyKey> = {
    ...names,
    controlParam: 'controlParam',
    selectionGeneration: 'selectionGeneration',
    moneyGeneration: 'moneyGeneration',
  }
  const target = store as unknown as Record<PropertyKey, unknown>
  const view = {}
  for (const [field, key] of Object.entries(all)) {
    Object.defineProperty(view, field, {
      get: () => target[key],
      set: (value: unknown) => {
        target[key] = value
      },
    })
  }
  return view as SideFields
}

/** What a side does besides the steps both sides share. */
export interface SideRules {
  side: number
  /** Whether a form without a quote shows the security's close as the previous close. */
  closeInFallback: boolean
  /** Right after the selection is taken, before its quote is asked for. */
  selected?(): void
  /** The estimates once the price is set; the form stays loading until they are done. */
  estimates(): Promise<unknown>
  /** Clears what the side keeps beyond the shared fields. */
  cleared(): void
}

/** Selects a security: fills the form, loads its quote and moves the subscription to it. */
async function selectSecurity(side: SideFields, rules: SideRules, info: SecuritySelection): Promise<void> {
  if (isSelected(side.selection, info)) return
  const generation = (side.selectionGeneration = nextGeneration())
  side.loading = true
  fillFromSelection(side.form, info)
  updateControlParam(side, info)
  side.form.quantity = side.controlParam.defQ
  const previous = side.selection
  side.selection = info
  rules.selected?.()
  if (previous) subscribeQuote(previous, false)

  const snapshot = await loadSnapshot(info)
  if (generation !== side.selectionGeneration) return
  if (snapshot) setQuote(side, snapshot)
  else side.snapshot = fallbackSnapshot(info, rules.closeInFallback)

  setPrice(side, info)
  await rules.estimates()
  if (generation !== side.selectionGeneration) return
  subscribeQuote(info, true)
  side.loading = false
}

/** Empties the form; answers still on their way are dropped. */
function resetSide(side: SideFields, rules: SideRules, clearCode: boolean): void {
  side.selectionGeneration = nextGeneration()
  side.moneyGeneration = nextGeneration()
  side.loading = false
  const code = clearCode ? '' : side.form.code
  side.form = { ...emptyOrderForm(rules.side), code }
  side.controlParam = defaultControlParam()
  rules.cleared()
  side.snapshot = emptySnapshot()
  const selection = side.selection
  if (selection) subscribeQuote(selection, false)
  side.selection = null
}

/** Copies the known fields of `partial` into the form and refreshes the pre-freeze amount. */
function updateForm(side: SideFields, partial: Partial<OrderForm>): Promise<void> {
  copyKnownFields(side.form, partial)
  return refreshPreFreezeMoney(side)
}

/** The default price for the quote and selection (`info`, or the current one when not given). */
function setPrice(side: SideFields, info?: SecuritySelection | null): void {
  side.form.price = defaultPrice(side.snapshot, side.form, side.controlParam, info === undefined ? side.selection : info)
}

function setQuote(side: SideFields, snapshot: unknown): void {
  side.snapshot = convertL1Snapshot(snapshot)
}

/** The price and quantity bounds for the selection (`info`, or the current one when not given). */
function updateControlParam(side: SideFields, info?: SecuritySelection | null): void {
  side.controlParam = computeControlParam(info === undefined ? side.selection : info, side.form)
}

/** A side as its store sees it: the fields under the shared names, and its rules. */
export interface OrderSide {
  fields: SideFields
  rules: SideRules
}

/** The shared steps, as the store's actions take them. */
interface SideSteps {
  /** Selects a security: fills the form, loads its quote and moves the subscription to it. */
  select(info: SecuritySelection): Promise<void>
  /** Empties the form; answers still on their way are dropped. */
  reset(clearCode: boolean): void
  /** Copies the known fields of `partial` into the form and refreshes the pre-freeze amount. */
  update(partial: Partial<OrderForm>): Promise<void>
  /** The pre-freeze amount; only the newest answer counts, a failure leaves 0. */
  money(): Promise<void>
  /** The default price for the quote and the selection. */
  price(info?: SecuritySelection | null): void
  /** A level-1 snapshot into the quote. */
  quote(snapshot: unknown): void
  /** The price and quantity bounds for the selection. */
  control(info?: SecuritySelection | null): void
}

/**
 * The shared steps as actions under the store's own names; `sideOf` gives the
 * side of the store an action runs on.
 */
export function sideActions<S, const N extends Record<keyof SideSteps, string>>(
  sideOf: (store: S) => OrderSide,
  names: N,
): { [K in keyof SideSteps as N[K]]: SideSteps[K] } {
  const steps: { [K in keyof SideSteps]: (side: OrderSide, ...args: Parameters<SideSteps[K]>) => ReturnType<SideSteps[K]> } = {
    select: ({ fields, rules }, info) => selectSecurity(fields, rules, info),
    reset: ({ fields, rules }, clearCode) => resetSide(fields, rules, clearCode),
    update: ({ fields }, partial) => updateForm(fields, partial),
    money: ({ fields }) => refreshPreFreezeMoney(fields),
    price: ({ fields }, info) => setPrice(fields, info),
    quote: ({ fields }, snapshot) => setQuote(fields, snapshot),
    control: ({ fields }, info) => updateControlParam(fields, info),
  }
  const actions: Record<string, unknown> = {}
  for (const [step, run] of Object.entries(steps) as [keyof SideSteps, (side: OrderSide, ...args: unknown[]) => unknown][]) {
    actions[names[step]] = function (this: S, ...args: unknown[]) {
      return run(sideOf(this), ...args)
    }
  }
  return actions as { [K in keyof SideSteps as N[K]]: SideSteps[K] }
}

/**
 * The pre-freeze amount of the side's form. Only the answer to the newest
 * request counts, so the amount always belongs to the security, price and
 * quantity now in the form; until it comes, and when it fails, it is 0.
 */
async function refreshPreFreezeMoney(side: SideFields): Promise<void> {
  const generation = (side.moneyGeneration = nextGeneration())
  const { code, market, price, quantity } = side.form
  side.form.money = 0
  if (!hasPrice(price)) return
  let money: number | null = null
  try {
    money = replyNumber(await getPreFreezeAmount({ code, market, price, quantity }), 'preFreezeAmount')
  } catch {
    // shown nowhere: the amount stays 0
  }
  if (generation === side.moneyGeneration) side.form.money = money ?? 0
}

/** The first level-1 snapshot of the security's quote, or null. */
async function loadSnapshot(info: SecuritySelection): Promise<unknown> {
  return firstSnapshot(await getQuoteSnapshot(info.market, [String(info.code)]))
}

/** The buyable quantity of the form at `percent` of `buyingPower`; null when the answer holds none. */
export async function buyableQuantity(form: OrderForm, buyingPower: unknown, percent: number): Promise<number | null> {
  const { code, market, price, priceType } = form
  const reply = await getBuyQuantity({ code, market, price, availableAmount: buyingPower, priceType, percent })
  return replyNumber(reply, 'quantity')
}
