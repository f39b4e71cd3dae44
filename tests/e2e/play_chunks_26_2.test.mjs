// End-to-end tests of the world as a 26.2 client (protocol 776) sees it. minecraft-protocol has
// no 26.2 client, so a raw client logs in, passes the configuration phase by hand and reads the
// chunk packets field by field. A small schematic written here holds blocks that are new in 26.2
// (the sulfur family) and blocks with properties; the section palettes and entries must hold
// their 26.2 protocol ids, computed from the 26.2 blocks.json kept beside the block generator. A
// 26.3 client (777), which has no block mapping, still joins and gets air columns.
// VELLORIN_BIN names the program (ctest sets it); every server listens on 127.0.0.1.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createRequire } from 'node:module'
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { gzipSync } from 'node:zlib'
import { startServer, stopServer, rawClient, rawJoin } from './harness.mjs'
import { readChunkData, entryAt, maskBits } from './chunk_data.mjs'

const require = createRequire(import.meta.url)
const nbt = require('prismarine-nbt')

const DATA_26_2 = new URL('../../libs/block_data/generator/minecraft-data-26.2/', import.meta.url)
const BLOCKS = JSON.parse(readFileSync(new URL('blocks.json', DATA_26_2)))
const PROTOCOL = JSON.parse(readFileSync(new URL('protocol.json', DATA_26_2)))

const VIEW_DISTANCE = 2
const COLUMNS = (2 * VIEW_DISTANCE + 1) ** 2
// The overworld from 1.21.5: 384 blocks from -64, so world height 0 is section 4 of the packet.
const SECTIONS = 24
const FIRST_WORLD_SECTION = 4

// ---- packet ids ----

// The id of a packet by its name in a state of the 26.2 protocol.json.
function idOf (state, direction, name) {
  const mappings = PROTOCOL[state][direction].types.packet[1][0].type[1].mappings
  const found = Object.entries(mappings).find(([, n]) => n === name)
  assert.ok(found, `${state} ${direction} ${name} missing from protocol.json`)
  return Number(found[0])
}

const IDS_776 = {
  loginSuccess: idOf('login', 'toClient', 'success'),
  loginAcknowledged: idOf('login', 'toServer', 'login_acknowledged'),
  knownPacks: idOf('configuration', 'toClient', 'select_known_packs'),
  knownPacksAnswer: idOf('configuration', 'toServer', 'select_known_packs'),
  finish: idOf('configuration', 'toClient', 'finish_configuration'),
  finishAcknowledged: idOf('configuration', 'toServer', 'finish_configuration'),
  chunk: idOf('play', 'toClient', 'map_chunk')
}
// 26.3 moves the clientbound known packs and the chunk packet up by one; nothing is published
// for it, so its ids come from the server's own table.
const IDS_777 = { ...IDS_776, knownPacks: 0x0f, chunk: 0x2e }

// ---- block states and their 26.2 ids ----

const BY_NAME = new Map(BLOCKS.map((b) => [b.name, b]))

// A block state as the schematic names it.
function state (name, props = {}) {
  const keys = Object.keys(props)
  const text = 'minecraft:' + name + (keys.length ? '[' + keys.map((k) => `${k}=${props[k]}`).join(',') + ']' : '')
  return { name, props, text }
}

// The 26.2 protocol id of a state: the block's first id plus the index of the property
// combination, the last property varying fastest (booleans count true first).
function id26_2 (st) {
  const block = BY_NAME.get(st.name)
  assert.ok(block, `${st.name} is not a 26.2 block`)
  const defs = block.states ?? []
  assert.deepEqual(defs.map((d) => d.name).sort(), Object.keys(st.props).sort(), st.text)
  let index = 0
  for (const d of defs) {
    const values = d.type === 'bool' ? ['true', 'false'] : d.values
    const i = values.indexOf(String(st.props[d.name]))
    assert.ok(i >= 0, `${st.text}: ${d.name}`)
    index = index * values.length + i
  }
  assert.ok(block.minStateId + index <= block.maxStateId, st.text)
  return block.minStateId + index
}

// ---- the schematic ----

const WIDTH = 18
const HEIGHT = 18
const LENGTH = 2

const AIR = state('air')
const PLACED = [
  // New in 26.2.
  [0, 0, 0, state('sulfur')],
  [3, 0, 1, state('potent_sulfur', { potent_sulfur_state: 'erupting' })],
  [4, 0, 1, state('sulfur_spike', { thickness: 'middle', vertical_direction: 'down', waterlogged: 'false' })],
  [5, 0, 0, state('sulfur_brick_stairs', { facing: 'west', half: 'bottom', shape: 'inner_right', waterlogged: 'true' })],
  [6, 0, 0, state('cinnabar')],
  // Older blocks, whose ids 26.2 moved.
  [1, 0, 0, state('oak_stairs', { facing: 'east', half: 'top', shape: 'straight', waterlogged: 'false' })],
  [2, 0, 0, state('oak_stairs', { facing: 'north', half: 'bottom', shape: 'outer_left', waterlogged: 'true' })],
  [7, 0, 1, state('stone')],
  [8, 15, 1, state('glass')],
  // The second section of column (0, 0) and the neighbouring column (1, 0).
  [2, 17, 0, state('sulfur')],
  [16, 0, 0, state('oak_stairs', { facing: 'south', half: 'bottom', shape: 'straight', waterlogged: 'false' })],
  [17, 16, 1, state('sulfur_spike', { thickness: 'tip', vertical_direction: 'up', waterlogged: 'true' })]
]

