// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { ElDialog, ElDrawer } from 'element-plus'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { closeAllDialogs, dialogTracker } from '../../src/core/dialogCloser'

// A screen with its own dialogs, none of them wired to the session.
const Screen = defineComponent({
  setup() {
    const confirm = ref(true)
    const guarded = ref(true)
    const drawer = ref(true)
    // A dialog that asks before it closes, and one whose owner only listens to "close".
    const onlyClose = ref(true)
    return () =>
      h('div', [
        h(ElDialog, { modelValue: confirm.value, 'onUpdate:modelValue': (v: boolean) => (confirm.value = v), title: '委托确认' }),
        h(ElDialog, {
          modelValue: guarded.value,
          'onUpdate:modelValue': (v: boolean) => (guarded.value = v),
          beforeClose: () => {}, // never lets the user close it
          title: '批量下单',
        }),
        h(ElDrawer, { modelValue: drawer.value, 'onUpdate:modelValue': (v: boolean) => (drawer.value = v), title: '任务列表' }),
        h(ElDialog, {
          modelValue: onlyClose.value,
          onClose: () => (onlyClose.value = false),
          title: '统计',
        }),
        h('span', { id: 'state' }, JSON.stringify([confirm.value, guarded.value, drawer.value])),
      ])
  },
})

let wrapper: ReturnType<typeof mount> | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

describe('closing every in-page dialog', () => {
  it('closes the screens\' own dialogs and drawers, guarded or not, and forgets unmounted ones', async () => {
    wrapper = mount(Screen, { attachTo: document.body, global: { mixins: [dialogTracker] } })
    await flushPromises()
    expect(wrapper.find('#state').text()).toBe('[true,true,true]')
    closeAllDialogs()
    await flushPromises()
    await new Promise((r) => setTimeout(r, 50))
    await flushPromises()
    const [confirm, guarded, drawer] = JSON.parse(wrapper.find('#state').text())
    expect([confirm, guarded, drawer]).toEqual([false, false, false])
    // The dialog whose owner ignores the model is hidden all the same (its "close" follows the leave transition).
    const dialogs = wrapper.findAllComponents(ElDialog)
    expect(dialogs.map((d) => (d.vm.$.exposed as { visible: { value: boolean } }).visible.value)).toEqual([false, false, false])
    wrapper.unmount()
    wrapper = null
    expect(() => closeAllDialogs()).not.toThrow()
  })
})
