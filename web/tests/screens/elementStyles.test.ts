import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const web = fileURLToPath(new URL('../..', import.meta.url))
const kit = join(web, 'node_modules/element-plus')
const listFile = join(web, 'src/screens/common/elementStyles.ts')

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) return sources(path)
    return /\.(vue|ts)$/.test(name) && !name.endsWith('.test.ts') ? [path] : []
  })
}

/** The kit's component folders the sources use: named imports and template tags. */
function usedComponents(): Set<string> {
  const used = new Set<string>()
  for (const file of sources(join(web, 'src'))) {
    const text = readFileSync(file, 'utf8')
    for (const [, names = ''] of text.matchAll(/import\s*\{([^}]*)\}\s*from\s*'element-plus'/g))
      for (const [, name = ''] of names.matchAll(/\bEl([A-Z]\w*)/g))
        used.add(name.replace(/[A-Z]/g, (c, i) => (i ? '-' : '') + c.toLowerCase()))
    for (const [, tag = ''] of text.matchAll(/<el-([a-z-]+)/g)) used.add(tag)
  }
  return used
}

/** The style sheets a component needs, by the kit's own per-component style entries. */
function sheetsOf(entry: string, seen: Set<string>, sheets: Set<string>): void {
  if (seen.has(entry)) return
  seen.add(entry)
  for (const [, spec = ''] of readFileSync(entry, 'utf8').matchAll(/import "([^"]+)"/g)) {
    const target = spec.startsWith('element-plus/') ? join(kit, spec.slice('element-plus/'.length)) : resolve(dirname(entry), spec)
    if (target.endsWith('.css')) {
      if (readFileSync(target, 'utf8').trim()) sheets.add(target.slice(join(kit, 'theme-chalk/').length))
    } else sheetsOf(target, seen, sheets)
  }
}

const listed = [...readFileSync(listFile, 'utf8').matchAll(/^import 'element-plus\/theme-chalk\/([^']+)'/gm)].map((m) => m[1] ?? '')

describe('the kit styles the page imports', () => {
  it('cover every component the sources use', () => {
    const needed = new Set<string>()
    const seen = new Set<string>()
    const components = [...usedComponents()].filter((c) => existsSync(join(kit, `es/components/${c}/style/css.mjs`)))
    // A scan that finds nothing would pass for the wrong reason.
    expect(components).toEqual(expect.arrayContaining(['button', 'form', 'select', 'table', 'message-box']))
    for (const c of components) sheetsOf(join(kit, `es/components/${c}/style/css.mjs`), seen, needed)
    expect([...needed].filter((sheet) => !listed.includes(sheet))).toEqual([])
  })

  it('keep the order of the full sheet, so equal selectors resolve as before', () => {
    const full = readFileSync(join(kit, 'theme-chalk/index.css'), 'utf8')
    const offsets = listed.map((sheet) => {
      const text = readFileSync(join(kit, 'theme-chalk', sheet), 'utf8').trim()
      return full.indexOf(text.slice(-200))
    })
    expect(offsets.every((o) => o >= 0)).toBe(true)
    expect(offsets).toEqual([...offsets].sort((a, b) => a - b))
  })
})
