// Version comparisons of the update screens. Both answer 1, -1 or 0 for a
// against b.
import { APP_VERSION } from '../core/buildSettings'

// Compares dotted numbers position by position; a missing position counts as
// 0 and a piece that is not a number never decides.
function compareDottedParts(a: string, b: string): number {
  const pa = a.split('.')
  const pb = b.split('.')
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = i < pa.length ? Number(pa[i]) : 0
    const y = i < pb.length ? Number(pb[i]) : 0
    if (Number.isNaN(x) || Number.isNaN(y)) continue
    if (x > y) return 1
    if (x < y) return -1
  }
  return 0
}

function requireVersion(v: unknown, which: string): string {
  if (typeof v !== 'string' || v === '') throw new Error(`missing version ${which}`)
  return v
}

/** Plain dotted comparison, without pre-release rules. */
export function compareDotted(a: unknown, b: unknown): number {
  return compareDottedParts(requireVersion(a, 'a'), requireVersion(b, 'b'))
}

const NUMERIC = /^\d+$/

/** Pre-release-aware comparison; throws when a version is missing. */
export function compareVersion(a: unknown, b: unknown): number {
  const [mainA = '', ...restA] = requireVersion(a, 'a').split('-')
  const [mainB = '', ...restB] = requireVersion(b, 'b').split('-')
  const main = compareDottedParts(mainA, mainB)
  if (main !== 0) return main
  // Only the text between the first and a second "-" is the pre-release part.
  const preA = restA.length > 0 ? restA[0]! : null
  const preB = restB.length > 0 ? restB[0]! : null
  if (preA === null && preB === null) return 0
  if (preA === null) return 1
  if (preB === null) return -1
  const numA = NUMERIC.test(preA)
  const numB = NUMERIC.test(preB)
  if (numA && numB) return Math.sign(Number(preA) - Number(preB))
  if (numA) return -1
  if (numB) return 1
  return preA < preB ? -1 : preA > preB ? 1 : 0
}

/** Forced update: the page version is below the manifest's minimum version. Any doubt means not forced. */
export function isForcedUpdate(manifest: unknown, pageVersion: string = APP_VERSION): boolean {
  try {
    const minimum = (manifest as { minimumVersion?: unknown } | null)?.minimumVersion
    return compareVersion(pageVersion, minimum) < 0
  } catch {
    return false
  }
}
