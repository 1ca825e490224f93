import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  DB_FAILED,
  runLoginStartup,
  startupUpdateCheck,
  waitForDbReady,
  waitForSplashHidden,
} from '../../src/screens/login/loginStartup'
import { UpdateManager, type UpdateBackend } from '../../src/screens/update/updateManager'
import { installFakeNative, removeFakeNative, settle, type FakeNative } from '../core/fakeNative'

let fake: FakeNative

beforeEach(() => {
  vi.useFakeTimers()
  fake = installFakeNative()
  fake.label = 'login'
  for (const cmd of ['set_login_ready', 'set_window_size_and_zoom', 'show_window', 'set_enabled_window', 'open_new_window'])
    fake.handlers[cmd] = () => null
  fake.handlers['plugin:process|exit'] = () => null
})
afterEach(() => {
  removeFakeNative()
  vi.useRealTimers()
})

// Native calls in order, with the label where there is one.
function trail(): string[] {
  return fake.calls
    .filter((c) => !c.cmd.startsWith('plugin:fs|'))
    .map((c) => (typeof c.args.label === 'string' ? `${c.cmd} ${c.args.label}` : c.cmd))
}

function startupLog(): string[] {
  return [...fake.files.entries()]
    .filter(([path]) => path.endsWith('/startup.log'))
    .flatMap(([, text]) => text.trim().split('\n'))
    .map((line) => line.replace(/^\[\d\d:\d\d:\d\d\] /, ''))
}

function outcomeOf<T>(promise: Promise<T>) {
  const seen: { value?: T; error?: unknown; done: boolean } = { done: false }
  promise.then(
    (value) => Object.assign(seen, { value, done: true }),
    (error) => Object.assign(seen, { error, done: true }),
  )
  return seen
}

function updates(answer: unknown): UpdateManager {
  const backend: UpdateBackend = {
    check: async () => {
      if (answer instanceof Error) throw answer.message
      return answer === null ? null : { rid: 1, currentVersion: '1.7.9', version: '1.8.0', rawJson: answer }
    },
    download: async () => {},
    install: async () => {},
    restart: async () => {},
  }
  return new UpdateManager(backend)
}

describe('waiting for the database', () => {
  it('succeeds once when db-ready arrives before the first check answers', async () => {
    let answer: (ready: boolean) => void = () => {}
    fake.handlers.check_db_ready = () => new Promise<boolean>((r) => (answer = r))
    const wait = outcomeOf(waitForDbReady())
    await settle()
    fake.deliver('db-ready', null)
    answer(true)
    await settle()
    expect(wait).toEqual({ value: undefined, done: true })
    expect(fake.listenerCount('db-ready')).toBe(0)
    await vi.runAllTimersAsync()
    expect(fake.callsOf('check_db_ready')).toHaveLength(1)
  })

  it.each([
    ['the check answers true', true, ['db_ready_check']],
    ['the check answers false, then db-ready arrives', false, ['db_ready_wait', 'db_ready_event']],
  ])('succeeds when %s', async (_name, ready, stages) => {
    fake.handlers.check_db_ready = () => ready
    const wait = outcomeOf(waitForDbReady())
    await settle()
    if (!ready) {
      expect(wait.done).toBe(false)
      fake.deliver('db-ready', null)
      await settle()
    }
    expect(wait.done && wait.error === undefined).toBe(true)
    expect(startupLog().map((l) => l.match(/^\[(\w+)\]/)?.[1])).toEqual(stages)
    expect(vi.getTimerCount()).toBe(0)
  })

  it.each([
    ['succeeds when the late check answers true', true, undefined, 'db_ready_late_check'],
    ['fails with the fixed text when it answers false', false, DB_FAILED, 'db_ready_timeout'],
  ])('after 20 s %s', async (_name, lateAnswer, error, stage) => {
    let ready = false
    fake.handlers.check_db_ready = () => ready
    const wait = outcomeOf(waitForDbReady())
    await vi.advanceTimersByTimeAsync(19_999)
    expect(wait.done).toBe(false)
    ready = lateAnswer
    await vi.advanceTimersByTimeAsync(1)
    expect(wait.done).toBe(true)
    expect(wait.error === undefined ? undefined : (wait.error as Error).message).toBe(error)
    expect(startupLog().at(-1)).toMatch(new RegExp(`^\\[${stage}\\]`))
    expect(fake.listenerCount('db-ready')).toBe(0)
  })

  it('fails with the check error, and with the late check error, logging it', async () => {
    fake.handlers.check_db_ready = () => {
      throw 'state not managed'
    }
    await expect(waitForDbReady()).rejects.toBe('state not managed')

    let calls = 0
    fake.handlers.check_db_ready = () => {
      if (++calls === 2) throw 'gone'
      return false
    }
    const wait = outcomeOf(waitForDbReady())
    await vi.advanceTimersByTimeAsync(20_000)
    expect(wait.error).toBe('gone')
    expect(startupLog().at(-1)).toBe('[db_ready_timeout] waitForDbReady timeout check failed: gone')
  })
})

