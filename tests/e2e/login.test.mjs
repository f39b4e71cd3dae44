// End-to-end tests of the login and the configuration phase: every client version of the
// minecraft-protocol client logs in offline, with and without compression, and passes the
// configuration phase. The join sequence is not checked: the checks stop at the start of play.
// VELLORIN_BIN names the program (ctest sets it); every server listens on 127.0.0.1.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createRequire } from 'node:module'
import {
  startServer, stopServer, varInt, string, packet as frame, handshake, rawClient, forEachLimited, exchange, packetIds,
  splitPacket, protocolOf, playerName, offlineUuid
} from './harness.mjs'

const require = createRequire(import.meta.url)
const mc = require('minecraft-protocol')

const DIR_PREFIX = 'vellorin-e2e-login-'

// Logs in as `version` and collects every packet until the configuration phase ends (or, for
// clients without one, until the login success). `knownPacks` replaces the client's own answer
// to the known packs. Resolves with the packets, the client state at the end and the bytes read.
function login (port, version, { knownPacks } = {}) {
  return new Promise((resolve, reject) => {
    const client = mc.createClient({ host: '127.0.0.1', port, username: playerName('p', version), version, auth: 'offline' })
    const packets = []
    const started = process.hrtime.bigint()
    const timer = setTimeout(() => {
      client.end()
      reject(new Error(`${version}: timed out after ${packets.map((p) => p.name).join(', ')}`))
    }, 45000)
    const finish = () => {
      clearTimeout(timer)
      const ms = Number(process.hrtime.bigint() - started) / 1e6
      const state = client.state
      const bytes = client.socket.bytesRead
      client.end()
      resolve({ packets, state, bytes, ms })
    }
    client.on('packet', (data, meta) => {
      packets.push({ state: meta.state, name: meta.name, data })
      if (meta.name === 'finish_configuration') finish()
    })
    // Registered after the client's own handler, which switches to play or configuration.
    client.once('success', () => {
      if (knownPacks) {
        client.removeAllListeners('select_known_packs')
        client.once('select_known_packs', () => client.write('select_known_packs', { packs: knownPacks }))
      }
      if (client.state === 'play') setImmediate(finish)
    })
    client.on('error', (e) => { clearTimeout(timer); reject(new Error(`${version}: ${e.message}`)) })
    client.on('end', (reason) => {
      clearTimeout(timer)
      reject(new Error(`${version}: connection ended (${reason}) after ${packets.map((p) => p.name).join(', ')}`))
    })
  })
}

const BRAND = Buffer.concat([Buffer.from([8]), Buffer.from('Vellorin')])

const KNOWN_PACK_VERSIONS = {
  766: ['1.20.5', '1.20.6'],
  767: ['1.21', '1.21.1'],
  768: ['1.21.2', '1.21.3'],
  769: ['1.21.4'],
  770: ['1.21.5'],
  771: ['1.21.6'],
  772: ['1.21.7', '1.21.8'],
  773: ['1.21.9', '1.21.10'],
  774: ['1.21.11'],
  775: ['26.1', '26.1.1', '26.1.2']
}

// Registries (without "minecraft:") and their entry counts, in the order sent, per group.
const R1_21_2 = [['damage_type', 49], ['dimension_type', 3], ['painting_variant', 1], ['wolf_variant', 1],
  ['worldgen/biome', 1]]
const R1_21_5 = [['cat_variant', 1], ['chicken_variant', 1], ['cow_variant', 1], ['damage_type', 49],
  ['dimension_type', 3], ['frog_variant', 1], ['painting_variant', 1], ['pig_variant', 1],
  ['wolf_sound_variant', 1], ['wolf_variant', 1], ['worldgen/biome', 1]]
