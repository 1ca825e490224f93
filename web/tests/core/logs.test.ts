import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import {
  dayDirAge,
  deleteTodayHeartbeat,
  logDisconnect,
  logHeartbeat,
  logRequest,
  logStartup,
  logWritesSettled,
} from '../../src/core/logs'
import { installFakeNative, removeFakeNative, type FakeNative } from './fakeNative'

let fake: FakeNative
const now = new Date(2025, 0, 9, 8, 5, 3, 7) // local time

beforeEach(() => {
  fake = installFakeNative()
})
afterEach(() => removeFakeNative())

describe('page log lines', () => {
  it('writes each file in its format under the local day directory', async () => {
    void logRequest({ cmd: '03', data: { username: 'u', password: 'p', pubKey: 'KEY' }, cluster: 1 }, now)
    void logRequest({ cmd: '', data: undefined, cluster: 1 }, now)
    void logStartup({ stage: 'db_ready_event', message: 'db-ready event received' }, now)
    void logStartup({ data: { a: 1 } }, now)
    void logDisconnect({ reason: '中心 2 连接断开' }, now)
    void logDisconnect({}, now)
    void logHeartbeat({ cluster: 1, kind: 'ping' }, now)
    await logWritesSettled()
    expect(fake.files.get('log/20250109/request.log')).toBe(
      '[08:05:03] 03 | Data: {"username":"u"}\n[08:05:03] UNKNOWN | Data: {}\n',
    )
    expect(fake.files.get('log/20250109/startup.log')).toBe(
      '[08:05:03] [db_ready_event] db-ready event received\n[08:05:03] [STARTUP] {"a":1}\n',
    )
    expect(fake.files.get('log/20250109/websocket.log')).toBe(
      '[08:05:03] WebSocket断开 | 原因: 中心 2 连接断开\n[08:05:03] WebSocket断开 | 原因: 客户端主动断开\n',
    )
    expect(fake.files.get('log/20250109/heartbeat.json')).toBe(
      '{"type":"heartbeat","cluster":1,"kind":"ping","time":"20250109 08:05:03.007"}\n',
    )
  })

  it('leaves the logged request data itself untouched', async () => {
    const data = { username: 'u', password: 'secret' }
    void logRequest({ cmd: '193', data, cluster: 1 }, now)
    await logWritesSettled()
    expect(data.password).toBe('secret')
    expect(fake.files.get('log/20250109/request.log')).not.toContain('secret')
  })

  it('removes day directories of 7 or more days, keeps younger ones, other names and files', async () => {
    for (const dir of ['log/20250102', 'log/20250103', 'log/2025010', 'log/notes']) fake.dirs.add(dir)
    fake.dirs.add('log')
    fake.files.set('log/20250102/request.log', 'old\n')
    fake.files.set('log/20241231', 'a file with a day name\n')
    void logHeartbeat({ cluster: 2, kind: 'pong' }, now)
    await logWritesSettled()
    expect(fake.dirs.has('log/20250102')).toBe(false)
    expect(fake.files.has('log/20250102/request.log')).toBe(false)
    for (const kept of ['log/20250103', 'log/2025010', 'log/notes', 'log/20250109']) expect(fake.dirs.has(kept)).toBe(true)
    expect(fake.files.has('log/20241231')).toBe(true)
  })

  it('never surfaces a failing write', async () => {
    fake.failFs = true
    await expect(logRequest({ cmd: '10', data: {} }, now)).resolves.toBeUndefined()
    expect(fake.files.size).toBe(0)
  })

  it("deletes today's heartbeat file only", async () => {
    fake.dirs.add('log/20250109')
    fake.files.set('log/20250109/heartbeat.json', 'x\n')
    fake.files.set('log/20250109/request.log', 'y\n')
    await deleteTodayHeartbeat(now)
    expect([...fake.files.keys()]).toEqual(['log/20250109/request.log'])
  })

  it.each([
    ['20250102', 7],
    ['20250103', 6],
    ['20250109', 0],
    ['2025019', null],
    ['abcdefgh', null],
  ])('day directory %s is %s days old', (name, age) => {
    expect(dayDirAge(name, now)).toBe(age)
  })
})
