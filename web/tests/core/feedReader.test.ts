import { describe, expect, it, vi } from 'vitest'
import { FeedReader, type FeedPush, type FetchLike } from '../../src/workers/feedReader'

const ok = (body: unknown) => Promise.resolve({ ok: true, status: 200, text: async () => JSON.stringify(body) })

function reader(fetchFn: FetchLike, crash = vi.fn()) {
  const pushes: FeedPush[] = []
  const forwarded: [string, unknown][] = []
  const failed: string[] = []
  const r = new FeedReader(
    'mabrint://app/feed/t',
    new Set(['151']),
    { pushes: (l) => pushes.push(...l), forward: (e) => forwarded.push(...e), failed: (why) => failed.push(why) },
    fetchFn,
    crash,
  )
  return { r, pushes, forwarded, failed, crash }
}

describe('the push worker reading the feed', () => {
  it('skips by number what an overtaken answer repeats, and asks on from past it', async () => {
    const urls: string[] = []
    const answers = [
      { first: 0, events: [['ws_push', { cluster: 1, cmd: '101', data: { id: 1 } }]] },
      // a flush's pull took event 0 already; this answer repeats it
      { first: 0, events: [['ws_push', { cluster: 1, cmd: '101', data: { id: 1 } }], ['ws_heartbeat', { cluster: 1 }]] },
      { first: 2, events: [['ws_push', { cluster: 2, cmd: '151', data: { asset: [] } }], ['ws_push', { cmd: '102', data: 'x' }]] },
    ]
    const { r, pushes, forwarded } = reader((url) => {
      urls.push(url)
      const next = answers.shift()
      return next ? ok(next) : new Promise(() => {})
    })
    await r.takeNow()
    r.start()
    await vi.waitFor(() => expect(urls).toHaveLength(4))
    expect(urls).toEqual([
      'mabrint://app/feed/t/0/now',
      'mabrint://app/feed/t/1',
      'mabrint://app/feed/t/2',
      'mabrint://app/feed/t/4',
    ])
    expect(pushes).toEqual([
      { cmd: '101', data: { id: 1, _cluster: 1 }, cluster: 1 },
      // a push whose data is no object is kept as an empty record, as the page did
      { cmd: '102', data: { _cluster: null }, cluster: null },
    ])
    expect(forwarded).toEqual([
      ['ws_heartbeat', { cluster: 1 }],
      ['ws_push', { cluster: 2, cmd: '151', data: { asset: [] } }],
    ])
  })

  it('fails at once on a closed feed, after three failures otherwise, and not on a flush pull', async () => {
    const gone = reader(() => Promise.resolve({ ok: false, status: 404, text: async () => 'feed closed' }))
    await gone.r.takeNow()
    expect(gone.failed).toEqual([])
    gone.r.start()
    await vi.waitFor(() => expect(gone.failed).toEqual(['feed answered 404: feed closed']))
    let calls = 0
    const broken = reader(() => {
      calls += 1
      return Promise.reject(new TypeError('Load failed'))
    })
    broken.r.start()
    await vi.waitFor(() => expect(broken.failed).toEqual(['Load failed']))
    expect(calls).toBe(3)
    expect(broken.r.active).toBe(false)
  })

  it('fails the worker when what it took cannot be handled, and pulls no more', async () => {
    let calls = 0
    const crash = vi.fn()
    const r = new FeedReader(
      'u',
      new Set(),
      {
        pushes: () => {
          throw new TypeError('bad batch')
        },
        forward: () => {},
        failed: () => {},
      },
      () => {
        calls += 1
        return calls === 1 ? ok({ first: 0, events: [['ws_push', { cmd: '101', data: {} }]] }) : new Promise(() => {})
      },
      crash,
    )
    r.start()
    await vi.waitFor(() => expect(crash).toHaveBeenCalledWith(new TypeError('bad batch')))
    expect(r.active).toBe(false)
    expect(calls).toBe(1)
  })
})
