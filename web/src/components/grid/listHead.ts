// Timings and choices of the list header.

/** Quiet time after the last keystroke before the search goes out. */
export const SEARCH_DELAY_MS = 500
/** Further refresh clicks are ignored this long. */
export const REFRESH_LOCK_MS = 1000

export interface Choice {
  label: string
  value: number
}

// The cancel-and-replace choices, under the names the header uses.
export {
  PRICE_FLOAT_OPTIONS as PRICE_FLOATS,
  SUPPLE_PRICE_OPTIONS as SUPPLE_PRICE_TYPES,
} from '../../trading/cancelChoices'
