import { describe, expect, it } from 'vitest'
import { useSubmitOnce } from '../../src/components/trading/submitOnce'

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

describe('useSubmitOnce', () => {
  it('runs one task at a time and drops presses while busy', async () => {
    const guard = useSubmitOnce()
    const answer = deferred<string>()
    let calls = 0
    const task = () => {
      calls++
      return answer.promise
    }
    const first = guard.run(task)
    expect(guard.busy.value).toBe(true)
    const second = guard.run(task)
    await expect(second).resolves.toBeUndefined()
    expect(calls).toBe(1)
    expect(guard.busy.value).toBe(true)
    answer.resolve('placed')
    await expect(first).resolves.toBe('placed')
    expect(guard.busy.value).toBe(false)
    // Free again once settled.
    await expect(guard.run(async () => 'again')).resolves.toBe('again')
    expect(calls).toBe(1)
  })

  it('frees the button after a failure and passes the error on', async () => {
    const guard = useSubmitOnce()
    const answer = deferred<never>()
    const pressed = guard.run(() => answer.promise)
    answer.reject(new Error('refused'))
    await expect(pressed).rejects.toThrow('refused')
    expect(guard.busy.value).toBe(false)
    await expect(guard.run(async () => 1)).resolves.toBe(1)
  })

  it('holds across a confirmation step that is part of the press', async () => {
    const guard = useSubmitOnce()
    const confirm = deferred<boolean>()
    const sent: string[] = []
    const press = () =>
      guard.run(async () => {
        if (!(await confirm.promise)) return 'cancelled'
        sent.push('order')
        return 'sent'
      })
    const first = press()
    expect(await press()).toBeUndefined()
    expect(guard.busy.value).toBe(true)
    confirm.resolve(true)
    expect(await first).toBe('sent')
    expect(sent).toEqual(['order'])
  })
})
