// @vitest-environment happy-dom
import { mount, type VueWrapper } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import InputQuantity from '../../src/components/trading/InputQuantity.vue'

function mountQuantity(props: Record<string, unknown> = {}) {
  const w: VueWrapper = mount(InputQuantity, {
    props: {
      value: 500,
      min: 0,
      max: 10_000,
      step: 100,
      ...props,
      'onUpdate:value': (value: number | null) => w.setProps({ value }),
    },
  })
  return w
}

const field = (w: VueWrapper) => w.find('input')

async function typeAndLeave(w: VueWrapper, text: string) {
  await field(w).setValue(text)
  await field(w).trigger('change')
  await field(w).trigger('blur')
}

describe('InputQuantity', () => {
  it('shows the value with thousands separators and the default placeholder', async () => {
    const w = mountQuantity({ value: 1234567, max: 10_000_000 })
    expect(field(w).element.value).toBe('1,234,567')
    await w.setProps({ value: null })
    expect(field(w).element.value).toBe('')
    expect(field(w).attributes('placeholder')).toBe('请输入')
  })

  it('reads "1,000" as 1000 and refuses "1.5" and "12a"', async () => {
    const w = mountQuantity()
    await typeAndLeave(w, '1,000')
    expect(w.emitted('update:value')).toEqual([[1000]])
    expect(w.emitted('change')).toEqual([[1000]])
    expect(field(w).element.value).toBe('1,000')
    for (const text of ['1.5', '12a']) {
      await typeAndLeave(w, text)
      expect(field(w).element.value, text).toBe('1,000')
    }
    expect(w.emitted('update:value')).toHaveLength(1)
    expect(w.emitted('change')).toHaveLength(1)
  })

  it('emits only changed values, no value for empty text, and keeps to the bounds', async () => {
    const w = mountQuantity()
    await typeAndLeave(w, '500')
    expect(w.emitted('update:value')).toBeUndefined()
    await typeAndLeave(w, '')
    await typeAndLeave(w, '99999')
    expect(w.emitted('update:value')).toEqual([[null], [10_000]])
    expect(w.emitted('change')).toEqual([[null], [10_000]])
  })

  it('steps by the step and stops at the bounds', async () => {
    const w = mountQuantity({ value: 9_950 })
    await w.find('.input-quantity__increase').trigger('click')
    await w.find('.input-quantity__increase').trigger('click')
    expect(w.emitted('update:value')).toEqual([[10_000]])
    await field(w).trigger('keydown', { key: 'ArrowDown' })
    expect(w.emitted('update:value')).toEqual([[10_000], [9_900]])
    await w.setProps({ disabled: true })
    await w.find('.input-quantity__decrease').trigger('click')
    expect(w.emitted('update:value')).toHaveLength(2)
    expect(field(w).attributes('disabled')).toBeDefined()
  })
})
