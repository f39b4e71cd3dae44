// End-to-end tests of the loaded world: a small schematic written here (version 3 gzip-compressed
// and version 2 plain) is loaded at start-up, and every client version from 1.13 to 26.1 joins it.
// Each client parses the chunk packets with prismarine-chunk and finds the schematic's states at
// chosen positions (by name and properties through minecraft-data of its own version), light
// arrays that parse (and, where the chunk packet carries the world's light, a lit room), and the
// sign, hanging sign, skull and banner block entities with their data and type ids.
// VELLORIN_BIN names the program (ctest sets it); every server listens on 127.0.0.1.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createRequire } from 'node:module'
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { gzipSync } from 'node:zlib'
import { startServer, stopServer, forEachLimited, protocolOf, playerName } from './harness.mjs'

const require = createRequire(import.meta.url)
const mc = require('minecraft-protocol')
const mcData = require('minecraft-data')
const nbt = require('prismarine-nbt')
const prismarineChunk = require('prismarine-chunk')
const Vec3 = require('vec3')

const VERSIONS = mc.supportedVersions.filter((v) => protocolOf(v) >= 393 && protocolOf(v) <= 775)

// ---- the schematic ----

const WIDTH = 32
const HEIGHT = 48
const LENGTH = 32
const NEWEST = mcData('26.1')
const OLDEST = mcData('1.13.2')

// A block state as the schematic names it, with its parts for the checks.
function state (name, props = {}) {
  const keys = Object.keys(props)
  const text = 'minecraft:' + name + (keys.length ? '[' + keys.map((k) => `${k}=${props[k]}`).join(',') + ']' : '')
  return { name, props, text }
}

function valuesOf (s) {
  if (s.type === 'bool') return ['true', 'false']
  return s.values
}

// Whether `data` (one version's minecraft-data) has exactly this state: the block, the same
// property names and each value among the property's values.
function versionHas (data, st) {
  const block = data.blocksByName[st.name]
  if (!block) return false
  const defs = block.states ?? []
  if (defs.length !== Object.keys(st.props).length) return false
  return defs.every((d) => d.name in st.props && (valuesOf(d) === undefined || valuesOf(d).includes(String(st.props[d.name]))))
}

// More than 256 distinct states, all of blocks that 1.13 already had in the same form, for the
// one section that must be sent without a palette.
function manyStates (count) {
  const out = []
  const skip = new Set(['air', 'cave_air', 'void_air'])
  for (const block of NEWEST.blocksArray) {
    if (skip.has(block.name)) continue
    const defs = block.states ?? []
    let combos = [{}]
    for (const d of defs) {
      const next = []
      for (const c of combos) for (const v of valuesOf(d) ?? []) next.push({ ...c, [d.name]: v })
      combos = next
    }
    for (const c of combos.slice(0, 24)) {
      const st = state(block.name, c)
      if (versionHas(OLDEST, st)) out.push(st)
      if (out.length === count) return out
    }
  }
  return out
}

const STONE = state('stone')
const AIR = state('air')
const grid = new Array(WIDTH * HEIGHT * LENGTH).fill(AIR)
const at = (x, y, z) => (y * LENGTH + z) * WIDTH + x
const checks = [] // positions whose state every client must see: { x, y, z, st }
function put (x, y, z, st, check = true) {
  grid[at(x, y, z)] = st
  if (check) checks.push({ x, y, z, st })
}

// Column (0, 0), section 0: 300 distinct states, then stone.
const DIRECT = manyStates(300)
assert.equal(DIRECT.length, 300)
for (let i = 0; i < 4096; i++) {
  const x = i % 16
  const z = Math.floor(i / 16) % 16
  const y = Math.floor(i / 256)
  put(x, y, z, i < DIRECT.length ? DIRECT[i] : STONE, i < DIRECT.length || i % 97 === 0)
}

