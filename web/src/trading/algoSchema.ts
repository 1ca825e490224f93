// The algorithms the servers offer and the parameter schema each one carries:
// initial values, which parameters the form shows itself, the control of a
// parameter and how a value reads in a confirmation row.

export type ParamType = 'double' | 'integer' | 'string' | 'bool'

export interface ParamRange {
  min?: number | null
  max?: number | null
  /** true when missing */
  includeMin?: boolean
  /** true when missing */
  includeMax?: boolean
}

export interface ParamOption {
  value: unknown
  label: string
}

export interface ParamSchema {
  name: string
  displayName: string
  type: ParamType | string
  required?: boolean
  default?: unknown
  range?: ParamRange | null
  options?: ParamOption[] | null
  note?: string | null
}

export type AlgoId = string | number

export interface AlgoDescriptor {
  algoId: AlgoId
  algoName: string
  algoParamsSchema?: ParamSchema[] | null
}

export type ParamValues = Record<string, unknown>

/** Null, undefined and "" count as no value. */
export function isEmptyValue(value: unknown): boolean {
  return value === null || value === undefined || value === '' || (Array.isArray(value) && value.length === 0)
}

function isObject(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value)
}

/** The schema entries of a descriptor that have a name; anything else is skipped. */
export function schemaOf(algo: AlgoDescriptor | null | undefined): ParamSchema[] {
  const list = algo?.algoParamsSchema
  if (!Array.isArray(list)) return []
  return list.filter((entry): entry is ParamSchema => isObject(entry) && typeof entry.name === 'string' && entry.name !== '')
}

/** The descriptors of an ALGO_LIST_QUERY reply; null when the reply carries none. */
export function algoListOf(reply: unknown): AlgoDescriptor[] {
  const results = isObject(reply) ? reply.results : undefined
  if (!Array.isArray(results)) return []
  return results.filter((r): r is AlgoDescriptor => isObject(r) && 'algoId' in r)
}

export function findAlgo(list: readonly AlgoDescriptor[], algoId: unknown): AlgoDescriptor | null {
  if (algoId === null || algoId === undefined) return null
  return list.find((a) => a.algoId === algoId) ?? null
}

/**
 * Values of a freshly chosen algorithm: each parameter's default when it has
 * one, else null; a required parameter named "price" starts at 0.
 */
export function initialParamValues(schema: readonly ParamSchema[]): ParamValues {
  const values: ParamValues = {}
  for (const entry of schema) {
    values[entry.name] = isEmptyValue(entry.default) ? null : entry.default
  }
  if (schema.some((entry) => entry.name === 'price' && entry.required)) values.price = 0
  return values
}

export function requiredParams(schema: readonly ParamSchema[]): ParamSchema[] {
  return schema.filter((entry) => entry.required === true)
}

export function optionalParams(schema: readonly ParamSchema[]): ParamSchema[] {
  return schema.filter((entry) => entry.required !== true)
}

export type ParamControl = 'select' | 'double' | 'integer' | 'string' | 'switch'

/** The controls of a parameter: a selection with options, a switch for bool, else by type. */
export function paramControls(entry: ParamSchema): ParamControl[] {
  const controls: ParamControl[] = []
  const hasOptions = Array.isArray(entry.options) && entry.options.length > 0
  if (hasOptions) controls.push('select')
  if (entry.type === 'bool') controls.push('switch')
  else if (!hasOptions) {
    if (entry.type === 'double') controls.push('double')
    else if (entry.type === 'integer') controls.push('integer')
    else if (entry.type === 'string') controls.push('string')
  }
  return controls
}

/** Digits only: what an integer parameter's input keeps of the typed text. */
export function integerInput(text: string): string {
  return text.replace(/\D/g, '')
}

function sameOptionValue(a: unknown, b: unknown): boolean {
  if (a === b) return true
  if (isEmptyValue(a) || isEmptyValue(b)) return false
  const na = Number(a)
  const nb = Number(b)
  return Number.isFinite(na) && Number.isFinite(nb) && na === nb
}

/**
 * A value as its confirmation row shows it: with options the option label (a
 * list becomes its labels joined by ","; a value without a label stays), an
 * empty value as empty text.
 */
export function paramDisplayValue(entry: ParamSchema, value: unknown): string {
  if (isEmptyValue(value)) return ''
  const options = Array.isArray(entry.options) ? entry.options : []
  const labelOf = (v: unknown): string => {
    const option = options.find((o) => isObject(o) && sameOptionValue(o.value, v))
    return option ? String(option.label) : String(v)
  }
  if (Array.isArray(value)) return value.map(labelOf).join(',')
  return options.length > 0 ? labelOf(value) : String(value)
}
