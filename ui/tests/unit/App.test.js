import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus, { ElLoading, ElMessageBox } from 'element-plus'
import * as shell from '../../src/shell.js'
import { HELP_ARTICLE_URL, MAKER_SITE_URL } from '../../src/settings.js'
import App from '../../src/App.vue'

vi.mock('../../src/shell.js', () => ({
  invoke: vi.fn(),
  listen: vi.fn(),
  openFileDialog: vi.fn(),
  closeWindow: vi.fn(),
}))

const BUSY_TEXT = '请稍后……正在处理……'
const COUNTING = '请稍后……正在计算文件大小……'
const PART_1 = '请稍后……正在生成第1个文件：data_1.xml'
const SHELL_OPEN_SCOPE = /^((mailto:\w+)|(tel:\w+)|(https?:\/\/\w+)).+/

function deferred() {
  let resolve
  let reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// The fake window shell: records every request in order and lets a test answer them.
let requests
let emitProgress
let pendingSplits
let versionAnswer
let overlays
let wrapper

beforeEach(() => {
  vi.clearAllMocks()
  requests = []
  pendingSplits = []
  overlays = []
  emitProgress = undefined
  versionAnswer = () => Promise.resolve(201)

  shell.listen.mockImplementation(async (event, handler) => {
    requests.push({ request: 'listen', event, pageRendered: !!document.querySelector('.el-container') })
    emitProgress = (payload) => handler({ event, payload })
  })
  shell.invoke.mockImplementation((command, args) => {
    requests.push({ request: 'invoke', command, args })
    if (command === 'request_version') return versionAnswer()
    const split = deferred()
    pendingSplits.push(split)
    return split.promise
  })
  shell.openFileDialog.mockResolvedValue(null)
  shell.closeWindow.mockResolvedValue(undefined)

  vi.spyOn(ElLoading, 'service').mockImplementation((options) => {
    const overlay = { options, setText: vi.fn(), close: vi.fn() }
    overlays.push(overlay)
    return overlay
  })
  vi.spyOn(ElMessageBox, 'alert').mockResolvedValue('confirm')
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(window, 'open').mockImplementation(() => null)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.restoreAllMocks()
})

async function mountPage() {
  wrapper = mount(App, { global: { plugins: [ElementPlus] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

function button(text) {
  return wrapper.findAll('button').find((b) => b.text() === text.trim())
}

function pathField() {
  return wrapper.find('.el-form input')
}

async function choose(answer) {
  if (answer instanceof Error) shell.openFileDialog.mockRejectedValueOnce(answer)
  else shell.openFileDialog.mockResolvedValueOnce(answer)
  await button('选择文件').trigger('click')
  await flushPromises()
}

async function tick(on) {
  await wrapper.find('.el-checkbox input').setValue(on)
}

async function confirm() {
  await button('确认').trigger('click')
  await flushPromises()
}

async function readyToSplit(path = 'C:\\exports\\data.xml') {
  await mountPage()
  await choose(path)
  await tick(true)
}

function splitRequests() {
  return requests.filter((r) => r.command === 'splitter_file')
}

describe('start of the page', () => {
  it('subscribes to "percentage" during setup, then asks request_version once mounted', async () => {
    await mountPage()
    expect(requests).toEqual([
      { request: 'listen', event: 'percentage', pageRendered: false },
      { request: 'invoke', command: 'request_version', args: {} },
    ])
  })

  it.each([
    ['the number 200', true, () => Promise.resolve(200)],
    ['the number 201', false, () => Promise.resolve(201)],
    ['the text "200"', false, () => Promise.resolve('200')],
    ['null', false, () => Promise.resolve(null)],
    ['a rejection', false, () => Promise.reject('request failed')],
    ['no answer', false, () => new Promise(() => {})],
  ])('request_version answering %s: update link shown = %s', async (_, shown, answer) => {
    versionAnswer = answer
    await mountPage()
    const link = wrapper.findAll('button').filter((b) => b.text().startsWith('有新版本更新'))
    expect(link.length).toBe(shown ? 1 : 0)
    if (shown) {
      expect(link[0].find('span').element.textContent).toBe('有新版本更新 ')
      expect(link[0].classes()).toContain('el-button--warning')
    }
  })

  it('starts with an empty path, the box unticked and "确认" disabled', async () => {
    await mountPage()
    expect(pathField().element.value).toBe('')
    expect(pathField().attributes('placeholder')).toBe('请选择文件')
    expect(pathField().attributes('readonly')).toBeDefined()
    expect(wrapper.find('.el-checkbox input').element.checked).toBe(false)
    expect(button('确认').attributes('disabled')).toBeDefined()
  })

  it('keeps the blanks that belong to the notes texts', async () => {
    await mountPage()
    const spans = wrapper.findAll('.el-card span[style]').map((s) => s.element.textContent)
    const third = spans.find((t) => t.includes('3、'))
    expect(third.startsWith(' 3、使用doz前端取数工具，按照取数工具的说明进行取数（')).toBe(true)
    expect(third.endsWith('国家标准接口备份格式如何取数？）； ')).toBe(true)
    const link = wrapper.find('.el-card a')
    expect(link.attributes('href')).toBe(HELP_ARTICLE_URL)
    expect(link.attributes('target')).toBe('_blank')
  })
})

describe('settings', () => {
  it.each([
    ['HELP_ARTICLE_URL', HELP_ARTICLE_URL],
    ['MAKER_SITE_URL', MAKER_SITE_URL],
  ])('%s is an absolute https address that the shell may open', (_, url) => {
    expect(url.startsWith('https://')).toBe(true)
    expect(SHELL_OPEN_SCOPE.test(url)).toBe(true)
  })
})

describe('enabling "确认"', () => {
  it.each([
    [false, false, false],
    [true, false, false],
    [false, true, false],
    [true, true, true],
  ])('file chosen: %s, statement agreed: %s -> enabled: %s', async (chosen, agreed, enabled) => {
    await mountPage()
    if (chosen) await choose('/home/user/data.xml')
    if (agreed) await tick(true)
    expect(button('确认').attributes('disabled') === undefined).toBe(enabled)
  })

  it.each([
    ['unticking the box', () => tick(false)],
    ['a cancelled file dialog', () => choose(null)],
  ])('%s disables it again', async (_, undo) => {
    await readyToSplit()
    expect(button('确认').attributes('disabled')).toBeUndefined()
    await undo()
    expect(button('确认').attributes('disabled')).toBeDefined()
  })
})

describe('chooseFile', () => {
  it('asks for one XML file', async () => {
    await mountPage()
    await choose('/data/a.xml')
    expect(shell.openFileDialog).toHaveBeenCalledWith({
      filters: [{ name: 'XML Files', extensions: ['xml'] }],
      multiple: false,
    })
  })

  it.each([
    ['a new path replaces the old one', 'D:\\导出 数据\\ 账套 2023.xml ', 'D:\\导出 数据\\ 账套 2023.xml '],
    ['a cancel empties the field', null, ''],
    ['a failing dialog keeps the old path', new Error('dialog failed'), '/first/choice.xml'],
  ])('%s', async (_, answer, shown) => {
    await mountPage()
    await choose('/first/choice.xml')
    await choose(answer)
    expect(pathField().element.value).toBe(shown)
    expect(ElMessageBox.alert).not.toHaveBeenCalled()
  })

  it('sends the chosen path to the split exactly as the dialog gave it', async () => {
    const path = '/home/用户/导出 数据/ 账套 2023.xml '
    await readyToSplit(path)
    await confirm()
    expect(splitRequests()).toEqual([{ request: 'invoke', command: 'splitter_file', args: { filePath: path } }])
  })
})

describe('a split', () => {
  it('sends splitter_file once with { filePath } and then opens the busy overlay', async () => {
    await readyToSplit('/data/export.xml')
    await confirm()
    expect(splitRequests()).toEqual([
      { request: 'invoke', command: 'splitter_file', args: { filePath: '/data/export.xml' } },
    ])
    expect(overlays).toHaveLength(1)
    expect(overlays[0].options).toEqual({ lock: true, text: BUSY_TEXT, background: 'rgba(0, 0, 0, 0.7)' })
    const invokeOrder = shell.invoke.mock.invocationCallOrder.at(-1)
    expect(invokeOrder).toBeLessThan(ElLoading.service.mock.invocationCallOrder[0])
  })

  it('shows each progress line as the overlay text and logs it', async () => {
    await readyToSplit()
    await confirm()
    emitProgress(COUNTING)
    emitProgress(PART_1)
    expect(overlays[0].setText.mock.calls).toEqual([[COUNTING], [PART_1]])
    expect(console.log.mock.calls).toEqual([[COUNTING], [PART_1]])
    expect(overlays[0].close).not.toHaveBeenCalled()
  })

  it.each(['完成了', ' 完成', '完成 ', '完成\n', '完'])(
    'treats %j as a progress line, not as the end',
    async (payload) => {
      await readyToSplit()
      await confirm()
      emitProgress(payload)
      expect(overlays[0].setText).toHaveBeenCalledWith(payload)
      expect(overlays[0].close).not.toHaveBeenCalled()
      expect(ElMessageBox.alert).not.toHaveBeenCalled()
    },
  )

  it('closes the overlay at exactly "完成" and shows the success box', async () => {
    await readyToSplit()
    await confirm()
    emitProgress(COUNTING)
    emitProgress('完成')
    pendingSplits[0].resolve(null)
    await flushPromises()
    expect(overlays[0].close).toHaveBeenCalledTimes(1)
    expect(ElMessageBox.alert.mock.calls).toEqual([
      ['文件分割完成', '完成', { confirmButtonText: 'OK', type: 'success' }],
    ])
    expect(pathField().element.value).toBe('C:\\exports\\data.xml')
    expect(button('确认').attributes('disabled')).toBeUndefined()
  })

  it('closes the overlay on a rejected split and shows the failure', async () => {
    await readyToSplit()
    await confirm()
    emitProgress(COUNTING)
    pendingSplits[0].reject('Failed to create output file')
    await flushPromises()
    expect(overlays[0].close).toHaveBeenCalledTimes(1)
    expect(ElMessageBox.alert.mock.calls).toEqual([
      ['Failed to create output file', '错误', { confirmButtonText: 'OK', type: 'error' }],
    ])
  })

  it.each([
    ['a progress line', COUNTING],
    ['"完成"', '完成'],
  ])('ignores %s that comes before any split', async (_, payload) => {
    await mountPage()
    emitProgress(payload)
    await flushPromises()
    expect(console.log).toHaveBeenCalledWith(payload)
    expect(ElLoading.service).not.toHaveBeenCalled()
    expect(ElMessageBox.alert).not.toHaveBeenCalled()
  })
})

describe('a second confirmation', () => {
  it('does nothing while a split runs', async () => {
    await readyToSplit()
    await confirm()
    emitProgress(PART_1)
    await confirm()
    expect(splitRequests()).toHaveLength(1)
    expect(overlays).toHaveLength(1)
  })

  it('does nothing when pressed twice before the form has been validated', async () => {
    await readyToSplit()
    await button('确认').trigger('click')
    await button('确认').trigger('click')
    await flushPromises()
    expect(splitRequests()).toHaveLength(1)
  })

  it.each([
    ['"完成"', () => emitProgress('完成')],
    ['a rejection', () => pendingSplits[0].reject('Failed to open input file')],
  ])('starts a new split once the first has ended with %s', async (_, end) => {
    await readyToSplit()
    await confirm()
    end()
    await flushPromises()
    await confirm()
    expect(splitRequests()).toHaveLength(2)
    expect(overlays).toHaveLength(2)
  })
})

describe('window operations', () => {
  it('"取消" closes the window', async () => {
    await mountPage()
    await button('取消').trigger('click')
    expect(shell.closeWindow).toHaveBeenCalledTimes(1)
  })

  it('the update link opens the maker\'s site in a new window and closes this one', async () => {
    versionAnswer = () => Promise.resolve(200)
    await mountPage()
    await button('有新版本更新').trigger('click')
    expect(window.open).toHaveBeenCalledWith(MAKER_SITE_URL, '_blank')
    expect(shell.closeWindow).toHaveBeenCalledTimes(1)
  })
})

describe('notes area height', () => {
  it.each([
    [450, 165],
    [800, 515],
  ])('an inner height of %i gives a maximum of %i px, at start and on resize', async (inner, max) => {
    const maxHeight = () => wrapper.find('.el-scrollbar__wrap').element.style.maxHeight
    window.innerHeight = inner
    await mountPage()
    expect(maxHeight()).toBe(`${max}px`)
    window.innerHeight = 600
    window.dispatchEvent(new Event('resize'))
    await flushPromises()
    expect(maxHeight()).toBe('315px')
    window.innerHeight = inner
    window.dispatchEvent(new Event('resize'))
    await flushPromises()
    expect(maxHeight()).toBe(`${max}px`)
  })
})