const R1_21_6 = [...R1_21_5.slice(0, 4), ['dialog', 3], ...R1_21_5.slice(4)]
const REGISTRIES = {
  766: [['damage_type', 45], ['dimension_type', 3], ['wolf_variant', 1], ['worldgen/biome', 1]],
  767: [['damage_type', 47], ['dimension_type', 3], ['painting_variant', 1], ['wolf_variant', 1],
    ['worldgen/biome', 1]],
  768: R1_21_2,
  769: R1_21_2,
  770: R1_21_5,
  771: R1_21_6,
  772: R1_21_6,
  773: R1_21_6,
  774: [['cat_variant', 1], ['chicken_variant', 1], ['cow_variant', 1], ['damage_type', 50], ['dialog', 3],
    ['dimension_type', 3], ['frog_variant', 1], ['painting_variant', 1], ['pig_variant', 1], ['timeline', 4],
    ['wolf_sound_variant', 1], ['wolf_variant', 1], ['worldgen/biome', 1], ['zombie_nautilus_variant', 1]],
  775: [['banner_pattern', 43], ['cat_sound_variant', 2], ['cat_variant', 11], ['chicken_sound_variant', 2],
    ['chicken_variant', 3], ['cow_sound_variant', 2], ['cow_variant', 3], ['damage_type', 50], ['dialog', 3],
    ['dimension_type', 4], ['frog_variant', 3], ['instrument', 8], ['jukebox_song', 21], ['painting_variant', 51],
    ['pig_sound_variant', 3], ['pig_variant', 3], ['timeline', 4], ['trim_material', 11],
    ['wolf_sound_variant', 7], ['wolf_variant', 9], ['world_clock', 2], ['worldgen/biome', 65],
    ['zombie_nautilus_variant', 2]]
}

// Tag registries and their tag counts, in the order sent (from 1.21.6).
const TAGS_1_21_6 = [['damage_type', 0], ['dialog', 2]]
const TAGS = {
  771: TAGS_1_21_6,
  772: TAGS_1_21_6,
  773: TAGS_1_21_6,
  774: [...TAGS_1_21_6, ['timeline', 4]],
  775: [['banner_pattern', 11], ['damage_type', 33], ['dialog', 2], ['timeline', 4]]
}

function withNamespace (rows) { return rows.map(([name, count]) => ['minecraft:' + name, count]) }

function compareBytes (a, b) { return Buffer.compare(Buffer.from(a), Buffer.from(b)) }

// Checks one login's packets against what its version expects.
function checkLogin (version, result, threshold, { omitted = false } = {}) {
  const protocol = protocolOf(version)
  const what = `client ${version} (${protocol}), threshold ${threshold}`
  const names = result.packets.map((p) => `${p.state}:${p.name}`)

  const success = result.packets.find((p) => p.name === 'success')
  assert.ok(success, `${what}: no login success in ${names}`)
  assert.equal(success.data.username, playerName('p', version), what)
  assert.equal(success.data.uuid.replace(/-/g, ''), offlineUuid(playerName('p', version)), what)

  const compress = result.packets.filter((p) => p.name === 'compress')
  if (threshold >= 0 && protocol >= 47) {
    assert.equal(compress.length, 1, `${what}: ${names}`)
    assert.equal(compress[0].data.threshold, threshold, what)
    assert.ok(names.indexOf('login:compress') < names.indexOf('login:success'), what)
  } else {
    assert.equal(compress.length, 0, `${what}: ${names}`)
  }
  assert.ok(!names.some((n) => n.endsWith('disconnect')), `${what}: ${names}`)

  if (protocol < 764) {
    // Straight from the login to play.
    assert.equal(result.state, 'play', what)
    assert.ok(!names.some((n) => n.startsWith('configuration:')), `${what}: ${names}`)
    return
  }
  const config = result.packets.filter((p) => p.state === 'configuration' && p.name !== 'keep_alive')
  const configNames = config.map((p) => p.name)
  assert.equal(config[0].name, 'custom_payload', `${what}: ${configNames}`)
  assert.equal(config[0].data.channel, 'minecraft:brand', what)
  assert.deepEqual(Buffer.from(config[0].data.data), BRAND, what)
  assert.equal(configNames.at(-1), 'finish_configuration', what)

  if (protocol < 766) {
    assert.deepEqual(configNames, ['custom_payload', 'registry_data', 'finish_configuration'], what)
    const codec = config[1].data.codec.value
    for (const registry of ['minecraft:damage_type', 'minecraft:dimension_type', 'minecraft:worldgen/biome']) {
      assert.ok(codec[registry], `${what}: ${registry} missing from the codec`)
    }
    const damageTypes = codec['minecraft:damage_type'].value.value.value.value
    assert.equal(damageTypes.length, 44, what)
    const biomes = codec['minecraft:worldgen/biome'].value.value.value.value
    assert.deepEqual(biomes.map((b) => b.name.value), ['minecraft:plains'], what)
    return
  }

  const packs = config.find((p) => p.name === 'select_known_packs')
  assert.deepEqual(packs.data.packs,
    KNOWN_PACK_VERSIONS[protocol].map((v) => ({ namespace: 'minecraft', id: 'core', version: v })), what)

  const registries = config.filter((p) => p.name === 'registry_data')
  assert.deepEqual(registries.map((p) => [p.data.id, p.data.entries.length]), withNamespace(REGISTRIES[protocol]),
    what)
  for (const registry of registries) {
    const keys = registry.data.entries.map((e) => e.key)
    assert.deepEqual(keys, [...keys].sort(compareBytes), `${what}: ${registry.data.id} out of order`)
    for (const entry of registry.data.entries) {
      assert.equal(entry.value === undefined, omitted, `${what}: ${registry.data.id} ${entry.key}`)
      if (!omitted) assert.equal(entry.value.type, 'compound', what)
    }
  }

  const expectedOrder = ['custom_payload', 'select_known_packs', ...registries.map(() => 'registry_data')]
  if (TAGS[protocol]) {
    const tags = config.find((p) => p.name === 'tags')
    assert.ok(tags, `${what}: no tags in ${configNames}`)
    assert.deepEqual(tags.data.tags.map((t) => [t.tagType, t.tags.length]), withNamespace(TAGS[protocol]), what)
    expectedOrder.push('tags')
  }
  expectedOrder.push('finish_configuration')
  assert.deepEqual(configNames, expectedOrder, what)
}