function schematic () {
  const grid = new Array(WIDTH * HEIGHT * LENGTH).fill(AIR)
  for (const [x, y, z, st] of PLACED) grid[(y * LENGTH + z) * WIDTH + x] = st
  const palette = new Map()
  const bytes = []
  for (const st of grid) {
    if (!palette.has(st.text)) palette.set(st.text, palette.size)
    const v = palette.get(st.text)
    assert.ok(v < 128)
    bytes.push(v)
  }
  const paletteTag = {}
  for (const [text, index] of palette) paletteTag[text] = nbt.int(index)
  return gzipSync(nbt.writeUncompressed(nbt.comp({
    Schematic: nbt.comp({
      Version: nbt.int(3),
      DataVersion: nbt.int(4700),
      Width: nbt.short(WIDTH),
      Height: nbt.short(HEIGHT),
      Length: nbt.short(LENGTH),
      Offset: nbt.intArray([0, 0, 0]),
      Blocks: nbt.comp({ Palette: nbt.comp(paletteTag), Data: nbt.byteArray(bytes), BlockEntities: nbt.list() })
    })
  })))
}

// The expected states of each world section: key "x,s,z" (column, packet section) to a map of
// the block index within the section to the 26.2 id.
function expectedSections () {
  const sections = new Map()
  for (const [x, y, z, st] of PLACED) {
    const key = `${x >> 4},${FIRST_WORLD_SECTION + (y >> 4)},${z >> 4}`
    if (!sections.has(key)) sections.set(key, new Map())
    sections.get(key).set(((y & 15) << 8) | ((z & 15) << 4) | (x & 15), id26_2(st))
  }
  // Every section of the schematic's volume is a world section, even one holding only air.
  for (let cx = 0; cx * 16 < WIDTH; cx++) {
    for (let sy = 0; sy * 16 < HEIGHT; sy++) {
      const key = `${cx},${FIRST_WORLD_SECTION + sy},0`
      if (!sections.has(key)) sections.set(key, new Map())
    }
  }
  return sections
}

// ---- the raw client ----

// Reads a chunk packet whole: { x, z, heightmaps, sections, blockEntities, light }; fails on
// any byte left over.
function readChunkPacket (p, protocol) {
  const x = p.i32()
  const z = p.i32()
  const heightmaps = []
  for (let n = p.varInt(); n > 0; n--) heightmaps.push({ type: p.varInt(), words: p.longs() })
  const data = p.byteArray()
  const { sections } = readChunkData(data, protocol, { height: SECTIONS * 16 })
  const blockEntities = p.varInt()
  const light = { sky: p.bitSet(protocol), block: p.bitSet(protocol), emptySky: p.bitSet(protocol), emptyBlock: p.bitSet(protocol) }
  const arrays = () => { const out = []; for (let n = p.varInt(); n > 0; n--) out.push(p.byteArray()); return out }
  light.skyArrays = arrays()
  light.blockArrays = arrays()
  assert.equal(p.offset, p.body.length, `column ${x},${z}: ${p.body.length - p.offset} bytes left over`)
  return { x, z, heightmaps, sections, blockEntities, light }
}

// Joins as `protocol` and reads play packets until `COLUMNS` chunk packets have come.
async function joinAndReadColumns (port, protocol, ids, name) {
  const client = await rawClient(port)
  try {
    await rawJoin(client, { protocol, port, name, ids })
    const columns = []
    const seen = []
    while (columns.length < COLUMNS) {
      const { packet, seen: more } = await client.until(ids.chunk)
      seen.push(...more)
      assert.ok(packet, `${protocol}: ${columns.length} chunk packets, then nothing; play ids ${seen}`)
      columns.push(readChunkPacket(packet, protocol))
    }
    return columns
  } finally {
    client.close()
  }
}

