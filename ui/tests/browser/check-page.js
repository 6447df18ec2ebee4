// Checks the built page in a real browser (Debian's chromium through playwright-core): its
// layout in a 600x450 window and a whole split clicked through, against a fake window shell.
//
//   node tests/browser/check-page.js [--dist DIR] [--out DIR]
//
// Without --dist the page is built first into a temporary folder, so that this check never
// races with another build of the repository's dist/. Screenshots go to --out, else to
// $KESTRUNE_SCREENSHOT_DIR, else to ui/test-output/.
import assert from 'node:assert/strict'
import { mkdtemp, mkdir, readFile, rm, stat } from 'node:fs/promises'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const CHROMIUM = '/usr/bin/chromium'
const VIEWPORT = { width: 600, height: 450 }
const GREY_GROUND = 'rgb(244, 244, 245)'
const CHOSEN_PATH = '/home/用户/导出 数据/账套 2023.xml'
const BUSY_TEXT = '请稍后……正在处理……'
const COUNTING = '请稍后……正在计算文件大小……'
const PART_2 = '请稍后……正在生成第2个文件：账套 2023_2.xml'

function option(name) {
  const at = process.argv.indexOf(name)
  return at > 0 ? process.argv[at + 1] : undefined
}

async function buildPage() {
  const { build } = await import('vite')
  const outDir = await mkdtemp(path.join(os.tmpdir(), 'kestrune-page-'))
  await build({
    root: UI_DIR,
    configFile: path.join(UI_DIR, 'vite.config.js'),
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true },
  })
  return outDir
}

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
}

// Serves the built page from the root of its own origin, as the window shell does:
// a path that names no file gets the start page.
function serve(root) {
  const server = http.createServer(async (request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname)
    let file = path.join(root, path.normalize(urlPath))
    if (!file.startsWith(root + path.sep) || !(await stat(file).then((s) => s.isFile(), () => false))) {
      file = path.join(root, 'index.html')
    }
    const body = await readFile(file)
    response.writeHead(200, { 'Content-Type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream' })
    response.end(body)
  })
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server))
  })
}

// The window shell's script interface, replaced by a fake that records every request and
// lets the check answer them and send events.
function installFakeShell(chosenPath) {
  const fake = { calls: [], handlers: {}, splits: [] }
  fake.emit = (event, payload) => (fake.handlers[event] ?? []).forEach((h) => h({ event, payload }))
  window.__fake = fake
  window.__kestrune = {
    invoke(command, args) {
      fake.calls.push({ op: 'invoke', command, args })
      if (command === 'request_version') return Promise.resolve(200)
      return new Promise((resolve, reject) => fake.splits.push({ resolve, reject }))
    },
    listen(event, handler) {
      fake.calls.push({ op: 'listen', event })
      ;(fake.handlers[event] ??= []).push(handler)
      return Promise.resolve(() => {})
    },
    openFileDialog(options) {
      fake.calls.push({ op: 'openFileDialog', options })
      return Promise.resolve(chosenPath)
    },
    closeWindow() {
      fake.calls.push({ op: 'closeWindow' })
      return Promise.resolve()
    },
  }
}

const results = []
async function check(name, body) {
  try {
    await body()
    results.push(true)
    console.log(`ok - ${name}`)
  } catch (error) {
    results.push(false)
    console.log(`not ok - ${name}\n    ${String(error.message).split('\n').join('\n    ')}`)
  }
}

function near(actual, expected, what, tolerance = 1) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual}, expected ${expected}`)
}

const box = (page, selector) =>
  page.locator(selector).first().evaluate((e) => e.getBoundingClientRect().toJSON())

async function shoot(page, outDir, name) {
  await page.waitForTimeout(500) // the last DOM change must have reached a painted frame
  const file = path.join(outDir, name)
  await page.screenshot({ path: file })
  console.log(`# screenshot: ${file}`)
}

const fakeCalls = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__fake.calls)))
const emit = (page, payload) => page.evaluate((p) => window.__fake.emit('percentage', p), payload)
const button = (page, text) => page.locator('button', { hasText: text })