for (const threshold of [-1, 64, 256]) {
  describe(`offline login, compression threshold ${threshold}`, () => {
    let server
    before(async () => {
      server = await startServer(['[compression]', `threshold = ${threshold}`, 'level = 6'], DIR_PREFIX)
    })
    after(() => stopServer(server))

    test('every client version logs in and passes the configuration phase', async () => {
      await forEachLimited(mc.supportedVersions, 8, async (version) => {
        checkLogin(version, await login(server.port, version), threshold)
      })
      for (const version of mc.supportedVersions) {
        assert.match(server.output, new RegExp(`UUID of player ${playerName('p', version)} is [0-9a-f-]{36}`))
      }
    })
  })
}

describe('known packs', () => {
  let server
  before(async () => { server = await startServer([], DIR_PREFIX) })
  after(() => stopServer(server))

  test('a client holding the core pack gets the entries without documents from 1.21.5', async () => {
    const core = [{ namespace: 'minecraft', id: 'core', version: '1.21.11' }]
    checkLogin('1.21.11', await login(server.port, '1.21.11', { knownPacks: core }), -1, { omitted: true })
    checkLogin('1.21.5', await login(server.port, '1.21.5', { knownPacks: core }), -1, { omitted: true })
    checkLogin('1.21.4', await login(server.port, '1.21.4', { knownPacks: core }), -1, { omitted: false })
  })
})

describe('cost of a login', () => {
  for (const level of [1, 6]) {
    test(`a 1.21.11 client through the configuration phase, compression threshold 256, level ${level}`, async (t) => {
      const server = await startServer(['[compression]', 'threshold = 256', `level = ${level}`], DIR_PREFIX)
      try {
        await login(server.port, '1.21.11')  // warm-up: builds the shared registry bodies
        const runs = []
        for (let i = 0; i < 10; ++i) runs.push(await login(server.port, '1.21.11'))
        for (const r of runs) checkLogin('1.21.11', r, 256)
        const ms = runs.map((r) => r.ms).sort((a, b) => a - b)
        t.diagnostic(`level ${level}: ${runs[0].bytes} bytes received, median ${ms[5].toFixed(2)} ms per login ` +
          '(client-side parsing included)')
      } finally {
        await stopServer(server)
      }
    })
  }
})

