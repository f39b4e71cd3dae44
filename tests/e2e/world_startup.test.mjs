// Start-up with a configured schematic that cannot be loaded: the loading lines, the start-up
// failure line with the loader's text, and a server that never listens.
import { test, describe } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { gzipSync } from 'node:zlib'
import net from 'node:net'
import { freePort, launch } from './harness.mjs'

// Minimal NBT writing: a named root tag of the given id and payload.
const u16 = (n) => { const b = Buffer.alloc(2); b.writeUInt16BE(n); return b }
const i32 = (n) => { const b = Buffer.alloc(4); b.writeInt32BE(n); return b }
const name = (s) => Buffer.concat([u16(Buffer.byteLength(s)), Buffer.from(s)])
const named = (id, key, payload) => Buffer.concat([Buffer.from([id]), name(key), payload])
const compound = (...entries) => Buffer.concat([...entries, Buffer.from([0])])
const int = (key, v) => named(3, key, i32(v))

async function startWith (schematicFile, files) {
  const dir = mkdtempSync(join(tmpdir(), 'vellorin-world-'))
  for (const [file, bytes] of Object.entries(files)) writeFileSync(join(dir, file), bytes)
  const port = await freePort()
  writeFileSync(join(dir, 'server.toml'), [
    `bind = "127.0.0.1:${port}"`,
    '[world.experimental]',
    'view_distance = 2',
    `schematic_file = "${schematicFile}"`,
    'lock_time = false',
    ''
  ].join('\n'))
  const server = await launch(['-c', join(dir, 'server.toml'), '-v', '--skip-banner'], dir, { waitForListening: false })
  const exit = await server.exited
  rmSync(dir, { recursive: true, force: true })
  return { server, exit, port }
}

function refused (port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1')
    socket.on('connect', () => { socket.destroy(); resolve(false) })
    socket.on('error', () => resolve(true))
  })
}

const listRoot = named(9, '', Buffer.concat([Buffer.from([3]), i32(1), i32(7)]))
const v3WithoutBlocks = named(10, '', compound(
  named(10, 'Schematic', compound(int('Version', 3), int('DataVersion', 3700)))))
const corruptGzip = (() => {
  const whole = gzipSync(named(10, '', compound(int('Version', 2), int('Width', 1))))
  const cut = Buffer.from(whole.subarray(0, 12))
  return Buffer.concat([cut, Buffer.from([0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff])])
})()

describe('start-up with a schematic that does not load', () => {
  const cases = [
    ['a missing file', 'missing.schem', {}, 'Error decoding NBT data: IO error: No such file or directory (os error 2)'],
    ['a root that is not a compound', 'list.schem', { 'list.schem': gzipSync(listRoot) },
      'Error decoding NBT data: Custom error: Expected schematic compound'],
    ['a version-3 file without Blocks', 'v3.schem', { 'v3.schem': v3WithoutBlocks },
      'Error decoding NBT data: Custom error: Missing Blocks compound'],
    ['a corrupt gzip stream', 'corrupt.schem', { 'corrupt.schem': corruptGzip }, 'Error decoding NBT data: ']
  ]
  for (const [what, file, files, text] of cases) {
    test(what, async () => {
      const { server, exit, port } = await startWith(file, files)
      const out = server.output
      assert.deepEqual(exit, { code: 0, signal: null }, out)
      const failure = out.indexOf(`ERROR Failed to start Vellorin: ${text}`)
      assert.ok(failure >= 0, out)
      const loading = out.indexOf('DEBUG Loading schematic...')
      const elapsed = out.search(/DEBUG Time elapsed: \d+(ms|\.\ds)\n/)
      assert.ok(loading >= 0 && loading < elapsed && elapsed < failure, out)
      assert.ok(!out.includes('Loading world...'), out)
      assert.ok(!out.includes('Listening on: '), out)
      assert.ok(await refused(port))
    })
  }
})
