#!/usr/bin/env node
// Fails when a page module imports from a floor above its own. The page is
// built in floors, each reaching only downward:
//   app (and router) → screens → components → stores → trading → core
// A file may import its own floor and any floor below it. The table below is
// the one place those directions are written down.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

// floor name → the top-level folders under src/ that belong to it, lowest first.
// Files directly in src/ (main.ts, App.vue) are the app floor.
export const FLOORS = [
  ['core', ['core', 'workers']],
  ['trading', ['trading']],
  ['stores', ['stores']],
  ['components', ['components']],
  ['screens', ['screens']],
  ['app', ['app', 'router', '.']],
]

const rankOfFolder = new Map()
FLOORS.forEach(([, folders], rank) => folders.forEach((f) => rankOfFolder.set(f, rank)))

/** The floor index of a file under srcDir, or undefined for an unknown folder. */
export function floorOf(srcDir, file) {
  const parts = relative(srcDir, file).split(sep)
  if (parts[0] === '..') return undefined
  return rankOfFolder.get(parts.length === 1 ? '.' : parts[0])
}

// static `import … from '…'`, side-effect `import '…'`, `export … from '…'`
// and dynamic `import('…')`; import type counts too, a type is a dependency.
const importPattern =
  /(?:\bimport\s+(?:type\s+)?(?:[\w*${}\s,]+?\s+from\s+)?|\bexport\s+(?:type\s+)?(?:\*(?:\s+as\s+\w+)?|\{[^}]*\})\s+from\s+|\bimport\s*\(\s*)['"]([^'"]+)['"]/g

/** The module specifiers a source text imports. */
export function importsOf(text) {
  const found = []
  for (const match of text.matchAll(importPattern)) found.push(match[1])
  return found
}

function sourceFiles(dir) {
  const out = []
  for (const name of readdirSync(dir)) {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path))
    else if (/\.(ts|vue)$/.test(name) && !/\.test\.ts$/.test(name)) out.push(path)
  }
  return out
}

/** Every import that runs against the floors, as readable lines. */
export function checkFloors(srcDir) {
  const names = FLOORS.map(([name]) => name)
  const problems = []
  for (const file of sourceFiles(srcDir)) {
    const from = floorOf(srcDir, file)
    const rel = relative(srcDir, file)
    if (from === undefined) {
      problems.push(`${rel}: folder belongs to no floor (add it to FLOORS in scripts/check-floors.mjs)`)
      continue
    }
    for (const spec of importsOf(readFileSync(file, 'utf8'))) {
      if (!spec.startsWith('.')) continue
      const target = resolve(dirname(file), spec.replace(/\?.*$/, ''))
      const to = floorOf(srcDir, target)
      if (to === undefined || to <= from) continue
      problems.push(`${rel}: imports '${spec}' (${names[from]} may not import ${names[to]})`)
    }
  }
  return problems
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const srcDir = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'src'))
  const problems = checkFloors(srcDir)
  if (problems.length) {
    console.error(`upward imports (${problems.length}):`)
    for (const line of problems) console.error(`  ${line}`)
    console.error('floors, lowest first: ' + FLOORS.map(([n, f]) => `${n} (${f.join(', ')})`).join(' → '))
    process.exit(1)
  }
  console.log('page floors: no upward import')
}