function checkSquare (columns, what) {
  const got = columns.map((c) => `${c.x},${c.z}`).sort()
  const want = []
  for (let x = -VIEW_DISTANCE; x <= VIEW_DISTANCE; x++) {
    for (let z = -VIEW_DISTANCE; z <= VIEW_DISTANCE; z++) want.push(`${x},${z}`)
  }
  assert.deepEqual(got, want.sort(), what)
  for (const c of columns) {
    const at = `${what} column ${c.x},${c.z}`
    assert.equal(c.sections.length, SECTIONS, at)
    assert.deepEqual(c.heightmaps.map((h) => [h.type, h.words.length]), [[4, 37]], at)
    // Light for every section and the one below and above the dimension: sky light arrays for
    // all; block light arrays for the sections of the block mask, the others named in the empty
    // block-light mask.
    const all = [...Array(SECTIONS + 2).keys()]
    assert.deepEqual(maskBits(c.light.sky), all, at)
    assert.equal(c.light.skyArrays.length, SECTIONS + 2, at)
    const block = maskBits(c.light.block)
    assert.deepEqual([...block, ...maskBits(c.light.emptyBlock)].sort((a, b) => a - b), all, at)
    assert.equal(c.light.blockArrays.length, block.length, at)
    for (const a of [...c.light.skyArrays, ...c.light.blockArrays]) assert.equal(a.length, 2048, at)
    assert.equal(c.blockEntities, 0, at)
  }
}

function checkAirSection (s, at) {
  assert.equal(s.blockCount, 0, at)
  assert.equal(s.secondCount, 0, at)
  assert.deepEqual(s.states, { bits: 0, value: 0 }, `${at}: air`)
}

describe('a 26.2 client in a world with blocks new in 26.2', () => {
  let server
  let dir
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'vellorin-e2e-26-2-'))
    const path = join(dir, 'world.schem')
    writeFileSync(path, schematic())
    server = await startServer([
      '[world]',
      'spawn_position = [8.0, 20.0, 8.0]',
      'dimension = "overworld"',
      '[world.experimental]',
      `view_distance = ${VIEW_DISTANCE}`,
      `schematic_file = "${path}"`,
      'lock_time = false'
    ], 'vellorin-e2e-26-2-')
  })
  after(async () => {
    if (server) await stopServer(server)
    rmSync(dir, { recursive: true, force: true })
  })

  test('the expected ids are the published ones', () => {
    // A few ids read off the 26.2 blocks.json by hand, so that the computation above is checked.
    assert.equal(id26_2(state('sulfur')), 24687)
    assert.equal(id26_2(state('potent_sulfur', { potent_sulfur_state: 'dry' })), 24688)
    assert.equal(id26_2(state('oak_stairs', { facing: 'north', half: 'top', shape: 'straight', waterlogged: 'true' })), 3907)
    assert.equal(id26_2(state('oak_stairs', { facing: 'north', half: 'bottom', shape: 'straight', waterlogged: 'false' })), 3918)
    assert.equal(id26_2(state('oak_stairs', { facing: 'east', half: 'bottom', shape: 'outer_right', waterlogged: 'false' })), 3986)
  })

  test('a raw 776 client receives the square of columns, its blocks in 26.2 ids', async () => {
    const columns = await joinAndReadColumns(server.port, 776, IDS_776, 'raw26_2')
    const what = 'client 26.2 (776)'
    checkSquare(columns, what)
    assert.deepEqual([columns[0].x, columns[0].z], [0, 0], `${what}: the spawn chunk comes first`)

    const expected = expectedSections()
    let checked = 0
    for (const c of columns) {
      c.sections.forEach((s, index) => {
        const at = `${what} column ${c.x},${c.z} section ${index}`
        const blocks = expected.get(`${c.x},${index},${c.z}`)
        if (!blocks) return checkAirSection(s, at)
        assert.equal(s.blockCount, 4096, at)
        assert.equal(s.secondCount, 0, at)
        assert.equal(s.biomes.bits, 0, `${at}: one biome`)
        if (blocks.size === 0) {
          // A world section of air only.
          for (let k = 0; k < 4096; k++) assert.equal(entryAt(s.states, k, 776), 0, `${at} block ${k}`)
          return
        }
        const ids = new Set([0, ...blocks.values()])
        assert.ok(s.states.palette, `${at}: a palette`)
        assert.deepEqual([...s.states.palette].sort((a, b) => a - b), [...ids].sort((a, b) => a - b), `${at}: palette`)
        assert.ok(s.states.bits >= 4 && s.states.bits <= 8, `${at}: ${s.states.bits} bits`)
        assert.equal(s.states.words.length, Math.ceil(4096 / Math.floor(64 / s.states.bits)), at)
        for (let k = 0; k < 4096; k++) {
          assert.equal(entryAt(s.states, k, 776), blocks.get(k) ?? 0, `${at} block ${k}`)
        }
        checked += blocks.size
      })
    }
    assert.equal(checked, PLACED.length)
    assert.doesNotMatch(server.output, /No block mapping|Failed to write packet|Error processing packet/)
  })

  test('a raw 777 client, without a block mapping, receives the square of air columns', async () => {
    const columns = await joinAndReadColumns(server.port, 777, IDS_777, 'raw26_3')
    const what = 'client 26.3 (777)'
    checkSquare(columns, what)
    for (const c of columns) c.sections.forEach((s, i) => checkAirSection(s, `${what} column ${c.x},${c.z} section ${i}`))
    assert.match(server.output, /No block mapping for version/)
  })
})
