import { afterEach, describe, expect, it, vi } from 'vitest'
import * as shell from '../../src/shell.js'

afterEach(() => {
  delete window.__kestrune
})

const dialogOptions = { filters: [{ name: 'XML Files', extensions: ['xml'] }], multiple: false }
const handler = () => {}

describe('shell interface', () => {
  it.each([
    ['invoke', ['splitter_file', { filePath: '/a b/数据.xml' }], ['splitter_file', { filePath: '/a b/数据.xml' }], null],
    ['invoke', ['request_version'], ['request_version', {}], 200],
    ['listen', ['percentage', handler], ['percentage', handler], undefined],
    ['openFileDialog', [dialogOptions], [dialogOptions], '/home/user/data.xml'],
    ['closeWindow', [], [], undefined],
  ])('%s forwards %j to window.__kestrune and passes its answer back', async (name, args, forwarded, answer) => {
    window.__kestrune = { [name]: vi.fn().mockResolvedValue(answer) }
    await expect(shell[name](...args)).resolves.toBe(answer)
    expect(window.__kestrune[name]).toHaveBeenCalledWith(...forwarded)
  })

  it('passes a rejection on unchanged', async () => {
    window.__kestrune = { invoke: vi.fn().mockRejectedValue('command nope not found') }
    await expect(shell.invoke('nope', {})).rejects.toBe('command nope not found')
  })

  it.each(['invoke', 'listen', 'openFileDialog', 'closeWindow'])(
    '%s rejects instead of throwing when the shell interface is missing',
    async (name) => {
      const call = shell[name]('x', {})
      await expect(call).rejects.toThrow('window shell interface is missing')
    },
  )
})