// Column (1, 0): a stone floor and a closed stone room with a torch inside.
for (let x = 16; x < 32; x++) for (let z = 0; z < 16; z++) put(x, 0, z, STONE, false)
const ROOM = { x0: 18, x1: 22, y0: 1, y1: 5, z0: 2, z1: 6 }
for (let x = ROOM.x0; x <= ROOM.x1; x++) {
  for (let y = ROOM.y0; y <= ROOM.y1; y++) {
    for (let z = ROOM.z0; z <= ROOM.z1; z++) {
      const wall = x === ROOM.x0 || x === ROOM.x1 || y === ROOM.y0 || y === ROOM.y1 || z === ROOM.z0 || z === ROOM.z1
      put(x, y, z, wall ? state('cobblestone') : AIR, wall && y === ROOM.y1)
    }
  }
}
const TORCH = { x: 20, y: 2, z: 4 }
put(TORCH.x, TORCH.y, TORCH.z, state('torch'))
const LIT = { x: 20, y: 3, z: 4 }
const OPEN_AIR = { x: 24, y: 40, z: 8 }

// Column (0, 1): stairs, slabs, water, signs, a skull and a banner on a stone floor.
for (let x = 0; x < 16; x++) for (let z = 16; z < 32; z++) put(x, 19, z, STONE, false)
const SIGN = { x: 5, y: 20, z: 18 }
const HANGING = { x: 6, y: 20, z: 18 }
const SKULL = { x: 7, y: 20, z: 18 }
const BANNER = { x: 8, y: 20, z: 18 }
put(2, 20, 18, state('oak_stairs', { facing: 'east', half: 'top', shape: 'straight', waterlogged: 'false' }))
put(3, 20, 18, state('stone_brick_stairs', { facing: 'north', half: 'bottom', shape: 'outer_left', waterlogged: 'true' }))
put(4, 20, 18, state('water', { level: '0' }))
put(2, 20, 20, state('oak_slab', { type: 'top', waterlogged: 'false' }))
put(3, 20, 20, state('spruce_slab', { type: 'double', waterlogged: 'false' }))
put(4, 20, 20, state('lava', { level: '0' }))
put(5, 20, 20, state('glowstone'))
put(SIGN.x, SIGN.y, SIGN.z, state('oak_sign', { rotation: '4', waterlogged: 'false' }))
put(HANGING.x, HANGING.y, HANGING.z, state('oak_hanging_sign', { attached: 'false', rotation: '0', waterlogged: 'false' }))
put(SKULL.x, SKULL.y, SKULL.z, state('player_head', { powered: 'false', rotation: '8' }))
put(BANNER.x, BANNER.y, BANNER.z, state('white_banner', { rotation: '0' }))

const STEVE_ID = [-1369264263, -1203879932, -1353366150, -1758138665]
const face = (first) => nbt.comp({
  messages: nbt.list(nbt.string([JSON.stringify(first), '""', '""', '""'])),
  color: nbt.string('black'),
  has_glowing_text: nbt.byte(0)
})
const BLOCK_ENTITIES = [
  { pos: SIGN, id: 'minecraft:sign', data: { front_text: face('Hello'), back_text: face(''), is_waxed: nbt.byte(0) } },
  { pos: HANGING, id: 'minecraft:hanging_sign', data: { front_text: face('Hanging'), back_text: face(''), is_waxed: nbt.byte(0) } },
  { pos: SKULL, id: 'minecraft:skull', data: { SkullOwner: nbt.comp({ Name: nbt.string('Steve'), Id: nbt.intArray(STEVE_ID) }) } },
  { pos: BANNER, id: 'minecraft:banner', data: { Patterns: nbt.list() } }
]

function paletteAndData () {
  const palette = new Map()
  const bytes = []
  for (const st of grid) {
    if (!palette.has(st.text)) palette.set(st.text, palette.size)
    let v = palette.get(st.text)
    do {
      let b = v & 0x7f
      v >>>= 7
      if (v) b |= 0x80
      bytes.push(b > 127 ? b - 256 : b)
    } while (v)
  }
  const paletteTag = {}
  for (const [text, index] of palette) paletteTag[text] = nbt.int(index)
  return { palette: nbt.comp(paletteTag), size: palette.size, data: nbt.byteArray(bytes) }
}

function schematicV3 (blockEntities = BLOCK_ENTITIES) {
  const { palette, data } = paletteAndData()
  const entities = blockEntities.map((e) => ({
    Pos: nbt.intArray([e.pos.x, e.pos.y, e.pos.z]),
    Id: nbt.string(e.id),
    Data: nbt.comp(e.data)
  }))
  return nbt.comp({
    Schematic: nbt.comp({
      Version: nbt.int(3),
      DataVersion: nbt.int(3700),
      Width: nbt.short(WIDTH),
      Height: nbt.short(HEIGHT),
      Length: nbt.short(LENGTH),
      Offset: nbt.intArray([0, 0, 0]),
      Blocks: nbt.comp({ Palette: palette, Data: data, BlockEntities: nbt.list(nbt.comp(entities)) })
    })
  })
}

