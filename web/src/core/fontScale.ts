// The font scale setting: 100 to 120 per cent over the base sizes.
const BASE_SIZES = [11, 12, 13, 14, 16, 18, 28]

export function clampFontScale(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value)
  if (!Number.isFinite(n) || n < 100) return 100
  return Math.min(n, 120)
}

/** Writes the scaled `--font-size-N` properties on the document root. */
export function applyFontScale(value: unknown, root: { style: { setProperty(name: string, value: string): void } } | null = typeof document !== 'undefined' ? document.documentElement : null): number {
  const scale = clampFontScale(value)
  if (root) {
    for (const base of BASE_SIZES) root.style.setProperty(`--font-size-${base}`, `${Math.round((base * scale) / 100)}px`)
  }
  return scale
}
