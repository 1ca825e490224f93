// @vitest-environment happy-dom
import { mount, type VueWrapper } from '@vue/test-utils'
import { ElAutocomplete, ElMessage } from 'element-plus'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import SecurityCodeInput from '../../src/components/trading/SecurityCodeInput.vue'
import type { SecurityInfo } from '../../src/trading/securityLookup'

const lookup = vi.hoisted(() => vi.fn<(text: string, businessType: number) => Promise<SecurityInfo[]>>())
vi.mock('../../src/trading/securityLookup', () => ({ lookupSecurities: lookup }))

const PF: SecurityInfo = { code: '600000', name: '浦发银行', market: 1 }
const BY: SecurityInfo = { code: '600004', name: '白云机场', market: 1 }
const PA: SecurityInfo = { code: '000001', name: '平安银行', market: 2 }

let wrapper: VueWrapper | null = null

function mountInput(businessType = 1) {
  wrapper = mount(SecurityCodeInput, {
    attachTo: document.body,
    props: {
      modelValue: '',
      businessType,
      'onUpdate:modelValue': (value: string) => wrapper!.setProps({ modelValue: value }),
    },
  })
  return wrapper
}

const input = (w: VueWrapper) => w.find('input')
const autocomplete = (w: VueWrapper) => w.findComponent(ElAutocomplete).vm as unknown as { suggestions: { value: string }[] }

async function type(w: VueWrapper, text: string) {
  await input(w).setValue(text)
}

beforeEach(() => {
  vi.useFakeTimers()
  lookup.mockReset()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('SecurityCodeInput', () => {
  it('waits for 300 ms of quiet and offers the matches of the last text', async () => {
    lookup.mockImplementation(async (text) => (text === '6000' ? [PF, BY] : [PF]))
    const w = mountInput(7)
    await type(w, '6')
    await vi.advanceTimersByTimeAsync(100)
    await type(w, '60')
    await vi.advanceTimersByTimeAsync(100)
    await type(w, '6000')
    await vi.advanceTimersByTimeAsync(299)
    expect(lookup).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(lookup.mock.calls).toEqual([['6000', 7]])
    await nextTick()
    expect(autocomplete(w).suggestions.map((s) => s.value)).toEqual(['600000-1', '600004-1'])
    expect(w.emitted('select-code')).toBeUndefined()
    expect(document.body.textContent).toContain('白云机场')
  })

  it('selects an exact single match by leaving the field, without a menu', async () => {
    lookup.mockResolvedValue([PF])
    const w = mountInput()
    input(w).element.focus()
    await type(w, '600000')
    await vi.advanceTimersByTimeAsync(300)
    await vi.advanceTimersByTimeAsync(10)
    expect(autocomplete(w).suggestions).toEqual([])
    expect(document.activeElement).not.toBe(input(w).element)
    expect(w.emitted('select-code')).toEqual([[PF]])
    expect(w.emitted('blur')).toBeUndefined()
  })

  it('selects the exact match at once when the user has already left the field', async () => {
    lookup.mockResolvedValue([PA])
    const w = mountInput()
    await type(w, '000001')
    await vi.advanceTimersByTimeAsync(300)
    expect(w.emitted('select-code')).toEqual([[PA]])
  })

  it('emits the chosen option once, skips the blur after it, and ignores choosing it again', async () => {
    lookup.mockResolvedValue([PF, BY])
    const w = mountInput()
    input(w).element.focus()
    await type(w, '6000')
    await vi.advanceTimersByTimeAsync(300)
    const ac = w.findComponent(ElAutocomplete)
    ac.vm.$emit('select', autocomplete(w).suggestions[1])
    await nextTick()
    expect(w.emitted('select-code')).toEqual([[BY]])
    expect((w.props() as { modelValue: string }).modelValue).toBe('600004')
    ac.vm.$emit('blur', new FocusEvent('blur'))
    expect(w.emitted('blur')).toBeUndefined()
    ac.vm.$emit('select', { value: '600004-1' })
    expect(w.emitted('select-code')).toHaveLength(1)
    ac.vm.$emit('blur', new FocusEvent('blur'))
    expect(w.emitted('blur')).toHaveLength(1)
  })

  it('clears options, selection and pending look-ups when the text is emptied', async () => {
    let answer: (v: SecurityInfo[]) => void = () => {}
    lookup.mockResolvedValueOnce([PF, BY]).mockImplementationOnce(() => new Promise((r) => (answer = r)))
    const w = mountInput()
    await type(w, '6000')
    await vi.advanceTimersByTimeAsync(300)
    w.findComponent(ElAutocomplete).vm.$emit('select', autocomplete(w).suggestions[0])
    await type(w, '60000')
    await vi.advanceTimersByTimeAsync(300)
    await type(w, '')
    expect(w.emitted('clear')).toHaveLength(1)
    answer([PF])
    await vi.advanceTimersByTimeAsync(0)
    expect(autocomplete(w).suggestions).toEqual([])
    // The earlier selection is forgotten: typing its code selects it again.
    lookup.mockResolvedValue([PF])
    await type(w, '600000')
    await vi.advanceTimersByTimeAsync(300)
    expect(w.emitted('select-code')).toEqual([[PF], [PF]])
  })

  it('shows a failing look-up as an error message and keeps the options', async () => {
    const error = vi.spyOn(ElMessage, 'error').mockImplementation((() => {}) as never)
    lookup.mockResolvedValueOnce([PF, BY]).mockRejectedValueOnce('请求超时')
    const w = mountInput()
    await type(w, '6000')
    await vi.advanceTimersByTimeAsync(300)
    await type(w, '60000')
    await vi.advanceTimersByTimeAsync(300)
    expect(error).toHaveBeenCalledWith('请求超时')
    expect(autocomplete(w).suggestions.map((s) => s.value)).toEqual(['600000-1', '600004-1'])
  })

  it('forgets its options and its pending look-up when the form asks', async () => {
    lookup.mockResolvedValue([PF, BY])
    const w = mountInput()
    await type(w, '6000')
    await vi.advanceTimersByTimeAsync(300)
    expect(autocomplete(w).suggestions).toHaveLength(2)
    await type(w, '60000')
    ;(w.vm as unknown as { clearOptions(): void }).clearOptions()
    await vi.advanceTimersByTimeAsync(1000)
    expect(lookup).toHaveBeenCalledTimes(1)
    expect(autocomplete(w).suggestions).toEqual([])
  })

  it('selects again a code whose selection the form replaced from elsewhere', async () => {
    lookup.mockResolvedValue([PF])
    const w = mountInput()
    await type(w, '600000')
    await vi.advanceTimersByTimeAsync(300)
    await w.setProps({ modelValue: '000001' })
    await input(w).setValue('600000')
    await vi.advanceTimersByTimeAsync(300)
    expect(w.emitted('select-code')).toEqual([[PF], [PF]])
  })

  it('emits blur when left with a typed text that matched nothing exactly', async () => {
    lookup.mockResolvedValue([PF, BY])
    const w = mountInput()
    input(w).element.focus()
    await type(w, '6000')
    await vi.advanceTimersByTimeAsync(300)
    input(w).element.blur()
    await vi.advanceTimersByTimeAsync(10)
    expect(w.emitted('blur')).toHaveLength(1)
    expect(w.emitted('select-code')).toBeUndefined()
  })
})
