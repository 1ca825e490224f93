import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { ElMessage, ElNotification } from 'element-plus'
import { resetTaskNotices, setTaskNotices, useBackgroundTasksStore } from '../../src/stores/backgroundTasks'
import { settle } from './fakeNative'

vi.mock('element-plus', () => ({ ElMessage: { warning: vi.fn() }, ElNotification: vi.fn() }))

interface Gate {
  started: boolean
  run: () => Promise<unknown>
  resolve: (value?: unknown) => void
  reject: (reason: unknown) => void
}

function gate(): Gate {
  const g = { started: false } as Gate
  const done = new Promise((resolve, reject) => {
    g.resolve = resolve
    g.reject = reject
  })
  g.run = () => {
    g.started = true
    return done
  }
  return g
}

let notices: string[][]
beforeEach(() => {
  setActivePinia(createPinia())
  notices = []
  setTaskNotices({
    warning: (text) => notices.push(['warning', text]),
    success: (content, title) => notices.push(['success', content, title]),
    failure: (content, title) => notices.push(['failure', content, title]),
  })
})
afterEach(() => resetTaskNotices())

describe('background tasks', () => {
  it('runs tasks one at a time in order, listing each with its progress until it ends', async () => {
    const store = useBackgroundTasksStore()
    const [a, b, c] = [gate(), gate(), gate()]
    store.add(a.run, '资产信息', '导出')
    store.addBatch([
      { task: b.run, name: '持仓', type: '导出' },
      { task: c.run, name: '模版', type: '下载CSV' },
    ])
    await settle()
    expect([a.started, b.started, c.started]).toEqual([true, false, false])
    expect(store.length).toBe(3)
    expect(store.tasks.map((t) => [t.name, t.type, t.progress])).toEqual([
      ['资产信息', '导出', 0],
      ['持仓', '导出', 0],
      ['模版', '下载CSV', 0],
    ])

    store.updateProgress('资产信息', 40)
    store.updateProgress('不存在', 90)
    expect(store.tasks.map((t) => t.progress)).toEqual([40, 0, 0])

    a.resolve({ success: true, path: '/x.csv' })
    await settle()
    expect([b.started, c.started]).toEqual([true, false])
    expect(store.tasks.map((t) => t.name)).toEqual(['持仓', '模版'])
    b.resolve()
    await settle()
    expect(c.started).toBe(true)
    c.resolve()
    await settle()
    expect(store.length).toBe(0)
    expect(notices).toEqual([
      ['success', '资产信息', '导出成功'],
      ['success', '持仓', '导出成功'],
      ['success', '模版', '下载CSV成功'],
    ])
  })

  it('refuses a task whose name is waiting or running, and takes it again once ended', async () => {
    const store = useBackgroundTasksStore()
    const [first, waiting] = [gate(), gate()]
    store.add(first.run, '普通交易', '导出')
    store.add(waiting.run, '算法T0母单', '导出')
    store.add(gate().run, '普通交易', '导出') // running
    store.add(gate().run, '算法T0母单', '导出') // waiting
    const warning = '已经在后台中执行，请勿重复操作。'
    expect(notices).toEqual([
      ['warning', `普通交易导出${warning}`],
      ['warning', `算法T0母单导出${warning}`],
    ])
    expect(store.tasks.map((t) => t.name)).toEqual(['普通交易', '算法T0母单'])

    first.resolve()
    waiting.resolve()
    await settle()
    const again = gate()
    store.add(again.run, '算法T0母单', '导出')
    await settle()
    expect(again.started).toBe(true)
    expect(store.length).toBe(1)
  })

  it('reports a rejected task, or one answering {error}, as failed and goes on', async () => {
    const store = useBackgroundTasksStore()
    const [thrown, answered, next] = [gate(), gate(), gate()]
    store.add(thrown.run, '委托', '导出')
    store.add(answered.run, '成交', '导出CSV')
    store.add(next.run, '模版', '下载Excel')
    thrown.reject('disk full')
    await settle()
    answered.resolve({ error: 'forbidden path: /x' })
    await settle()
    next.resolve({ success: true, path: '/y.xlsx' })
    await settle()
    expect(notices).toEqual([
      ['failure', '委托', '导出失败'],
      ['failure', '成交', '导出CSV失败'],
      ['success', '模版', '下载Excel成功'],
    ])
    expect(store.length).toBe(0)
  })
})

it('shows Element Plus notices for 3 s by default', async () => {
  resetTaskNotices()
  const store = useBackgroundTasksStore()
  const [ok, bad] = [gate(), gate()]
  store.add(ok.run, '资产信息', '导出')
  store.add(bad.run, '持仓', '导出')
  store.add(gate().run, '持仓', '导出')
  ok.resolve()
  await settle()
  bad.reject(new Error('x'))
  await settle()
  expect(vi.mocked(ElMessage.warning)).toHaveBeenCalledWith('持仓导出已经在后台中执行，请勿重复操作。')
  expect(vi.mocked(ElNotification).mock.calls).toEqual([
    [{ offset: 30, type: 'success', title: '导出成功', message: '资产信息', duration: 3000 }],
    [{ offset: 30, type: 'error', title: '导出失败', message: '持仓', duration: 3000 }],
  ])
})
