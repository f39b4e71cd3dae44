// End-to-end tests of the chunk and light streams: without a world, every client version from
// 1.13 joins and receives exactly (2r + 1)² chunk columns in the square around the spawn chunk,
// each read section by section as the client reads it and found all air, with the light of its
// version: in the sections before 1.14, one light update per column for 1.14 to 1.17.1, in the
// chunk packet from 1.18. With a world taller than the dimension, every version reads the
// world's blocks in its own ids where the world lies, air elsewhere, and light arrays that match
// the masks.
// VELLORIN_BIN names the program (ctest sets it); every server listens on 127.0.0.1.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createRequire } from 'node:module'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { gzipSync } from 'node:zlib'
import { startServer, stopServer, forEachLimited, protocolOf, playerName } from './harness.mjs'
import { readChunkData, readLightArrays, allAir, entryAt, maskBits } from './chunk_data.mjs'

const require = createRequire(import.meta.url)
const mc = require('minecraft-protocol')
const mcData = require('minecraft-data')
const nbt = require('prismarine-nbt')

const DIR_PREFIX = 'vellorin-e2e-chunks-'
const VIEW_DISTANCE = 2
const COLUMNS = (2 * VIEW_DISTANCE + 1) ** 2
// Spawn (1000, 64, -1000): the spawn chunk is (62, -63).
const CENTRE = [62, -63]

// Joins as `version` and collects the chunk and light packets until every column has come (and
// its light update, where the version gets one).
function receiveColumns (port, version, columns = COLUMNS) {
  const protocol = protocolOf(version)
  const wantsLight = protocol >= 477 && protocol < 757
  return new Promise((resolve, reject) => {
    const client = mc.createClient({ host: '127.0.0.1', port, username: playerName('c', version), version, auth: 'offline' })
    const chunks = []
    const lights = []
    let done = false
    const finish = (error) => {
      if (done) return
      done = true
      clearTimeout(timer)
      client.end()
      if (error) reject(new Error(`${version} (${protocol}): ${error} after ${chunks.length} chunks, ${lights.length} light updates`))
      else setImmediate(() => resolve({ chunks, lights }))
    }
    const timer = setTimeout(() => finish('timed out'), 30000)
    const complete = () => chunks.length >= columns && (!wantsLight || lights.length >= columns)
    client.on('packet', (data, meta) => {
      if (meta.state !== 'play') return
      if (meta.name === 'position' && protocol >= 107) client.write('teleport_confirm', { teleportId: data.teleportId })
      if (meta.name === 'map_chunk') chunks.push(data)
      if (meta.name === 'update_light') lights.push(data)
      // A moment after the last expected packet, so that anything extra would still arrive.
      if (complete()) setTimeout(() => finish(), 300)
    })
    client.on('error', (e) => finish(e.message))
    client.on('end', (reason) => { if (!complete()) finish(`connection ended (${reason})`) })
  })
}

function square () {
  const out = []
  for (let dx = -VIEW_DISTANCE; dx <= VIEW_DISTANCE; dx++) {
    for (let dz = -VIEW_DISTANCE; dz <= VIEW_DISTANCE; dz++) out.push(`${CENTRE[0] + dx},${CENTRE[1] + dz}`)
  }
  return out.sort()
}

function checkLightArrays (arrays, count, fill, what) {
  assert.equal(arrays.length, count, what)
  for (const a of arrays) {
    assert.equal(a.length, 2048, what)
    assert.ok(a.every((b) => b === fill), `${what}: every byte ${fill}`)
  }
}

