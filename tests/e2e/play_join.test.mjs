// End-to-end tests of the join: every client version of the minecraft-protocol client logs in,
// with and without compression, receives the join game packet and its position, answers the
// teleport where its version expects it and stays through several keep-alives, answering them.
// The player-state packets of the join (abilities, spawn position, time, entity data, the game
// event and the chunk-cache centre) are checked field by field.
// VELLORIN_BIN names the program (ctest sets it); every server listens on 127.0.0.1.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createRequire } from 'node:module'
import { startServer, stopServer, forEachLimited, protocolOf, playerName } from './harness.mjs'

const require = createRequire(import.meta.url)
const mc = require('minecraft-protocol')

const DIR_PREFIX = 'vellorin-e2e-join-'
const KEEP_ALIVES = 3

// A 64-bit field as minecraft-protocol hands it out: a BigInt or a [high, low] pair.
function long (v) {
  if (typeof v === 'bigint') return v
  if (Array.isArray(v)) return (BigInt(v[0]) << 32n) | BigInt(v[1] >>> 0)
  return BigInt(v)
}

// Joins as `version`, answers the teleport, and stays until `KEEP_ALIVES` play keep-alives have
// come after the join game packet (the client answers each; from 1.20.2 keep-alives may come
// before it, several on a loaded machine). Resolves with the play packets in order.
function join (port, version) {
  const protocol = protocolOf(version)
  return new Promise((resolve, reject) => {
    const client = mc.createClient({ host: '127.0.0.1', port, username: playerName('j', version), version, auth: 'offline' })
    const packets = []
    let kept = 0
    let done = false
    const names = () => packets.map((p) => p.name).join(', ')
    const fail = (why) => {
      if (done) return
      done = true
      clearTimeout(timer)
      client.end()
      reject(new Error(`${version} (${protocol}): ${why} after ${names()}`))
    }
    const timer = setTimeout(() => fail('timed out'), 30000)
    client.on('packet', (data, meta) => {
      if (meta.state !== 'play') return
      packets.push({ name: meta.name, data })
      if (meta.name === 'position') {
        if (protocol >= 107) {
          client.write('teleport_confirm', { teleportId: data.teleportId })
        } else {
          const look = { x: data.x, y: data.y, z: data.z, yaw: data.yaw, pitch: data.pitch, onGround: false }
          if (protocol < 47) look.stance = data.y + 1.62
          client.write('position_look', look)
        }
      }
      if (meta.name === 'keep_alive' && packets.some((p) => p.name === 'login') && ++kept === KEEP_ALIVES) {
        // Still there a moment after the last answer.
        setTimeout(() => {
          if (done) return
          done = true
          clearTimeout(timer)
          client.end()
          resolve(packets)
        }, 300)
      }
    })
    client.on('error', (e) => fail(e.message))
    client.on('end', (reason) => fail(`connection ended (${reason})`))
  })
}

function only (packets, name, what) {
  const found = packets.filter((p) => p.name === name)
  assert.equal(found.length, 1, `${what}: ${name} ${found.length} times`)
  return found[0].data
}

function none (packets, name, what) {
  assert.equal(packets.filter((p) => p.name === name).length, 0, `${what}: unexpected ${name}`)
}

// The index of the displayed-skin-parts entry in the player's entity data.
function skinPartsIndex (protocol) {
  if (protocol >= 773) return 16
  if (protocol >= 755) return 17
  if (protocol >= 573) return 16
  if (protocol >= 477) return 15
  if (protocol >= 210) return 13
  if (protocol >= 107) return 12
  return 10
}

const SPAWN_LINES = [
  'default_game_mode = "survival"',
  '[world]',
  'spawn_position = [1000.0, 64.0, 1000.0]',
  'spawn_rotation = [90.0, 10.0]',
  'dimension = "end"',
  'time = "day"',
  '[connection]',
  'keep_alive_interval_seconds = 1',
  'allow_unsupported_versions = false',
  '[fly]',
  'allow_flight = true',
  'flying = true',
  'flying_speed = 0.1',
  '[boss_bar]',
  'enabled = true',
  'title = "<bold>Boss</bold>"',
  'health = 0.5',
  'color = "pink"',
  'division = 0',
  '[title]',
  'enabled = true',
  'title = "Hello"',
  'subtitle = "there"',
  'fade_in = 10',
  'stay = 70',
  'fade_out = 20'
]

