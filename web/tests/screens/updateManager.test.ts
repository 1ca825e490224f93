import { describe, expect, it, vi } from 'vitest'
import type { UpdateMetadata } from '../../src/core/native'
import type { DownloadEvent } from '../../src/screens/common/framework'
import {
  ALREADY_DOWNLOADING,
  ALREADY_INSTALLING,
  formatBytes,
  formatSize,
  NO_UPDATE,
  NOT_DOWNLOADED,
  UpdateManager,
  type DownloadProgress,
  type UpdateBackend,
} from '../../src/screens/update/updateManager'

function found(version: string, rid = 1): UpdateMetadata {
  return { rid, currentVersion: '1.7.9', version, rawJson: { version, minimumVersion: '1.0.0', notes: 'a,b' } }
}

// A backend whose download plays the given events at the given clock times.
function backend(options: { checks?: (UpdateMetadata | null)[]; events?: [number, DownloadEvent][]; failDownload?: string; failInstall?: string } = {}) {
  const clock = { now: 1_000 }
  const calls: string[] = []
  let gate: (() => void) | null = null
  const checks = [...(options.checks ?? [])]
  const impl: UpdateBackend = {
    check: async (timeout) => {
      calls.push(`check ${timeout}`)
      return checks.length > 1 ? checks.shift()! : (checks[0] ?? null)
    },
    download: async (rid, onEvent) => {
      calls.push(`download ${rid}`)
      if (gate === null && options.events === undefined) await new Promise<void>((r) => (gate = r))
      for (const [at, event] of options.events ?? []) {
        clock.now = at
        onEvent(event)
      }
      if (options.failDownload) throw options.failDownload
    },
    install: async (rid) => {
      calls.push(`install ${rid}`)
      if (options.failInstall) throw options.failInstall
    },
    restart: async () => void calls.push('restart'),
  }
  const timers: [() => void, number][] = []
  const manager = new UpdateManager(impl, () => clock.now, (run, ms) => void timers.push([run, ms]))
  return { manager, calls, clock, timers, release: () => (gate as (() => void) | null)?.() }
}

describe('formatting sizes', () => {
  it.each([
    [0, '0 B', '0 B'],
    [undefined, '0 B', '0 B'],
    [512, '512B', '512 B'],
    [1536, '1.5KB', '1.5 KB'],
    [1024 * 1024, '1MB', '1 MB'],
    [1234567, '1.18MB', '1.18 MB'],
    [5 * 1024 ** 4, '5TB', '5120 GB'],
  ])('%s bytes: %s / %s', (bytes, compact, spaced) => {
    expect(formatBytes(bytes)).toBe(compact)
    expect(formatSize(bytes)).toBe(spaced)
  })
})

describe('update check', () => {
  it('answers not available for no update and passes check errors on', async () => {
    const { manager, calls } = backend({ checks: [null] })
    expect(await manager.checkForUpdate()).toEqual({ available: false })
    expect(calls).toEqual(['check 3000'])
    const failing = new UpdateManager({ ...backend().manager['backend'], check: () => Promise.reject('timed out') })
    await expect(failing.checkForUpdate(1500)).rejects.toBe('timed out')
  })

  it('keeps a completed download of the same version and drops it for another version', async () => {
    const events: [number, DownloadEvent][] = [[1_100, { event: 'Finished' }]]
    const { manager } = backend({ checks: [found('1.8.0', 1), found('1.8.0', 2), found('1.9.0', 3)], events })
    await manager.checkForUpdate()
    await manager.downloadUpdate()
    expect(manager.downloadCompleted).toBe(true)
    // same version: the kept update (handle 1) answers
    expect(await manager.checkForUpdate()).toEqual({ available: true, rawJson: found('1.8.0').rawJson })
    expect(manager.update?.rid).toBe(1)
    expect(await manager.downloadUpdate()).toEqual({ alreadyDownloaded: true })
    // another version: the download state is cleared
    await manager.checkForUpdate()
    expect(manager.update?.rid).toBe(3)
    expect(manager.downloadCompleted).toBe(false)
  })
})