async function checkLayout(page, outDir) {
  await check('start page loads without errors and asks for the two start-up requests in order', async () => {
    assert.equal(await page.title(), 'Kestrune')
    assert.deepEqual(await fakeCalls(page), [
      { op: 'listen', event: 'percentage' },
      { op: 'invoke', command: 'request_version', args: {} },
    ])
  })

  await check('page fills the window on the grey ground without body margin', async () => {
    const ground = await page.evaluate(() => {
      const style = getComputedStyle(document.body)
      return { background: style.backgroundColor, margin: style.margin }
    })
    assert.deepEqual(ground, { background: GREY_GROUND, margin: '0px' })
  })

  await check('footer keeps to the bottom edge; check box group left, buttons right', async () => {
    const footer = await box(page, '.el-footer')
    near(footer.bottom, VIEWPORT.height, 'footer bottom')
    const [left, right] = await page.locator('.dialog-footer > div').evaluateAll((groups) =>
      groups.map((g) => g.getBoundingClientRect().toJSON()),
    )
    near(left.left, 40, 'left group left edge')
    near(right.right, VIEWPORT.width - 40, 'right group right edge')
    near(footer.bottom - right.bottom, 20, 'space below the buttons', 2)
  })

  await check('update link follows the check box after a 24px gap', async () => {
    const checkbox = await box(page, '.el-checkbox')
    const link = await box(page, '.blinking-link')
    near(link.left - checkbox.right, 24, 'gap')
  })

  await check('divider texts stand on the grey ground without a white box', async () => {
    const texts = await page.locator('.el-divider__text').evaluateAll((all) =>
      all.map((e) => ({ text: e.textContent.trim(), bg: getComputedStyle(e).backgroundColor, padding: getComputedStyle(e).padding })),
    )
    assert.deepEqual(texts, [
      { text: '选择需要分割的XML文件（必选）', bg: GREY_GROUND, padding: '0px' },
      { text: '说明', bg: GREY_GROUND, padding: '0px' },
    ])
  })

  await check('notes area is at most 165px tall and scrolls', async () => {
    const wrap = page.locator('.el-scrollbar__wrap').first()
    const area = await wrap.evaluate((e) => ({
      maxHeight: e.style.maxHeight,
      clientHeight: e.clientHeight,
      scrollHeight: e.scrollHeight,
    }))
    assert.equal(area.maxHeight, '165px')
    assert.ok(area.clientHeight <= 165, `notes area height ${area.clientHeight}`)
    assert.ok(area.scrollHeight > area.clientHeight, 'the notes do not overflow the area')
    const scrolled = await wrap.evaluate((e) => {
      e.scrollTop = 60
      const top = e.scrollTop
      e.scrollTop = 0
      return top
    })
    assert.equal(scrolled, 60)
    await wrap.evaluate((e) => (e.scrollTop = e.scrollHeight))
    await shoot(page, outDir, 'page-notes-end.png')
    await wrap.evaluate((e) => (e.scrollTop = 0))
  })

  await check('file row columns take 20 and 4 of 24 grid units at 600px', async () => {
    const row = await box(page, '.el-row')
    const cols = await page.locator('.el-row > .el-col').evaluateAll((all) => all.map((e) => e.getBoundingClientRect().width))
    near(cols[0], (row.width * 20) / 24, 'path column')
    near(cols[1], (row.width * 4) / 24, 'button column')
  })

  await check('"确认" is disabled at start', async () => {
    assert.equal(await button(page, '确认').isDisabled(), true)
  })
}