function schematicV2 () {
  const { palette, size, data } = paletteAndData()
  const entities = BLOCK_ENTITIES.map((e) => ({
    Pos: nbt.intArray([e.pos.x, e.pos.y, e.pos.z]),
    Id: nbt.string(e.id),
    ...e.data
  }))
  return nbt.comp({
    Version: nbt.int(2),
    DataVersion: nbt.int(3700),
    Width: nbt.short(WIDTH),
    Height: nbt.short(HEIGHT),
    Length: nbt.short(LENGTH),
    PaletteMax: nbt.int(size - 1),
    Palette: palette,
    BlockData: data,
    BlockEntities: nbt.list(nbt.comp(entities))
  })
}

// ---- joining and reading the chunks ----

const WANTED = [[0, 0], [1, 0], [0, 1], [1, 1]]
const key = (x, z) => `${x},${z}`

// Joins as `version` and resolves with the chunk packets and light packets of the four world
// columns once they have all come.
function joinAndCollect (port, version) {
  const protocol = protocolOf(version)
  const separateLight = protocol >= 477 && protocol < 757
  return new Promise((resolve, reject) => {
    const client = mc.createClient({ host: '127.0.0.1', port, username: playerName('w', version), version, auth: 'offline' })
    const chunks = new Map()
    const lights = new Map()
    let done = false
    const finish = (error) => {
      if (done) return
      done = true
      clearTimeout(timer)
      client.end()
      if (error) reject(new Error(`${version} (${protocol}): ${error}; columns ${[...chunks.keys()].join(' ')}`))
      else resolve({ chunks, lights })
    }
    const timer = setTimeout(() => finish('timed out'), 30000)
    const complete = () => WANTED.every(([x, z]) => chunks.has(key(x, z)) && (!separateLight || lights.has(key(x, z))))
    client.on('packet', (data, meta) => {
      if (meta.state !== 'play') return
      if (meta.name === 'position') {
        client.write('teleport_confirm', { teleportId: data.teleportId })
      } else if (meta.name === 'map_chunk') {
        chunks.set(key(data.x, data.z), data)
      } else if (meta.name === 'update_light') {
        lights.set(key(data.chunkX, data.chunkZ), data)
      } else {
        return
      }
      if (complete()) finish()
    })
    client.on('error', (e) => finish(e.message))
    client.on('end', (reason) => finish(`connection ended (${reason})`))
  })
}

// The column as prismarine-chunk reads it, light included.
function parseColumn (version, packet, light) {
  const protocol = protocolOf(version)
  const Chunk = prismarineChunk(version)
  if (protocol >= 757) {
    // The overworld is 384 blocks tall from 1.21.5, 256 before; the world's bottom is at 0.
    const column = new Chunk(protocol >= 770 ? { minY: -64, worldHeight: 384 } : { minY: 0, worldHeight: 256 })
    column.load(packet.chunkData)
    column.loadParsedLight(packet.skyLight, packet.blockLight, packet.skyLightMask, packet.blockLightMask,
      packet.emptySkyLightMask, packet.emptyBlockLightMask)
    return column
  }
  const column = new Chunk()
  if (protocol >= 755) {
    column.load(packet.chunkData, packet.bitMap)
    column.loadParsedLight(light.skyLight, light.blockLight, light.skyLightMask, light.blockLightMask,
      light.emptySkyLightMask, light.emptyBlockLightMask)
  } else if (protocol >= 477) {
    column.load(packet.chunkData, packet.bitMap)
    column.loadLight(light.data, light.skyLightMask, light.blockLightMask, light.emptySkyLightMask, light.emptyBlockLightMask)
  } else {
    column.load(packet.chunkData, packet.bitMap, true, packet.groundUp)
  }
  return column
}

