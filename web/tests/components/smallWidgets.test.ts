// @vitest-environment happy-dom
import { ArrowDown, ArrowLeft, ArrowRight, ArrowUp } from '@element-plus/icons-vue'
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import type { Component } from 'vue'
import FormContentText from '../../src/components/trading/FormContentText.vue'
import SplitPane from '../../src/components/trading/SplitPane.vue'
import StatisticsDialog from '../../src/components/trading/StatisticsDialog.vue'
import SubmitBar from '../../src/components/trading/SubmitBar.vue'
import TabStrip from '../../src/components/trading/TabStrip.vue'

afterEach(() => {
  document.body.innerHTML = ''
})

describe('SplitPane', () => {
  it('folds pane one with an arrow that points by direction', async () => {
    const cases: [string, Component, Component][] = [
      ['left', ArrowLeft, ArrowRight],
      ['right', ArrowRight, ArrowLeft],
      ['top', ArrowUp, ArrowDown],
      ['bottom', ArrowDown, ArrowUp],
    ]
    for (const [direction, open, folded] of cases) {
      const w = mount(SplitPane, {
        props: { direction: direction as 'left' },
        slots: { one: '<p class="one">one</p>', two: '<p class="two">two</p>' },
      })
      expect(w.findComponent(open).exists(), direction).toBe(true)
      expect(w.find('.split-pane__one').isVisible()).toBe(true)
      await w.find('.split-pane__arrow').trigger('click')
      expect(w.findComponent(folded).exists(), direction).toBe(true)
      expect(w.find('.split-pane__one').attributes('style')).toContain('display: none')
      await w.find('.split-pane__arrow').trigger('click')
      expect(w.findComponent(open).exists(), direction).toBe(true)
      expect(w.find('.two').text()).toBe('two')
    }
  })

  it('sizes the splitter', () => {
    expect(mount(SplitPane).find('.split-pane__splitter').attributes('style')).toContain('width: 1px')
    const top = mount(SplitPane, { props: { direction: 'top', splitterWidth: 4 } })
    expect(top.find('.split-pane__splitter').attributes('style')).toContain('height: 4px')
  })
})

describe('TabStrip', () => {
  it('marks the active tab and reports another one chosen', async () => {
    const tabs = [
      { label: '持仓', name: 'position' },
      { label: '委托', name: 'order' },
    ]
    const w = mount(TabStrip, { props: { tabs, modelValue: 'position' } })
    expect(w.classes()).toContain('tab-strip--vertical')
    const items = w.findAll('.tab-strip__item')
    expect(items.map((i) => i.classes().includes('is-active'))).toEqual([true, false])
    await items[0]!.trigger('click')
    await items[1]!.trigger('click')
    expect(w.emitted('update:modelValue')).toEqual([['order']])
    expect(w.emitted('change')).toEqual([[tabs[1]]])
  })
})

describe('SubmitBar', () => {
  it('takes the side style and can be disabled', async () => {
    const w = mount(SubmitBar)
    const [reset, submit] = w.findAll('button')
    expect([reset!.text(), submit!.text()]).toEqual(['重置', '购买'])
    expect(submit!.classes()).toContain('is-buy')
    await reset!.trigger('click')
    await submit!.trigger('click')
    expect([w.emitted('reset'), w.emitted('submit')]).toEqual([[[]], [[]]])
    await w.setProps({ submitType: 2, submitText: '卖出', disabled: true })
    expect(w.findAll('button')[1]!.classes()).toContain('is-sell')
    expect(w.findAll('button')[1]!.attributes('disabled')).toBeDefined()
  })
})

describe('FormContentText', () => {
  it('groups thousands only when asked, in the form colour by default', () => {
    const plain = mount(FormContentText, { props: { value: 1234567 } })
    expect(plain.text()).toBe('1234567')
    expect(plain.attributes('style')).toContain('var(--formColor)')
    const grouped = mount(FormContentText, { props: { value: 1234567, quantityFormat: true, color: 'red' } })
    expect(grouped.text()).toBe('1,234,567')
    expect(grouped.attributes('style')).toContain('red')
  })
})

describe('StatisticsDialog', () => {
  it('lists the rows with grouped values and closes', async () => {
    const w = mount(StatisticsDialog, {
      attachTo: document.body,
      props: { shown: true, rows: [{ label: '委托数量', value: 123456 }, { label: '成交金额', value: NaN }] },
    })
    await flushPromises()
    const dialog = document.querySelector('.statistics-dialog') as HTMLElement
    expect(dialog.querySelector('.el-dialog__title')?.textContent).toBe('统计信息')
    expect([...dialog.querySelectorAll('th')].map((th) => th.textContent?.trim())).toEqual(['统计项', '统计值'])
    // a sum over rows without the value is not a number
    expect([...dialog.querySelectorAll('.el-table__body tr')].map((tr) => tr.textContent)).toEqual(['委托数量123,456', '成交金额--'])
    const close = dialog.querySelector('.statistics-dialog__close') as HTMLButtonElement
    expect(close.textContent).toBe(' 关闭 ')
    close.click()
    expect(w.emitted('update:shown')).toEqual([[false]])
    w.unmount()
  })
})