async function checkSplit(page, outDir) {
  await check('choosing a file and agreeing enables "确认"', async () => {
    await button(page, '选择文件').click()
    await page.waitForFunction((p) => document.querySelector('.el-form input').value === p, CHOSEN_PATH)
    assert.equal(await button(page, '确认').isDisabled(), true)
    await page.locator('.el-checkbox').click()
    assert.equal(await button(page, '确认').isDisabled(), false)
  })

  await check('the path field takes no typing and offers no clear icon', async () => {
    const field = page.locator('.el-form input')
    await field.hover()
    await field.focus()
    await page.keyboard.type('abc')
    await page.keyboard.press('Backspace')
    assert.equal(await field.inputValue(), CHOSEN_PATH)
    assert.equal(await page.locator('.el-form .el-input__clear').count(), 0)
    await page.locator('.el-card').click({ position: { x: 5, y: 5 } })
    await shoot(page, outDir, 'page-ready.png')
  })

  await check('"确认" sends the path once and opens the busy overlay', async () => {
    await button(page, '确认').click()
    const mask = page.locator('.el-loading-mask')
    await mask.waitFor({ state: 'visible' })
    assert.equal(await page.locator('.el-loading-text').textContent(), BUSY_TEXT)
    const splits = (await fakeCalls(page)).filter((c) => c.command === 'splitter_file')
    assert.deepEqual(splits, [{ op: 'invoke', command: 'splitter_file', args: { filePath: CHOSEN_PATH } }])
  })

  await check('progress lines replace the overlay text; a second "确认" by keyboard sends nothing', async () => {
    await emit(page, COUNTING)
    await page.locator('.el-loading-text', { hasText: COUNTING }).waitFor()
    await emit(page, PART_2)
    await page.locator('.el-loading-text', { hasText: PART_2 }).waitFor()
    await button(page, '确认').focus()
    await page.keyboard.press('Enter')
    await page.waitForTimeout(200)
    const splits = (await fakeCalls(page)).filter((c) => c.command === 'splitter_file')
    assert.equal(splits.length, 1)
    await shoot(page, outDir, 'page-busy.png')
  })

  await check('"完成" closes the overlay and shows the success box, which Escape does not close', async () => {
    await emit(page, '完成')
    await page.evaluate(() => window.__fake.splits[0].resolve(null))
    await page.locator('.el-loading-mask').waitFor({ state: 'detached' })
    const dialog = page.locator('.el-message-box')
    await dialog.waitFor({ state: 'visible' })
    assert.equal((await dialog.locator('.el-message-box__title').textContent()).trim(), '完成')
    assert.equal((await dialog.locator('.el-message-box__message').textContent()).trim(), '文件分割完成')
    assert.equal(await dialog.locator('.el-message-box__status.el-icon').getAttribute('class').then((c) => c.includes('success')), true)
    assert.deepEqual(await dialog.locator('.el-message-box__btns button').allTextContents().then((t) => t.map((s) => s.trim())), ['OK'])
    await shoot(page, outDir, 'page-done.png')
    await page.keyboard.press('Escape')
    await page.waitForTimeout(300)
    assert.equal(await dialog.isVisible(), true)
  })

  await check('"OK" returns to the ready page with the same path and the box ticked', async () => {
    await page.locator('.el-message-box__btns button', { hasText: 'OK' }).click()
    await page.locator('.el-message-box').waitFor({ state: 'hidden' })
    assert.equal(await page.locator('.el-form input').inputValue(), CHOSEN_PATH)
    assert.equal(await page.locator('.el-checkbox input').isChecked(), true)
    assert.equal(await button(page, '确认').isDisabled(), false)
  })

  await check('a failed split closes the overlay and shows its failure', async () => {
    await button(page, '确认').click()
    await page.locator('.el-loading-mask').waitFor({ state: 'visible' })
    await page.evaluate(() => window.__fake.splits[1].reject('Failed to open input file'))
    await page.locator('.el-loading-mask').waitFor({ state: 'detached' })
    const dialog = page.locator('.el-message-box')
    await dialog.waitFor({ state: 'visible' })
    assert.equal((await dialog.locator('.el-message-box__title').textContent()).trim(), '错误')
    assert.equal((await dialog.locator('.el-message-box__message').textContent()).trim(), 'Failed to open input file')
    await page.locator('.el-message-box__btns button', { hasText: 'OK' }).click()
    await page.locator('.el-message-box').waitFor({ state: 'hidden' })
    assert.equal(await button(page, '确认').isDisabled(), false)
  })
}

async function main() {
  const outDir = path.resolve(option('--out') ?? process.env.KESTRUNE_SCREENSHOT_DIR ?? path.join(UI_DIR, 'test-output'))
  await mkdir(outDir, { recursive: true })
  const givenDist = option('--dist')
  const distDir = givenDist ? path.resolve(givenDist) : await buildPage()
  const profileDir = await mkdtemp(path.join(os.tmpdir(), 'kestrune-chromium-'))
  const server = await serve(distDir)
  const origin = `http://127.0.0.1:${server.address().port}`
  let context
  try {
    context = await chromium.launchPersistentContext(profileDir, {
      executablePath: CHROMIUM,
      headless: true,
      viewport: VIEWPORT,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    })
    const page = context.pages()[0] ?? (await context.newPage())
    const problems = []
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
    page.on('response', (r) => r.status() >= 400 && problems.push(`HTTP ${r.status()} for ${r.url()}`))
    await page.addInitScript(installFakeShell, CHOSEN_PATH)
    await page.goto(`${origin}/`)
    await page.locator('.dialog-footer').waitFor()
    await page.locator('.blinking-link').waitFor()

    await checkLayout(page, outDir)
    await checkSplit(page, outDir)
    await check('no page error and no failed request', async () => assert.deepEqual(problems, []))
  } finally {
    await context?.close()
    server.close()
    await rm(profileDir, { recursive: true, force: true })
    if (!givenDist) await rm(distDir, { recursive: true, force: true })
  }

  const passed = results.filter(Boolean).length
  const failed = results.length - passed
  console.log(`${passed} passed, ${failed} failed`)
  process.exitCode = failed === 0 ? 0 : 1
}

main().catch((error) => {
  console.error(`browser check failed: ${error.stack ?? error}`)
  process.exitCode = 1
})