describe('waiting for the splash', () => {
  it('ends at "splash-hidden" or after 5 s, whichever is first', async () => {
    const byEvent = outcomeOf((await waitForSplashHidden()).ended)
    fake.deliver('splash-hidden', {})
    await settle()
    expect(byEvent.done).toBe(true)
    expect(fake.listenerCount('splash-hidden')).toBe(0)
    expect(vi.getTimerCount()).toBe(0)

    const byTimer = outcomeOf((await waitForSplashHidden()).ended)
    await vi.advanceTimersByTimeAsync(4_999)
    expect(byTimer.done).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(byTimer.done).toBe(true)
    expect(fake.listenerCount('splash-hidden')).toBe(0)
  })
})

describe('start-up update check', () => {
  it.each([
    ['no update', null, 'none', []],
    ['a check error', new Error('unreachable'), 'error', []],
    ['a manifest without minimumVersion', { version: '1.8.0' }, 'error', []],
    ['an optional update', { version: '1.8.0', minimumVersion: '1.7.0' }, 'optional', []],
    ['the running version itself as minimum', { version: '1.8.0', minimumVersion: '1.7.9' }, 'optional', []],
    ['a forced update', { version: '1.8.0', minimumVersion: '1.8.0' }, 'force', ['set_enabled_window login', 'show_window update']],
  ])('%s: %s', async (_name, manifest, outcome, calls) => {
    expect(await startupUpdateCheck(updates(manifest))).toBe(outcome)
    expect(trail()).toEqual(calls)
    expect(fake.callsOf('set_enabled_window')).toEqual(calls.length ? [{ label: 'login', enabled: false }] : [])
  })
})

describe('login window start-up', () => {
  async function run(manifest: unknown, dbReady: boolean, restartAnswer = false) {
    fake.handlers.check_db_ready = () => dbReady
    fake.handlers['plugin:dialog|ask'] = () => restartAnswer
    const loaded: string[] = []
    const outcome = outcomeOf(
      runLoginStartup({ loadLoginData: async () => void loaded.push('data'), updates: updates(manifest) }),
    )
    await vi.advanceTimersByTimeAsync(100)
    return { outcome, loaded }
  }

  it('loads, checks, reports ready and shows itself only after the splash is gone', async () => {
    const { outcome, loaded } = await run(null, true)
    expect(loaded).toEqual(['data'])
    expect(trail()).toEqual(['check_db_ready', 'set_login_ready'])
    fake.deliver('splash-hidden', {})
    await vi.advanceTimersByTimeAsync(0)
    expect(outcome.value).toBe('ready')
    expect(trail().slice(2)).toEqual(['set_window_size_and_zoom login', 'show_window login'])
    expect(fake.callsOf('set_window_size_and_zoom')[0]).toEqual({ label: 'login', ratio: 1 })
    expect(startupLog().map((l) => l.match(/^\[(\w+)\]/)?.[1])).toEqual([
      'login_window_mount',
      'db_ready_check',
      'db_ready_received',
      'login_data_init_start',
      'login_data_init_ok',
    ])
  })

  it('shows itself 5 s after it started waiting when no "splash-hidden" comes', async () => {
    const { outcome } = await run({ version: '1.8.0', minimumVersion: '1.0.0' }, true)
    expect(outcome.done).toBe(false)
    await vi.advanceTimersByTimeAsync(5_000)
    expect(outcome.value).toBe('ready')
    expect(trail().at(-1)).toBe('show_window login')
  })

  it('stays hidden and disabled for a forced update, still reporting ready', async () => {
    const { outcome } = await run({ version: '1.8.0', minimumVersion: '1.8.0' }, true)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(outcome.value).toBe('forced-update')
    expect(trail()).toEqual(['check_db_ready', 'set_enabled_window login', 'show_window update', 'set_login_ready'])
  })

  it.each([
    ['restarts as a new instance on yes', true, ['open_new_window', 'plugin:process|exit']],
    ['goes on with an empty form on no', false, []],
  ])('without a database asks after showing and %s', async (_name, answer, after) => {
    const { outcome, loaded } = await run(null, false, answer)
    await vi.advanceTimersByTimeAsync(20_000)
    fake.deliver('splash-hidden', {})
    await vi.advanceTimersByTimeAsync(0)
    expect(outcome.value).toBe('db-failed')
    expect(loaded).toEqual([])
    expect(trail().slice(2)).toEqual([
      'set_login_ready',
      'set_window_size_and_zoom login',
      'show_window login',
      'plugin:dialog|ask',
      ...after,
    ])
    expect(fake.callsOf('plugin:dialog|ask')).toEqual([{ message: '数据加载失败，是否重启应用？', title: 'Mabrint', kind: 'error' }])
    if (answer) expect(fake.callsOf('plugin:process|exit')).toEqual([{ code: 0 }])
    expect(startupLog()).toContain('[db_ready_failed] waitForDbReady failed: 数据加载失败')
  })

  it('reports ready even when loading the login data fails', async () => {
    fake.handlers.check_db_ready = () => true
    const outcome = outcomeOf(
      runLoginStartup({ loadLoginData: () => Promise.reject(new Error('broken')), updates: updates(null) }),
    )
    await vi.advanceTimersByTimeAsync(5_000)
    expect(outcome.value).toBe('ready')
    expect(fake.callsOf('set_login_ready')).toHaveLength(1)
  })
})
