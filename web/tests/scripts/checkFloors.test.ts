import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, describe, expect, it } from 'vitest'

const script = fileURLToPath(new URL('../../scripts/check-floors.mjs', import.meta.url))
const dirs: string[] = []

function tree(files: Record<string, string>): string {
  const src = join(mkdtempSync(join(tmpdir(), 'floors-')), 'src')
  dirs.push(dirname(src))
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(src, path)), { recursive: true })
    writeFileSync(join(src, path), text)
  }
  return src
}

function run(src: string): { code: number; out: string } {
  try {
    return { code: 0, out: execFileSync('node', [script, src], { encoding: 'utf8', stdio: 'pipe' }) }
  } catch (error) {
    const e = error as { status: number; stderr: string }
    return { code: e.status, out: e.stderr }
  }
}

afterAll(() => dirs.forEach((d) => rmSync(d, { recursive: true, force: true })))

// Each case starts node on a fixture tree; a loaded machine needs more than the default time.
describe('check-floors', { timeout: 60_000 }, () => {
  it('passes a tree whose imports all run downward or sideways', () => {
    const src = tree({
      'core/a.ts': "import { b } from './b'\nexport const a = b",
      'core/b.ts': 'export const b = 1',
      'workers/w.ts': "import { a } from '../core/a'",
      'trading/t.ts': "import { a } from '../core/a'\nimport type { W } from '../workers/w'",
      'stores/s.ts': "import { t } from '../trading/t'\nimport { defineStore } from 'pinia'",
      'components/C.vue': "<script setup lang=\"ts\">\nimport { s } from '../stores/s'\n</script>",
      'screens/x/X.vue': "<script setup lang=\"ts\">\nimport C from '../../components/C.vue'\n</script>",
      'router/index.ts': "const X = () => import('../screens/x/X.vue')",
      'app/boot.ts': "import '../screens/x/X.vue'",
      'main.ts': "import { boot } from './app/boot'",
      // Tests may reach anywhere.
      'core/a.test.ts': "import X from '../screens/x/X.vue'",
    })
    expect(run(src)).toEqual({ code: 0, out: 'page floors: no upward import\n' })
  })

  it('fails on every form of an upward import and names each one', () => {
    const src = tree({
      'core/static.ts': "import { s } from '../stores/s'",
      'core/typeOnly.ts': "import type { T } from '../trading/t'",
      'core/multiLine.ts': "import {\n  a,\n  b,\n} from '../components/c'",
      'core/sideEffect.ts': "import '../app/boot'",
      'trading/reexport.ts': "export { s } from '../stores/s'\nexport * from '../screens/x'",
      'stores/dynamic.ts': "const load = () => import('../screens/x/X.vue')",
      'components/C.vue': "<script setup lang=\"ts\">\nimport { menus } from '../screens/main/menus'\n</script>",
      'screens/x/y.ts': "import { boot } from '../../app/boot'",
      'elsewhere/z.ts': 'export const z = 1',
    })
    const { code, out } = run(src)
    expect(code).toBe(1)
    const lines = out.split('\n').filter((l) => l.startsWith('  ')).map((l) => l.trim()).sort()
    expect(lines).toEqual([
      "components/C.vue: imports '../screens/main/menus' (components may not import screens)",
      "core/multiLine.ts: imports '../components/c' (core may not import components)",
      "core/sideEffect.ts: imports '../app/boot' (core may not import app)",
      "core/static.ts: imports '../stores/s' (core may not import stores)",
      "core/typeOnly.ts: imports '../trading/t' (core may not import trading)",
      'elsewhere/z.ts: folder belongs to no floor (add it to FLOORS in scripts/check-floors.mjs)',
      "screens/x/y.ts: imports '../../app/boot' (screens may not import app)",
      "stores/dynamic.ts: imports '../screens/x/X.vue' (stores may not import screens)",
      "trading/reexport.ts: imports '../screens/x' (trading may not import screens)",
      "trading/reexport.ts: imports '../stores/s' (trading may not import stores)",
    ])
  })
})
