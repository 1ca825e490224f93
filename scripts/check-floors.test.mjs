// The floor check itself: a planted upward include is found, allowed ones pass.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { nativeViolations } from './check-floors.mjs'

function tree(files) {
  const root = mkdtempSync(join(tmpdir(), 'floors-'))
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(root, path, '..'), { recursive: true })
    writeFileSync(join(root, path), text)
  }
  return root
}

test('native includes: only the planted upward ones are reported', () => {
  const root = tree({
    'src/store/cache.cpp': '#include "store/cache.hpp"\n#include "base/result.hpp"\n#include <vector>\n',
    'src/link/client.cpp': '#include "base/events.hpp"\n\n#include "desktop/bridge.hpp"\n',
    'src/commands/table.cpp': '#include "store/cache.hpp"\n#include "desktop/app.hpp"\n#include "update/release.hpp"\n',
    'src/desktop/app.cpp': '#include "commands/table.hpp"\n',
    'sim/src/server.cpp': '#include "link/sm4_cipher.hpp"\n#include "desktop/app.hpp"\n#include "support/x.hpp"\n',
    'src/main.cpp': '#include "shell/run.hpp"\n',
  })
  try {
    assert.deepEqual(nativeViolations(root).sort(), [
      'sim/src/server.cpp:2: sim may not include desktop/app.hpp',
      'src/desktop/app.cpp:1: desktop may not include commands/table.hpp',
      'src/link/client.cpp:3: link may not include desktop/bridge.hpp',
    ])
  } finally {
    rmSync(root, { recursive: true, force: true })
  }
})