function checkColumns (version, { chunks, lights }, overworld) {
  const protocol = protocolOf(version)
  const what = `client ${version} (${protocol})`
  const height = overworld && protocol >= 770 ? 384 : 256

  assert.equal(chunks.length, COLUMNS, `${what}: chunk packets`)
  assert.deepEqual(chunks.map((c) => `${c.x},${c.z}`).sort(), square(), what)
  assert.deepEqual([chunks[0].x, chunks[0].z], CENTRE, `${what}: the spawn chunk comes first`)

  for (const c of chunks) {
    const at = `${what} column ${c.x},${c.z}`
    let sectionMask = []
    if (protocol < 755) sectionMask = maskBits(c.bitMap)
    else if (protocol < 757) sectionMask = maskBits(c.bitMap)
    if (protocol < 755) assert.deepEqual(sectionMask, [...Array(16).keys()], at)
    if (protocol >= 755 && protocol < 757) assert.deepEqual(sectionMask, [], `${at}: no section without a world`)
    const data = readChunkData(c.chunkData, protocol, { sectionMask, height, hasSky: overworld })
    for (const s of data.sections) {
      assert.ok(allAir(s.states, protocol), `${at} section ${s.index}: air`)
      if (protocol >= 477) assert.equal(s.blockCount, 0, at)
      if (protocol < 477) {
        assert.ok(s.blockLight.every((b) => b === 0), `${at}: no block light`)
        if (overworld) assert.ok(s.skyLight.every((b) => b === 0xff), `${at}: full sky light`)
      }
    }
    assert.equal(c.blockEntities.length, 0, at)
    if (protocol >= 757) {
      const n = height / 16 + 2
      assert.deepEqual(maskBits(c.skyLightMask), [...Array(n).keys()], at)
      // No block light: every section is named in the empty block-light mask.
      assert.deepEqual(maskBits(c.blockLightMask), [], at)
      assert.deepEqual(maskBits(c.emptyBlockLightMask), [...Array(n).keys()], at)
      checkLightArrays(c.skyLight.map((a) => Buffer.from(a)), n, 0xff, `${at} sky light`)
      assert.equal(c.blockLight.length, 0, at)
    }
  }

  if (protocol >= 477 && protocol < 757) {
    assert.equal(lights.length, COLUMNS, `${what}: light updates`)
    assert.deepEqual(lights.map((l) => `${l.chunkX},${l.chunkZ}`).sort(), square(), what)
    for (const l of lights) {
      const at = `${what} light ${l.chunkX},${l.chunkZ}`
      assert.deepEqual(maskBits(l.skyLightMask), [...Array(18).keys()], at)
      assert.deepEqual(maskBits(l.emptyBlockLightMask), [...Array(18).keys()], at)
      assert.deepEqual(maskBits(l.blockLightMask), [], at)
      if (protocol >= 735) assert.equal(l.trustEdges, true, at)
      const arrays = protocol < 755
        ? readLightArrays(l.data, l.skyLightMask, l.blockLightMask)
        : { sky: l.skyLight.map((a) => Buffer.from(a)), block: l.blockLight.map((a) => Buffer.from(a)) }
      checkLightArrays(arrays.sky, 18, 0xff, `${at} sky`)
      assert.equal(arrays.block.length, 0, at)
    }
  } else {
    assert.equal(lights.length, 0, `${what}: no light updates`)
  }
}

const VERSIONS = mc.supportedVersions.filter((v) => protocolOf(v) >= 393)

for (const [dimension, threshold] of [['overworld', 256], ['end', -1]]) {
  describe(`empty columns in the ${dimension}, compression threshold ${threshold}`, () => {
    let server
    before(async () => {
      server = await startServer([
        '[world]',
        'spawn_position = [1000.0, 64.0, -1000.0]',
        `dimension = "${dimension}"`,
        '[world.experimental]',
        `view_distance = ${VIEW_DISTANCE}`,
        'schematic_file = ""',
        'lock_time = false',
        '[world.boundaries]',
        'enabled = false',
        '[compression]',
        `threshold = ${threshold}`,
        'level = 1'
      ], DIR_PREFIX)
    })
    after(() => stopServer(server))

    test('every client version from 1.13 receives the square of air columns and its light', async () => {
      await forEachLimited(VERSIONS, 8, async (version) => {
        checkColumns(version, await receiveColumns(server.port, version), dimension === 'overworld')
      })
      assert.doesNotMatch(server.output, /Failed to write packet|Error processing packet/)
    })
  })
}

// ---- a world -----------------------------------------------------------------------------------

// 16 × 272 × 16 blocks, one section taller than a 256-block dimension: stone at y = 0; in
// section 1 (y 16 to 31) 432 distinct redstone wire states, so the section has no palette;
// glowstone at y = 270 (section 16, above the top of a 256-block dimension).
const WIRE_SIDES = ['up', 'side', 'none']
function wireState (i) {
  const power = i % 16
  const east = WIRE_SIDES[Math.floor(i / 16) % 3]
  const north = WIRE_SIDES[Math.floor(i / 48) % 3]
  const south = WIRE_SIDES[Math.floor(i / 144) % 3]
  return { east, north, power: String(power), south, west: 'none' }
}
const WIRES = 432

function writeSchematic (path) {
  const W = 16; const H = 272; const L = 16
  const palette = { 'minecraft:air': 0, 'minecraft:stone': 1, 'minecraft:glowstone': 2 }
  for (let i = 0; i < WIRES; i++) {
    const p = wireState(i)
    palette[`minecraft:redstone_wire[east=${p.east},north=${p.north},power=${p.power},south=${p.south},west=${p.west}]`] = 3 + i
  }
  const data = []
  const varInt = (v) => { do { let b = v & 0x7f; v >>>= 7; if (v) b |= 0x80; data.push(b) } while (v) }
  for (let y = 0; y < H; y++) {
    for (let z = 0; z < L; z++) {
      for (let x = 0; x < W; x++) {
        let id = 0
        if (y === 0) id = 1
        else if (y >= 16 && y < 32) id = 3 + ((y - 16) * 256 + z * 16 + x) % WIRES
        else if (y === 270 && x === 8 && z === 8) id = 2
        varInt(id)
      }
    }
  }
  const root = nbt.comp({
    Schematic: nbt.comp({
      Version: nbt.int(3),
      DataVersion: nbt.int(3953),
      Width: nbt.short(W),
      Height: nbt.short(H),
      Length: nbt.short(L),
      Blocks: nbt.comp({
        Palette: nbt.comp(Object.fromEntries(Object.entries(palette).map(([k, v]) => [k, nbt.int(v)]))),
        Data: nbt.byteArray(data.map((b) => (b << 24) >> 24)),
        BlockEntities: nbt.list(nbt.comp([]))
      })
    })
  }, '')
  writeFileSync(path, gzipSync(nbt.writeUncompressed(root, 'big')))
}