// Checks one join's packets against what its version expects.
function checkJoin (version, packets) {
  const protocol = protocolOf(version)
  const what = `client ${version} (${protocol})`

  // A keep-alive may come before the join game packet: from 1.20.2 the play state starts with
  // the end of the configuration phase, before the client acknowledges it.
  const joinPackets = packets.filter((p) => p.name !== 'keep_alive')
  assert.equal(joinPackets[0].name, 'login', what)
  const login = joinPackets[0].data
  assert.equal(login.entityId, 1, what)
  assert.equal(login.maxPlayers, 1, what)
  if (protocol < 735) {
    assert.equal(login.gameMode, 0, what)
    assert.equal(login.dimension, 1, what)
  } else if (protocol < 764) {
    assert.equal(login.worldName, 'minecraft:the_end', what)
  } else {
    assert.deepEqual(login.worldNames, ['minecraft:the_end'], what)
  }

  const abilities = only(packets, 'abilities', what)
  assert.equal(abilities.flags, 0x06, what)
  assert.ok(Math.abs(abilities.flyingSpeed - 0.1) < 1e-6, what)
  assert.ok(Math.abs(abilities.walkingSpeed - 0.1) < 1e-6, what)
  assert.equal(joinPackets[1].name, 'abilities', `${what}: the abilities follow the join game packet`)

  const position = only(packets, 'position', what)
  assert.deepEqual([position.x, position.y, position.z], [1000, 64, 1000], what)
  assert.deepEqual([position.yaw, position.pitch], [90, 10], what)

  if (protocol >= 759) {
    const spawn = only(packets, 'spawn_position', what)
    const at = spawn.location ?? spawn.globalPos?.location ?? spawn
    assert.deepEqual([at.x, at.y, at.z], [1000, 64, 1000], what)
  } else {
    none(packets, 'spawn_position', what)
  }

  const time = only(packets, 'update_time', what)
  assert.equal(long(time.age), 1000n, what)

  // Up to 1.19.2 the player's own tab entry carries the game mode; it is the join packet's.
  if (protocol >= 47 && protocol <= 760) assert.equal(only(packets, 'player_info', what).data[0].gamemode, 0, what)

  if (protocol >= 47) {
    const data = only(packets, 'entity_metadata', what)
    assert.equal(data.entityId, 1, what)
    assert.deepEqual(data.metadata.map((m) => [m.key, m.value]), [[skinPartsIndex(protocol), 127]], what)
  } else {
    none(packets, 'entity_metadata', what)
  }

  const waits = packets.filter((p) => p.name === 'game_state_change' &&
    (p.data.reason === 13 || p.data.reason === 'level_chunks_load_start'))
  assert.equal(waits.length, protocol >= 765 ? 1 : 0, `${what}: game event 13`)

  if (protocol >= 477) {
    const centre = only(packets, 'update_view_position', what)
    assert.deepEqual([centre.chunkX, centre.chunkZ], [62, 62], what)
  } else {
    none(packets, 'update_view_position', what)
  }

  if (protocol < 393) none(packets, 'map_chunk', what)
  if (protocol >= 107 && protocol < 393) {
    // Nothing of the join follows the boss bar.
    const rest = packets.slice(packets.findIndex((p) => p.name === 'boss_bar') + 1)
    assert.ok(packets.some((p) => p.name === 'boss_bar'), `${what}: no boss bar`)
    assert.deepEqual(rest.filter((p) => p.name !== 'keep_alive').map((p) => p.name), [], what)
  }

  assert.ok(packets.filter((p) => p.name === 'keep_alive').length >= KEEP_ALIVES, what)
}

for (const [threshold, level] of [[-1, 6], [64, 1]]) {
  describe(`join and stay, compression threshold ${threshold}`, () => {
    let server
    before(async () => {
      server = await startServer([...SPAWN_LINES, '[compression]', `threshold = ${threshold}`, `level = ${level}`],
        DIR_PREFIX)
    })
    after(() => stopServer(server))

    test('every client version joins, answers the teleport and keep-alives, and stays', async () => {
      await forEachLimited(mc.supportedVersions, 8, async (version) => {
        checkJoin(version, await join(server.port, version))
      })
      assert.doesNotMatch(server.output, /Cannot build login packet|Failed to write packet/)
    })
  })
}

describe('game mode, hardcore and the spawn chunk', () => {
  let server
  before(async () => {
    server = await startServer([
      'default_game_mode = "spectator"',
      'hardcore = true',
      '[world]',
      'spawn_position = [-0.5, 100.0, 20.0]',
      'spawn_rotation = [0.0, 0.0]',
      'dimension = "overworld"',
      'time = "day"',
      '[connection]',
      'keep_alive_interval_seconds = 1',
      'allow_unsupported_versions = false'
    ], DIR_PREFIX)
  })
  after(() => stopServer(server))

  test('spectator and hardcore in every era; the chunk centre rounds down', async () => {
    const cases = {
      1.7: (l, a) => { assert.equal(l.gameMode, 1 + 8); assert.equal(a.flags, 0x08) },
      '1.8.8': (l, a) => { assert.equal(l.gameMode, 3 + 8); assert.equal(a.flags, 0x06) },
      '1.12.2': (l) => assert.equal(l.gameMode, 3 + 8),
      '1.16.1': (l) => { assert.equal(l.gameMode, 3 + 8); assert.equal(l.maxPlayers, 1) },
      '1.16.5': (l) => { assert.equal(l.gameMode, 3); assert.equal(l.isHardcore, true) },
      '1.20.4': (l) => { assert.equal(l.gameMode, 3); assert.equal(l.isHardcore, true) },
      '1.21.11': (l) => { assert.ok([3, 'spectator'].includes(l.worldState.gamemode ?? l.worldState.gameMode)); assert.equal(l.isHardcore, true) }
    }
    await forEachLimited(Object.keys(cases), 8, async (version) => {
      const packets = await join(server.port, version)
      const what = `client ${version}`
      const login = only(packets, 'login', what)
      const abilities = only(packets, 'abilities', what)
      cases[version](login, abilities)
      // The own tab entry shows the same mode, without the hardcore flag (none before 1.8).
      const protocol = protocolOf(version)
      if (protocol >= 47 && protocol <= 760) assert.equal(only(packets, 'player_info', what).data[0].gamemode, 3, what)
      if (protocol >= 477) {
        const centre = only(packets, 'update_view_position', what)
        assert.deepEqual([centre.chunkX, centre.chunkZ], [-1, 1], what)
      }
    })
  })
})
