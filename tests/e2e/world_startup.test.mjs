// Start-up with a configured schematic that cannot be loaded: the loading lines, the start-up
// failure line with the loader's text, and a server that never listens.
import { test, describe } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { gzipSync } from 'node:zlib'
import net from 'node:net'
import { startServer, startFailing, stopServer } from './harness.mjs'

// Minimal NBT writing: a named root tag of the given id and payload.
const u16 = (n) => { const b = Buffer.alloc(2); b.writeUInt16BE(n); return b }
const i32 = (n) => { const b = Buffer.alloc(4); b.writeInt32BE(n); return b }
const name = (s) => Buffer.concat([u16(Buffer.byteLength(s)), Buffer.from(s)])
const named = (id, key, payload) => Buffer.concat([Buffer.from([id]), name(key), payload])
const compound = (...entries) => Buffer.concat([...entries, Buffer.from([0])])
const int = (key, v) => named(3, key, i32(v))
const short = (key, v) => named(2, key, u16(v))
const byteArray = (key, bytes) => named(7, key, Buffer.concat([i32(bytes.length), bytes]))
const varInt = (v) => {
  const out = []
  for (v >>>= 0; v >= 0x80; v >>>= 7) out.push((v & 0x7f) | 0x80)
  out.push(v)
  return Buffer.from(out)
}

// A version-2 schematic of `size` blocks along each axis with one palette entry, stone at `index`.
function v2Schematic ({ size = 1, index = 0, paletteMax = index, data = varInt(index) }) {
  return named(10, '', compound(
    int('Version', 2), short('Width', size), short('Height', size), short('Length', size),
    int('PaletteMax', paletteMax), named(10, 'Palette', compound(int('minecraft:stone', index))),
    byteArray('BlockData', data)))
}

// The world table of a server whose schematic is `schematicFile`.
const worldLines = (schematicFile) =>
  ['[world.experimental]', 'view_distance = 2', `schematic_file = "${schematicFile}"`, 'lock_time = false']

// Starts a server whose schematic does not load, and resolves once it has exited.
async function startWith (schematicFile, files, env = {}) {
  const server = await startFailing(worldLines(schematicFile), 'vellorin-world-', ['-v'], { files, env })
  return { server, exit: server.exit, port: server.port }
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

// Starts a server with `bytes` as its schematic and resolves once it listens; stopServer ends it.
function startWithFile (bytes, env = {}) {
  return startServer(worldLines('world.schem'), 'vellorin-schematic-', ['-v'], { files: { 'world.schem': bytes }, env })
}

// From the server's /proc status: the most memory it has held (KiB) and its thread count.
const procStatus = (server, field) =>
  Number(new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${server.child.pid}/status`, 'utf8'))[1])
const peakKiB = (server) => procStatus(server, 'VmHWM')
const threads = (server) => procStatus(server, 'Threads')

describe('start-up with VELLORIN_WORKER_THREADS', () => {
  for (const value of ['0', '-1', 'four', '', ' 2', '4097']) {
    test(`refuses ${JSON.stringify(value)}`, async () => {
      const { server, exit, port } = await startWith('missing.schem', {}, { VELLORIN_WORKER_THREADS: value })
      const out = server.output
      assert.deepEqual(exit, { code: 0, signal: null }, out)
      assert.ok(out.includes('ERROR Failed to start Vellorin: VELLORIN_WORKER_THREADS must be a whole number ' +
        `from 1 to 4096, not ${JSON.stringify(value)}\n`), out)
      assert.ok(!out.includes('Loading schematic...'), out)
      assert.ok(await refused(port))
    })
  }

  test('loads the world on that many threads', async () => {
    const server = await startWithFile(v2Schematic({ size: 16, index: 0 }), { VELLORIN_WORKER_THREADS: '1' })
    try {
      assert.ok(server.output.includes('DEBUG Loading world...'), server.output)
      // One worker: the start-up thread alone, no pool threads beside it.
      assert.equal(threads(server), 1)
    } finally {
      await stopServer(server)
    }
  })
})

// Files of a few hundred bytes or kilobytes that once cost gigabytes or ended the process: each
// starts the server, and the loader holds little more than the file's decompressed content.
describe('start-up with schematic bombs', () => {
  const sanitized = process.env.ASAN_OPTIONS !== undefined

  const cases = [
    ['a palette index of 2^31 - 1', v2Schematic({ index: 2147483647 }),
      'WARN Schematic palette contains ID 2147483647 which is greater than PaletteMax of 1048575. Skipping.'],
    ['a palette index of 2^30', v2Schematic({ index: 2 ** 30, paletteMax: 2147483647 }),
      'WARN Schematic palette contains ID 1073741824 which is greater than PaletteMax of 1048575. Skipping.'],
    ['64 MiB of surplus block data for 16 x 16 x 16 blocks',
      gzipSync(v2Schematic({ size: 16, data: Buffer.alloc(64 << 20, 0) }), { level: 9 }), 'DEBUG Loaded 0 block entities']
  ]
  for (const [what, bytes, line] of cases) {
    test(`${what} (${bytes.length} bytes)`, async () => {
      const server = await startWithFile(bytes)
      try {
        assert.ok(server.output.includes(line), server.output)
        assert.ok(server.output.includes('DEBUG Loading world...'), server.output)
        if (!sanitized) assert.ok(peakKiB(server) < 192 * 1024, `peak ${peakKiB(server)} KiB`)
      } finally {
        await stopServer(server)
      }
    })
  }
})