// The light level at `p` from a packet's light arrays, in the game's layout: one array per set
// mask bit, bit 0 the section below the bottom; block n = y * 256 + z * 16 + x in byte n / 2, low
// half first. (prismarine-chunk reads these arrays as big-endian longs, which mixes up the
// positions, so the levels are read here the way the game reads them.)
function nibble (arrays, mask, minY, p) {
  const bits = mask.reduce((acc, [hi, lo], i) => acc | (((BigInt(hi >>> 0) << 32n) | BigInt(lo >>> 0)) << BigInt(64 * i)), 0n)
  const section = ((p.y - minY) >> 4) + 1
  assert.ok((bits >> BigInt(section)) & 1n, `no light array for section ${section}`)
  let index = 0
  for (let i = 0; i < section; i++) if ((bits >> BigInt(i)) & 1n) index++
  const n = ((p.y & 15) << 8) | ((p.z & 15) << 4) | (p.x & 15)
  return (arrays[index][n >> 1] >> ((n & 1) * 4)) & 15
}

// The block-entity type ids of skull and banner per protocol.
function skullAndBannerIds (protocol) {
  if (protocol >= 768) return [16, 20]
  if (protocol >= 761) return [15, 19]
  return [14, 18]
}

function checkVersion (version, { chunks, lights }) {
  const protocol = protocolOf(version)
  const data = mcData(version)
  const what = `client ${version} (${protocol})`
  const columns = new Map()
  for (const [x, z] of WANTED) {
    columns.set(key(x, z), parseColumn(version, chunks.get(key(x, z)), lights.get(key(x, z))))
  }
  const columnOf = (p) => columns.get(key(p.x >> 4, p.z >> 4))
  const local = (p) => new Vec3(p.x & 15, p.y, p.z & 15)

  let compared = 0
  for (const c of checks) {
    if (!versionHas(data, c.st)) continue
    const block = columnOf(c).getBlock(local(c))
    const where = `${what} at ${c.x} ${c.y} ${c.z}`
    assert.equal(block.name, c.st.name, where)
    const props = Object.fromEntries(Object.entries(block.getProperties()).map(([k, v]) => [k, String(v)]))
    assert.deepEqual(props, c.st.props, where)
    compared++
  }
  assert.ok(compared >= 250, `${what}: only ${compared} positions compared`)

  // Light arrays parse everywhere; the chunk packet carries the world's own light from 1.18.
  const room = columnOf(LIT)
  assert.equal(typeof room.getSkyLight(local(LIT)), 'number', what)
  if (protocol >= 757) {
    const minY = protocol >= 770 ? -64 : 0
    const packetOf = (p) => chunks.get(key(p.x >> 4, p.z >> 4))
    const block = (p) => { const c = packetOf(p); return nibble(c.blockLight, c.blockLightMask, minY, p) }
    const sky = (p) => { const c = packetOf(p); return nibble(c.skyLight, c.skyLightMask, minY, p) }
    assert.ok(block(TORCH) >= 13, `${what}: block light at the torch ${block(TORCH)}`)
    assert.ok(block(LIT) >= 12, `${what}: block light in the room ${block(LIT)}`)
    assert.equal(sky(LIT), 0, `${what}: sky light in the closed room`)
    assert.equal(block({ x: 24, y: 3, z: 4 }), 0, `${what}: block light outside the room`)
    assert.equal(sky(OPEN_AIR), 15, `${what}: sky light in the open`)
  }

  // Block entities of column (0, 1).
  const entities = chunks.get(key(0, 1)).blockEntities
  const find = (p) => entities.find((e) => protocol >= 757
    ? e.x === (p.x & 15) && e.z === (p.z & 15) && e.y === p.y
    : (() => { const s = nbt.simplify(e); return s.x === p.x && s.y === p.y && s.z === p.z })())
  const body = (e) => JSON.stringify(nbt.simplify(protocol >= 757 ? e.nbtData : e))
  const sign = find(SIGN)
  assert.ok(sign, `${what}: no sign block entity`)
  assert.match(body(sign), /Hello/, what)
  const skull = find(SKULL)
  assert.ok(skull, `${what}: no skull block entity`)
  assert.match(body(skull), /Steve/, what)
  const banner = find(BANNER)
  assert.ok(banner, `${what}: no banner block entity`)
  const hanging = find(HANGING)
  if (protocol >= 761) {
    assert.ok(hanging, `${what}: no hanging sign block entity`)
    assert.match(body(hanging), /Hanging/, what)
  } else if (protocol >= 477) {
    // 1.13 takes the newest type list, so the hanging sign passes (and the client skips it).
    assert.equal(hanging, undefined, `${what}: a hanging sign before 1.19.3`)
  }
  if (protocol >= 757) {
    const [skullId, bannerId] = skullAndBannerIds(protocol)
    assert.equal(sign.type, 7, what)
    assert.equal(skull.type, skullId, what)
    assert.equal(banner.type, bannerId, what)
    if (hanging) assert.equal(hanging.type, 8, what)
  } else {
    assert.equal(nbt.simplify(sign).id, 'minecraft:sign', what)
    assert.equal(nbt.simplify(skull).id, 'minecraft:skull', what)
  }
}