// The block name and properties of a state id in the version's own numbering.
function decodeState (data, id) {
  const block = data.blocksByStateId[id]
  if (!block) return { name: `unknown ${id}` }
  const props = {}
  let offset = id - block.minStateId
  for (const s of [...(block.states ?? [])].reverse()) {
    const i = offset % s.num_values
    offset = Math.floor(offset / s.num_values)
    props[s.name] = s.values ? s.values[i] : String(i)
  }
  return { name: block.name, props }
}

function checkWorld (version, { chunks, lights }) {
  const protocol = protocolOf(version)
  const data = mcData(version)
  const what = `client ${version} (${protocol})`
  const height = protocol >= 770 ? 384 : 256
  const bottom = protocol >= 770 ? 4 : 0 // the packet section that holds world section 0
  assert.equal(chunks.length, 9, `${what}: chunk packets`)
  for (const c of chunks) {
    const at = `${what} column ${c.x},${c.z}`
    const sectionMask = protocol < 757 ? maskBits(c.bitMap) : []
    if (protocol < 757) assert.deepEqual(sectionMask, [...Array(16).keys()], at)
    const column = readChunkData(c.chunkData, protocol, { sectionMask, height, hasSky: true })
    assert.equal(column.sections.length, height / 16, at)
    if (protocol >= 757) {
      // One light array per mask bit, however tall the world.
      const n = height / 16 + 2
      assert.deepEqual(maskBits(c.skyLightMask), [...Array(n).keys()], at)
      assert.equal(c.skyLight.length, n, at)
      // Columns outside the world name every section in the empty block-light mask instead.
      const inside = c.x === 0 && c.z === 0
      assert.equal(c.blockLight.length, inside ? n : 0, at)
      assert.deepEqual(maskBits(c.blockLightMask).length + maskBits(c.emptyBlockLightMask).length, n, at)
    }
    if (c.x !== 0 || c.z !== 0) {
      for (const s of column.sections) assert.ok(allAir(s.states, protocol), `${at} section ${s.index}: air`)
      continue
    }
    const floor = column.sections[bottom].states
    for (const k of [0, 17, 255]) assert.equal(decodeState(data, entryAt(floor, k, protocol)).name, 'stone', `${at} floor ${k}`)
    assert.equal(decodeState(data, entryAt(floor, 256, protocol)).name, 'air', `${at} above the floor`)
    const wires = column.sections[bottom + 1].states
    assert.equal(wires.palette, undefined, `${at}: the wire section has no palette`)
    for (const k of [0, 1, 16, 47, 143, 431, 432, 4095]) {
      const state = decodeState(data, entryAt(wires, k, protocol))
      assert.equal(state.name, 'redstone_wire', `${at} wire ${k}`)
      assert.deepEqual(state.props, wireState(k % WIRES), `${at} wire ${k}`)
    }
    // Glowstone at y = 270: in packet section 16 + bottom when the dimension reaches that high.
    const top = column.sections[16 + bottom]
    if (protocol >= 770) {
      assert.equal(decodeState(data, entryAt(top.states, 14 * 256 + 8 * 16 + 8, protocol)).name, 'glowstone', at)
    } else {
      assert.equal(top, undefined, `${at}: nothing above the dimension's top`)
    }
  }
  if (protocol >= 477 && protocol < 757) assert.equal(lights.length, 9, `${what}: light updates`)
}

describe('a world taller than the dimension', () => {
  let server
  const dir = mkdtempSync(join(tmpdir(), DIR_PREFIX))
  const schematic = join(dir, 'world.schem')
  before(async () => {
    writeSchematic(schematic)
    server = await startServer([
      '[world]',
      'spawn_position = [8.0, 300.0, 8.0]',
      'dimension = "overworld"',
      '[world.experimental]',
      'view_distance = 1',
      `schematic_file = ${JSON.stringify(schematic)}`,
      'lock_time = false',
      '[world.boundaries]',
      'enabled = false'
    ], DIR_PREFIX)
  })
  after(async () => {
    await stopServer(server)
    rmSync(dir, { recursive: true, force: true })
  })

  test('every client version from 1.13 reads the world in its own ids', async () => {
    await forEachLimited(VERSIONS, 8, async (version) => {
      checkWorld(version, await receiveColumns(server.port, version, 9))
    })
    assert.doesNotMatch(server.output, /Failed to write packet|Error processing packet/)
  })
})
