// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { ElForm } from 'element-plus'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import AlgoField from '../../src/screens/algo/AlgoField.vue'
import type { AlgoId, ParamSchema } from '../../src/trading/algoSchema'

const schema: ParamSchema[] = [
  { name: 'side', displayName: '买卖方向', type: 'integer', required: true, options: [{ value: 1, label: '买入' }, { value: 2, label: '卖出' }] },
  { name: 'price', displayName: '限价', type: 'double', required: true },
  { name: 'slices', displayName: '切片数', type: 'integer', required: true, default: 4 },
  { name: 'participation', displayName: '参与率', type: 'integer', default: 20, range: { min: 1, max: 50 }, note: '占比上限' },
  { name: 'style', displayName: '风格', type: 'string', default: '' },
]

function host(algoId: AlgoId | null, fields: ParamSchema[]) {
  const id = ref<AlgoId | null>(algoId)
  const field = ref<InstanceType<typeof AlgoField> | null>(null)
  const Host = defineComponent({
    setup: () => () => h(ElForm, { labelWidth: '72px' }, () => h(AlgoField, { ref: field, algoId: id.value, algoField: id.value === null ? [] : fields })),
  })
  return { wrapper: mount(Host, { attachTo: document.body }), id, field }
}

afterEach(() => {
  document.body.innerHTML = ''
})

describe('algorithm parameter fields', () => {
  it('shows the required parameters in the form, starting from defaults with a required price at 0', async () => {
    const { wrapper, field } = host(101, schema)
    await flushPromises()
    const labels = wrapper.findAll('.algo-field__item .el-form-item__label').map((l) => l.text())
    expect(labels).toEqual(['买卖方向', '限价', '切片数'])
    expect(wrapper.find('.algo-field__more').exists()).toBe(true)
    expect(field.value!.getAlgoForm()).toEqual({ side: null, price: 0, slices: 4, participation: 20, style: null })
    wrapper.unmount()
  })

  it('lists the other parameters in the dialog with their limits', async () => {
    const { wrapper } = host(101, schema)
    await flushPromises()
    await wrapper.find('.algo-field__more button').trigger('click')
    await flushPromises()
    const dialog = document.body.querySelector('.algo-field__dialog')!
    expect(dialog.querySelector('.el-dialog__title')?.textContent).toBe('算法其他参数')
    const rows = [...dialog.querySelectorAll('.algo-field__row')].map((r) => r.getAttribute('data-param'))
    expect(rows).toEqual(['participation', 'style'])
    const participation = wrapper.findAllComponents({ name: 'ElInputNumber' }).find((c) => c.props('min') === 1)
    expect(participation?.props('max')).toBe(50)
    wrapper.unmount()
  })

  it('takes digits only in integer inputs and keeps the entered values', async () => {
    const { wrapper, field } = host(101, schema)
    await flushPromises()
    const slices = wrapper.findAll('.algo-field__item')[2]!.find('input')
    const dot = new KeyboardEvent('keydown', { key: '.', cancelable: true, bubbles: true })
    slices.element.dispatchEvent(dot)
    expect(dot.defaultPrevented).toBe(true)
    const digit = new KeyboardEvent('keydown', { key: '7', cancelable: true, bubbles: true })
    slices.element.dispatchEvent(digit)
    expect(digit.defaultPrevented).toBe(false)
    const side = wrapper.findAllComponents({ name: 'ElSelect' })[0]!
    side.vm.$emit('update:modelValue', 2)
    expect(field.value!.getAlgoForm().side).toBe(2)
    wrapper.unmount()
  })

  it('starts over for another algorithm and shows nothing without one', async () => {
    const { wrapper, id, field } = host(101, schema)
    await flushPromises()
    wrapper.findAllComponents({ name: 'ElSelect' })[0]!.vm.$emit('update:modelValue', 2)
    id.value = 102
    await flushPromises()
    expect(field.value!.getAlgoForm().side).toBeNull()
    id.value = null
    await flushPromises()
    expect(wrapper.findAll('.algo-field__item')).toHaveLength(0)
    expect(wrapper.find('.algo-field__more').exists()).toBe(false)
    expect(field.value!.getAlgoForm()).toEqual({})
    wrapper.unmount()
  })
})
