// @vitest-environment happy-dom
import { flushPromises } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { darkDialogs, plainDialogs } from '../../src/components/dialogs'
import { cancelUi } from '../../src/components/trading/cancelUi'

const box = () => document.body.querySelector<HTMLElement>('.el-message-box')

async function opened() {
  await vi.waitFor(() => expect(box()).toBeTruthy())
  const b = box()!
  return {
    classes: [...b.classList],
    title: b.querySelector('.el-message-box__title')?.textContent?.trim(),
    text: b.querySelector('.el-message-box__message')?.textContent?.trim(),
    width: b.style.width,
    closable: !!b.querySelector('.el-message-box__headerbtn'),
    icon: !!b.querySelector('.el-message-box__status'),
    buttons: [...b.querySelectorAll('.el-message-box__btns button')].map((x) => x.textContent!.trim()),
  }
}

async function press(label: string) {
  const button = [...box()!.querySelectorAll<HTMLElement>('.el-message-box__btns button')].find(
    (b) => b.textContent!.trim() === label,
  )!
  button.click()
  await flushPromises()
}

afterEach(async () => {
  darkDialogs.closeAll()
  await vi.waitFor(() => expect(box()).toBeNull(), { timeout: 2000 })
  document.body.innerHTML = ''
})

describe('shared dialogs', () => {
  it.each([
    ['first warning', () => plainDialogs.warning(), 'dialog-set-first', '警告提示', '这是一个警告提示框', '350px', false, true, ['取消', '确定']],
    ['first error', () => plainDialogs.error(), 'dialog-set-first', '错误提示', '发生了一个错误', '300px', true, true, ['确定']],
    ['second info', () => darkDialogs.info(), 'dialog-set-second', '温馨提示', '这是一个提示框', '350px', false, false, ['取消', '确定']],
    ['second warning', () => darkDialogs.warning(), 'dialog-set-second', '警告提示', '这是一个警告提示框', '350px', false, true, ['取消', '确定']],
    ['second error', () => darkDialogs.error(), 'dialog-set-second', '错误提示', '发生了一个错误', '300px', true, true, ['确定']],
  ] as const)('%s has its defaults', async (_, show, set, title, text, width, closable, icon, buttons) => {
    void show()
    const d = await opened()
    expect(d.classes).toContain(set)
    expect({ title: d.title, text: d.text, width: d.width, closable: d.closable, icon: d.icon, buttons: d.buttons }).toEqual({
      title,
      text,
      width,
      closable,
      icon,
      buttons,
    })
  })

  it('takes overrides and answers which button was pressed', async () => {
    const answer = darkDialogs.info({ title: '退出提示', message: '确定要退出应用程序吗？', customClass: 'exit-dialog', width: '400px' })
    const d = await opened()
    expect(d.classes).toEqual(expect.arrayContaining(['dialog-set-second', 'exit-dialog']))
    expect([d.title, d.text, d.width]).toEqual(['退出提示', '确定要退出应用程序吗？', '400px'])
    await press('确定')
    expect(await answer).toBe(true)
    await vi.waitFor(() => expect(box()).toBeNull(), { timeout: 2000 })

    const refused = plainDialogs.warning({ title: '交易金额超限' })
    await opened()
    await press('取消')
    expect(await refused).toBe(false)
  })

  it("the order lists' cancel question is the second set's warning and answers its buttons", async () => {
    const answer = cancelUi.confirm('撤单确认', '确定要对所选委托进行撤单吗')
    const d = await opened()
    expect(d.classes).toContain('dialog-set-second')
    expect([d.title, d.text, d.width, d.closable, d.buttons]).toEqual(['撤单确认', '确定要对所选委托进行撤单吗', '350px', false, ['取消', '确定']])
    await press('取消')
    expect(await answer).toBe(false)
  })
})
