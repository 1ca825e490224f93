// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import UpdateContainer from '../../../src/screens/main/UpdateContainer.vue'
import { UpdateManager, type UpdateBackend } from '../../../src/screens/update/updateManager'
import { useUpdateStore } from '../../../src/stores/update'

vi.mock('../../../src/core/buildSettings', () => ({
  APP_VERSION: '1.7.9',
  BROKER_CONFIG_URL: 'http://127.0.0.1:1004/security.json',
  SERVER_PUBLIC_KEY_PEM: '',
  HANDSHAKE_TEXT: '0123456789',
}))

let wrapper: VueWrapper

function backend(manifest: unknown | null): UpdateBackend {
  return {
    check: async () => (manifest === null ? null : { rid: 1, currentVersion: '1.7.9', version: '', rawJson: manifest }),
    download: async () => {},
    install: async () => {},
    restart: async () => {},
  }
}

async function mountWith(manifest: unknown | null) {
  wrapper = mount(UpdateContainer, { props: { manager: new UpdateManager(backend(manifest)) }, attachTo: document.body })
  await flushPromises()
}

const dialog = () => document.body.querySelector('.update-dialog')
const buttons = () => [...document.body.querySelectorAll('.update-dialog button')].map((b) => b.textContent?.trim() ?? '')

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
})

describe('update check of the main window', { timeout: 30_000 }, () => {
  it('opens the dialog for an optional newer version, without empty notes', async () => {
    await mountWith({ version: '1.8.0', minimumVersion: '1.0.0', notes: 'a,, ,b' })
    expect(useUpdateStore().hasUpdate).toBe(true)
    expect(useUpdateStore().isForceUpdate).toBe(false)
    expect(dialog()!.querySelector('.el-dialog__title')!.textContent).toBe('发现新版本')
    expect([...dialog()!.querySelectorAll('.notes li')].map((li) => li.textContent)).toEqual(['a', 'b'])
    expect(buttons()).toContain('升级应用')
    expect(buttons()).not.toContain('退出应用')
  })

  it('a forced update has no close button and offers to quit', async () => {
    await mountWith({ version: '1.9.0', minimumVersion: '1.8.0', notes: 'x' })
    expect(useUpdateStore().isForceUpdate).toBe(true)
    expect(dialog()!.querySelector('.el-dialog__title')!.textContent).toBe('⚠️ 升级提醒')
    expect(dialog()!.querySelector('.el-dialog__headerbtn')).toBeNull()
    expect(dialog()!.textContent).toContain(' 当前版本过低，必须升级到 v1.9.0 才能继续使用 ')
    expect(buttons()).toEqual(['退出应用', '升级应用'])
  })

  it('no update, or a failing check, opens nothing', async () => {
    await mountWith(null)
    expect(useUpdateStore().hasUpdate).toBe(false)
    expect(dialog()).toBeNull()
    wrapper.unmount()
    wrapper = mount(UpdateContainer, {
      props: {
        manager: new UpdateManager({ ...backend(null), check: async () => Promise.reject('请求超时') }),
      },
    })
    await flushPromises()
    expect(dialog()).toBeNull()
  })
})
