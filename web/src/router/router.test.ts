import { describe, expect, it } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from './index'

describe('route table', () => {
  it.each([
    ['/', '/login', 'Login'],
    ['/login', '/login', 'Login'],
    ['/login-setting', '/login-setting', 'LoginSetting'],
    ['/update', '/update', 'Update'],
  ])('shows %s as %s', async (path, fullPath, name) => {
    const router = createAppRouter(createMemoryHistory())
    await router.push(path)
    expect([router.currentRoute.value.fullPath, router.currentRoute.value.name]).toEqual([fullPath, name])
  })
})