describe('download', () => {
  it('reports progress with percent and speed, then finished', async () => {
    const events: [number, DownloadEvent][] = [
      [1_000, { event: 'Started', data: { contentLength: 4096 } }],
      [1_500, { event: 'Progress', data: { chunkLength: 1024 } }],
      [1_500, { event: 'Progress', data: { chunkLength: 1024 } }],
      [2_500, { event: 'Progress', data: { chunkLength: 2048 } }],
      [2_600, { event: 'Finished' }],
    ]
    const { manager } = backend({ checks: [found('1.8.0')], events })
    const reports: DownloadProgress[] = []
    const done = vi.fn()
    manager.setCallbacks({ onDownloadProgress: (p) => reports.push(p), onDownloadComplete: done })
    await manager.checkForUpdate()
    expect(await manager.downloadUpdate()).toEqual({ success: true, downloaded: true })
    expect(reports).toEqual([
      { type: 'started', contentLength: 4096, downloaded: 0, percent: 0, speed: '0 KB/s' },
      { type: 'progress', contentLength: 4096, downloaded: 1024, percent: 25, speed: '2KB/s' },
      // no time passed: the speed is kept
      { type: 'progress', contentLength: 4096, downloaded: 2048, percent: 50, speed: '2KB/s' },
      // the bytes of the instant tick count towards the next interval: 3072 B in 1 s
      { type: 'progress', contentLength: 4096, downloaded: 4096, percent: 100, speed: '3KB/s' },
      { type: 'finished', contentLength: 4096, downloaded: 4096, percent: 100, speed: '下载完成' },
    ])
    expect(done).toHaveBeenCalledOnce()
    expect(manager.downloading).toBe(false)
    expect(manager.downloadCompleted).toBe(true)
  })

  it('without a content length keeps percent at 0 and reports the received size as the length', async () => {
    const events: [number, DownloadEvent][] = [
      [1_000, { event: 'Started', data: { contentLength: null } }],
      [2_000, { event: 'Progress', data: { chunkLength: 700 } }],
      [3_000, { event: 'Progress', data: {} }],
    ]
    const { manager } = backend({ checks: [found('1.8.0')], events })
    const reports: DownloadProgress[] = []
    manager.setCallbacks({ onDownloadProgress: (p) => reports.push(p) })
    await manager.checkForUpdate()
    await manager.downloadUpdate()
    expect(reports.map((r) => r.percent)).toEqual([0, 0, 0, 100])
    // the download answered without a Finished message: it is complete anyway
    expect(reports.at(-1)).toEqual({ type: 'finished', contentLength: 700, downloaded: 700, percent: 100, speed: '下载完成' })
  })

  it('refuses without an update and while downloading; a failure is reported and passed on', async () => {
    const idle = backend()
    await expect(idle.manager.downloadUpdate()).rejects.toBe(NO_UPDATE)
    await expect(idle.manager.installUpdate()).rejects.toBe(NO_UPDATE)

    const slow = backend({ checks: [found('1.8.0')] })
    await slow.manager.checkForUpdate()
    const first = slow.manager.downloadUpdate()
    await expect(slow.manager.downloadUpdate()).rejects.toBe(ALREADY_DOWNLOADING)
    await vi.waitFor(() => expect(slow.calls).toContain('download 1'))
    slow.release()
    await first

    const broken = backend({ checks: [found('1.8.0')], events: [], failDownload: 'connection reset' })
    const onError = vi.fn()
    broken.manager.setCallbacks({ onDownloadError: onError })
    await broken.manager.checkForUpdate()
    await expect(broken.manager.downloadUpdate()).rejects.toBe('connection reset')
    expect(onError).toHaveBeenCalledWith('connection reset')
    expect([broken.manager.downloading, broken.manager.downloadCompleted]).toEqual([false, false])
  })
})

describe('install', () => {
  it('needs a completed download, installs once and restarts a second later', async () => {
    const { manager, calls, timers } = backend({ checks: [found('1.8.0', 7)], events: [[1_000, { event: 'Finished' }]] })
    await manager.checkForUpdate()
    await expect(manager.installUpdate()).rejects.toBe(NOT_DOWNLOADED)
    await manager.downloadUpdate()
    const installed = vi.fn()
    manager.setCallbacks({ onInstallComplete: installed })
    const running = manager.installUpdate()
    await expect(manager.installUpdate()).rejects.toBe(ALREADY_INSTALLING)
    expect(await running).toEqual({ success: true })
    expect(installed).toHaveBeenCalledOnce()
    expect(calls).not.toContain('restart')
    expect(timers.map(([, ms]) => ms)).toEqual([1000])
    timers[0]![0]()
    await vi.waitFor(() => expect(calls.at(-1)).toBe('restart'))
    expect(manager.installing).toBe(false)
  })

  it('reports an install failure, passes it on and does not restart', async () => {
    const { manager, calls, timers } = backend({
      checks: [found('1.8.0')],
      events: [[1_000, { event: 'Finished' }]],
      failInstall: 'permission denied',
    })
    const onError = vi.fn()
    manager.setCallbacks({ onInstallError: onError })
    await manager.checkForUpdate()
    await manager.downloadUpdate()
    await expect(manager.installUpdate()).rejects.toBe('permission denied')
    expect(onError).toHaveBeenCalledWith('permission denied')
    expect(timers).toEqual([])
    expect(calls).not.toContain('restart')
    manager.cancelUpdate()
    expect([manager.update, manager.downloadCompleted, manager.installing]).toEqual([null, false, false])
  })
})
