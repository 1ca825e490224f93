// @vitest-environment happy-dom
import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { KeepAlive, defineComponent, h, nextTick, ref } from 'vue'
import ListHead from '../../src/components/grid/ListHead.vue'

let wrapper: VueWrapper | null = null

function mountHead(props: Record<string, unknown> = {}, slots: Record<string, string> = {}) {
  wrapper = mount(ListHead, { props, slots, attachTo: document.body })
  return wrapper
}

const typeText = async (w: VueWrapper, text: string) => {
  const input = w.find('.list-head__search input')
  await input.setValue(text)
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('list-head', () => {
  it('shows title, search box with its placeholder, the cancel button and the four icons', () => {
    const w = mountHead({ title: '委托' })
    expect(w.find('.list-head__title').text()).toBe('委托')
    expect(w.find('.list-head__search input').attributes('placeholder')).toBe('代码/名称/XID')
    const cancel = w.find('.list-head__cancel')
    expect(cancel.text()).toBe('撤单')
    expect(cancel.element.textContent).toContain(' 撤单 ')
    expect(cancel.attributes('disabled')).toBeDefined()
    expect(w.findAll('.list-head__icon')).toHaveLength(4)
    expect(w.find('.list-head__supple').exists()).toBe(false)
  })

  it('hides what its switches turn off, and the icon area with all four off', () => {
    const w = mountHead({ cancelable: false, searchable: false, downloadable: false, refreshable: false, statistics: false, columnSetting: false })
    expect(w.find('.list-head__title').exists()).toBe(false)
    expect(w.find('.list-head__search').exists()).toBe(false)
    expect(w.find('.list-head__cancel').exists()).toBe(false)
    expect(w.find('.list-head__icons').exists()).toBe(false)
  })

  it('emits the search 500 ms after the last keystroke, at once on Enter or the search icon', async () => {
    const w = mountHead()
    await typeText(w, '60')
    vi.advanceTimersByTime(300)
    await typeText(w, '600')
    vi.advanceTimersByTime(499)
    expect(w.emitted('search')).toBeUndefined()
    vi.advanceTimersByTime(1)
    expect(w.emitted('search')).toEqual([['600']])

    await typeText(w, '6000')
    await w.find('.list-head__search input').trigger('keyup', { key: 'Enter' })
    expect(w.emitted('search')!.at(-1)).toEqual(['6000'])
    vi.advanceTimersByTime(1000) // the pending timer was dropped
    expect(w.emitted('search')).toHaveLength(2)

    await typeText(w, '60000')
    await w.find('.list-head__search-icon').trigger('click')
    expect(w.emitted('search')!.at(-1)).toEqual(['60000'])
    vi.advanceTimersByTime(1000)
    expect(w.emitted('search')).toHaveLength(3)
  })

  it('emits refresh once per second however often it is clicked, spinning meanwhile', async () => {
    const w = mountHead()
    const icon = w.find('.list-head__refresh')
    await icon.trigger('click')
    await icon.trigger('click')
    expect(w.emitted('refresh')).toHaveLength(1)
    expect(icon.classes()).toContain('is-spinning')
    vi.advanceTimersByTime(1000)
    await nextTick()
    expect(icon.classes()).not.toContain('is-spinning')
    await icon.trigger('click')
    expect(w.emitted('refresh')).toHaveLength(2)
  })

  it.each([
    ['.list-head__export', 'export'],
    ['.list-head__statistics', 'static'],
    ['.list-head__column-setting', 'columnSetting'],
  ])('%s emits %s', async (selector, event) => {
    const w = mountHead()
    await w.find(selector).trigger('click')
    expect(w.emitted(event)).toHaveLength(1)
  })

  it('emits cancelOrder from the enabled cancel button, and places the slots', async () => {
    const w = mountHead(
      { cancelDisable: false },
      { titleSuffix: '<i class="ts" />', 'after-search': '<i class="as" />', 'first-button': '<i class="fb" />', 'last-button': '<i class="lb" />' },
    )
    await w.find('.list-head__cancel').trigger('click')
    expect(w.emitted('cancelOrder')).toHaveLength(1)
    const names = ['ts', 'list-head__search', 'as', 'fb', 'list-head__cancel', 'lb']
    const order = [...w.element.querySelectorAll(names.map((n) => `.${n}`).join(', '))].map(
      (e) => names.find((n) => e.classList.contains(n)),
    )
    expect(order).toEqual(names)
  })

  it('clears a non-empty search when its screen is shown again', async () => {
    const shown = ref(true)
    const Other = defineComponent({ render: () => h('div') })
    const searches: string[] = []
    const Host = defineComponent({
      setup: () => () =>
        h(KeepAlive, null, [shown.value ? h(ListHead, { key: 'head', onSearch: (t: string) => searches.push(t) }) : h(Other, { key: 'other' })]),
    })
    wrapper = mount(Host, { attachTo: document.body })
    await typeText(wrapper, '600')
    vi.advanceTimersByTime(500)
    shown.value = false
    await nextTick()
    shown.value = true
    await nextTick()
    expect(searches).toEqual(['600', ''])
    expect((wrapper.find('.list-head__search input').element as HTMLInputElement).value).toBe('')
    // Shown again with an empty search: nothing to clear.
    shown.value = false
    await nextTick()
    shown.value = true
    await nextTick()
    expect(searches).toEqual(['600', ''])
  })

  it('with mendOrder, offers the price and float selectors and emits suppleOrder with both', async () => {
    const w = mountHead({ mendOrder: true, cancelDisable: false })
    expect(w.findAll('.list-head__label').map((l) => l.text())).toEqual(['取价：', '价格浮动：'])
    await w.find('.list-head__supple').trigger('click')
    expect(w.emitted('suppleOrder')).toEqual([[{ priceType: null, priceFloat: null }]])
  })
})
