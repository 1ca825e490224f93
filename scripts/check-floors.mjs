#!/usr/bin/env node
// Fails when a source file reaches a floor it may not depend on. The allowed
// directions live in FLOORS below and nowhere else; the README's layout table
// states them in words.
//   node scripts/check-floors.mjs [root]
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

// Each floor: the folder it is (relative to the root) and the floors its files
// may include besides itself. Anything not named here (tests, benchmarks,
// tools) may include anything.
export const FLOORS = {
  native: {
    // `#include "area/..."` names the area by the first path part under src/.
    root: 'src',
    floors: {
      base: [],
      store: ['base'],
      link: ['base'],
      host: ['base'],
      update: ['base'],
      desktop: ['base'],
      commands: ['base', 'store', 'link', 'host', 'update', 'desktop'],
      shell: ['base', 'store', 'link', 'host', 'update', 'desktop', 'commands'],
      'main.cpp': ['shell'],
    },
    // The simulator is a peer of the program: it may share the vocabulary and
    // the link's cipher, never the platform layer or the program's commands.
    extra: { sim: ['base', 'link'] },
  },
}

const SOURCE = /\.(c|cc|cpp|h|hpp)$/
const INCLUDE = /^[ \t]*#[ \t]*include[ \t]*"([^"]+)"/gm

function* walk(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) yield* walk(path)
    else yield path
  }
}

// Lists every include that runs against the table, as "file:line: text".
export function nativeViolations(root) {
  const { root: srcName, floors, extra } = FLOORS.native
  const areas = new Set(Object.keys(floors).filter((a) => !a.includes('.')))
  const owners = [
    ...Object.keys(floors).map((area) => [join(srcName, area), area, floors[area]]),
    ...Object.entries(extra).map(([folder, may]) => [folder, folder, may]),
  ]
  const found = []
  for (const [folder, area, may] of owners) {
    const start = join(root, folder)
    let files
    try {
      files = statSync(start).isDirectory() ? [...walk(start)] : [start]
    } catch {
      continue
    }
    for (const file of files) {
      if (!SOURCE.test(file)) continue
      const text = readFileSync(file, 'utf8')
      for (const match of text.matchAll(INCLUDE)) {
        const target = match[1].split('/')[0]
        if (!areas.has(target) || target === area || may.includes(target)) continue
        const line = text.slice(0, match.index).split('\n').length
        found.push(`${relative(root, file).split(sep).join('/')}:${line}: ${area} may not include ${match[1]}`)
      }
    }
  }
  return found
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const root = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..')
  const found = nativeViolations(root)
  for (const line of found) console.error(line)
  if (found.length) {
    console.error(`check-floors: ${found.length} include(s) against the allowed directions`)
    process.exit(1)
  }
  console.log('check-floors: native includes follow the allowed directions')
}