const FORMS = [
  ['version 3, gzip', 'world.schem', () => gzipSync(nbt.writeUncompressed(schematicV3()))],
  ['version 2, plain', 'world2.schematic', () => nbt.writeUncompressed(schematicV2())]
]

// Starts a server on the schematic `bytes`, written as `file` in a fresh directory, and gives
// the server; `stopWorld` stops it and removes the directory.
async function startWorld (file, bytes) {
  const dir = mkdtempSync(join(tmpdir(), 'vellorin-e2e-schematic-'))
  const path = join(dir, file)
  writeFileSync(path, bytes)
  try {
    const server = await startServer([
      '[world]',
      'spawn_position = [8.0, 60.0, 8.0]',
      'dimension = "overworld"',
      '[world.experimental]',
      'view_distance = 2',
      `schematic_file = "${path}"`,
      'lock_time = false'
    ], 'vellorin-e2e-world-')
    return Object.assign(server, { schematicDir: dir })
  } catch (e) {
    rmSync(dir, { recursive: true, force: true })
    throw e
  }
}

async function stopWorld (server) {
  if (!server) return
  await stopServer(server)
  rmSync(server.schematicDir, { recursive: true, force: true })
}

for (const [form, file, bytes] of FORMS) {
  describe(`a world from a ${form} schematic`, () => {
    let server
    before(async () => { server = await startWorld(file, bytes()) })
    after(() => stopWorld(server))

    test('every client version from 1.13 to 26.1 sees its blocks, light and block entities', async () => {
      await forEachLimited(VERSIONS, 8, async (version) => {
        checkVersion(version, await joinAndCollect(server.port, version))
      })
      assert.doesNotMatch(server.output, /Skipping invalid block entity data/)
    })
  })
}

// A 1.20 sign whose back face is a String does not convert for 1.20.4: it is left out of the
// column, beside a plain sign that goes out, with the warning of a block entity that does not
// convert at each join, and never as a column too large to send.
describe('a sign whose back face is a String', () => {
  const PLAIN = { x: 9, y: 20, z: 18 }
  const entities = [
    { pos: SIGN, id: 'minecraft:sign', data: { front_text: face('Odd'), back_text: nbt.string('x') } },
    { pos: PLAIN, id: 'minecraft:sign', data: { Text1: nbt.string(JSON.stringify('Plain')) } }
  ]
  let server
  before(async () => { server = await startWorld('odd.schem', gzipSync(nbt.writeUncompressed(schematicV3(entities)))) })
  after(() => stopWorld(server))

  test('is left out for 1.20.4 with the conversion warning at each join', async () => {
    const warning = 'Skipping invalid block entity data error=Custom error: Expected sign face compound entity_type=minecraft:sign'
    const count = () => server.output.split(warning).length - 1
    for (let join = 1; join <= 2; join++) {
      const { chunks } = await joinAndCollect(server.port, '1.20.4')
      const signs = chunks.get(key(0, 1)).blockEntities
      assert.deepEqual(signs.map((e) => [e.x, e.y, e.z]), [[PLAIN.x, PLAIN.y, PLAIN.z & 15]], `join ${join}`)
      assert.match(JSON.stringify(nbt.simplify(signs[0].nbtData)), /Plain/, `join ${join}`)
      // The line is written before the column goes out; the pipe may bring it a little later.
      for (let waited = 0; count() < join && waited < 5000; waited += 50) await new Promise((resolve) => setTimeout(resolve, 50))
      assert.equal(count(), join, server.output)
    }
    assert.doesNotMatch(server.output, /too large to send whole/)
  })
})