describe('the end of the configuration phase', () => {
  let server
  before(async () => {
    server = await startServer(['[connection]', 'keep_alive_interval_seconds = 1', 'allow_unsupported_versions = false'],
      DIR_PREFIX)
  })
  after(() => stopServer(server))

  test('once finish_configuration is sent the keep-alive is the play one, and configuration packets are still read', async () => {
    // 1.20.5 ids: login 0x02 game_profile; configuration 0x03 finish, 0x04 keep-alive, 0x07 registry data,
    // 0x0E known packs (serverbound 0x03 finish, 0x07 known packs); play 0x26 keep-alive.
    const client = await rawClient(server.port)
    try {
      const untilId = async (id) => {
        const { seen, packet } = await client.until(id)
        assert.ok(packet, `no packet 0x${id.toString(16)} after ${seen}`)
        return seen
      }
      client.send(handshake(766, server.port, 2), frame(0x00, string('keeper'), Buffer.alloc(16)))
      assert.equal((await client.next()).id, 0x02)
      client.send(frame(0x03))
      await untilId(0x0e)
      client.send(frame(0x07, varInt(0)))
      await untilId(0x03)
      // The next keep-alive, due within a second, is the play one with its 64-bit id.
      const keepAlive = await client.next(10000)
      assert.ok(keepAlive, 'no keep-alive')
      assert.equal(keepAlive.id, 0x26)
      assert.equal(keepAlive.rest().length, 8)
      // The known packs are still a configuration packet: the registry data comes again.
      client.send(frame(0x07, varInt(0)))
      const again = await untilId(0x03)
      assert.ok(again.filter((id) => id === 0x07).length === 4, `${again}`)
      assert.ok(!again.includes(0x04), `a configuration keep-alive in ${again}`)
    } finally {
      client.close()
    }
  })
})

describe('login names', () => {
  let server
  // Trace logging, so that no level may show a whole name.
  before(async () => { server = await startServer([], DIR_PREFIX, ['-vv']) })
  after(() => stopServer(server))

  // A login start of `name` from a client of `protocol`, in the form of its version: from 1.19 a
  // flag byte (no signature data, no UUID), from 1.20.2 the UUID.
  const hello = (protocol, name) => {
    if (protocol >= 764) return frame(0x00, string(name), Buffer.alloc(16))
    if (protocol >= 759) return frame(0x00, string(name), Buffer.from([0]))
    return frame(0x00, string(name))
  }

  test('a name of at most 16 characters logs in; a longer one closes the connection unanswered', async () => {
    // 1.8.9, 1.12.2, 1.20.1 and 1.21.11: login success is 0x02 in each.
    const cases = [
      ['sixteen ASCII', 'abcdefghijklmnop', true],
      ['sixteen three-byte characters', '\u20ac'.repeat(16), true],
      ['eight characters beyond U+FFFF, each two UTF-16 units', '\u{1F600}'.repeat(8), true],
      ['seventeen ASCII', 'abcdefghijklmnopq', false],
      ['nine characters beyond U+FFFF', '\u{1F600}'.repeat(9), false],
      ['a megabyte', 'N'.repeat(1 << 20), false]
    ]
    await forEachLimited([47, 340, 763, 774].flatMap((protocol) => cases.map((c) => [protocol, ...c])), 4,
      async ([protocol, what, name, accepted]) => {
        const frames = [handshake(protocol, server.port, 2), hello(protocol, name)]
        // An accepted name is answered with a login success, a refused one with the close: either
        // comes within milliseconds, and a loaded machine has 10 s.
        const { bytes, closed } = await exchange(server.port, frames, 10000, (got) => accepted && splitPacket(got) !== null)
        if (accepted) {
          const success = splitPacket(bytes)?.packet
          assert.ok(success, `${protocol} ${what}: no login success`)
          assert.equal(success.id, 0x02, `${protocol} ${what}`)
          if (protocol < 735) success.string()
          else success.bytes(16)
          assert.equal(success.string(), name, `${protocol} ${what}`)
        } else {
          assert.ok(closed, `${protocol} ${what}: the server closes the connection`)
          assert.deepEqual(packetIds(bytes), [], `${protocol} ${what}: nothing is sent`)
        }
      })
    assert.ok(!server.output.includes('abcdefghijklmnopq'), 'a refused name is logged')
    assert.ok(!server.output.includes('N'.repeat(64)), 'a refused name is logged')
    assert.match(server.output, /Error processing packet: Failed to read packet/)
  })
})
