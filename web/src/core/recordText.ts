// A pushed record as the JSON text the trade cache is sent, in ASCII only:
// the engine hands an 8-bit string to the native side in about half the time
// of one with any wider character. Pure, so the push worker can use it.

const WIDE = /[\u0080-\uffff]/g
const escapeWide = (c: string) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`

/** JSON text of a value with every character above U+007F written as an escape. */
export function asciiJson(value: unknown): string {
  return JSON.stringify(value).replace(WIDE, escapeWide)
}

/** The stored text of a pushed record: without the page's own marks. */
export function storedRecordText(item: Record<string, unknown>): string {
  const { _cluster: _c, _account: _a, ...rest } = item
  return asciiJson(rest)
}
