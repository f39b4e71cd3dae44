// End-to-end tests of what a player sees and can do once in the world: the welcome message, the
// action bar, its own tab-list entry, the tab-list header and footer, the titles, the boss bar and
// the command tree, each in the form of its client version; then the commands (spawn, fly, fly
// speed, transfer) and the lower boundary, as every client version of the minecraft-protocol
// client.
// VELLORIN_BIN names the program (ctest sets it); every server listens on 127.0.0.1.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createRequire } from 'node:module'
import { startServer, stopServer, forEachLimited, protocolOf, playerName } from './harness.mjs'

const require = createRequire(import.meta.url)
const mc = require('minecraft-protocol')
const mcData = require('minecraft-data')

const DIR_PREFIX = 'vellorin-e2e-messages-'
const SECTION = '\u00a7'

const SERVER_LINES = [
  'welcome_message = "Welcome home"',
  'action_bar = "<red><bold>Bar text</bold></red>"',
  'default_game_mode = "survival"',
  '[world]',
  'spawn_position = [0.5, 64.0, 0.5]',
  'spawn_rotation = [0.0, 0.0]',
  'dimension = "overworld"',
  'time = "day"',
  '[world.boundaries]',
  'enabled = true',
  'min_y = 0',
  'teleport_message = "Fell off"',
  '[connection]',
  'keep_alive_interval_seconds = 5',
  'allow_unsupported_versions = false',
  '[tab_list]',
  'enabled = true',
  'header = "Head text"',
  'footer = "Foot text"',
  'player_listed = true',
  '[fly]',
  'allow_flight = false',
  'flying = false',
  'flying_speed = 0.2',
  '[boss_bar]',
  'enabled = true',
  'title = "Boss text"',
  'health = 0.5',
  'color = "blue"',
  'division = 10',
  '[title]',
  'enabled = true',
  'title = "Big title"',
  'subtitle = "Small title"',
  'fade_in = 10',
  'stay = 70',
  'fade_out = 20'
]

// The text of a component field as the client hands it out (JSON text or parsed NBT).
function text (field) { return typeof field === 'string' ? field : JSON.stringify(field) }

function near (a, b) { return Math.abs(a - b) < 1e-6 }

// A connected client with its play packets in order and a cursor for waiting on the next ones.
class Player {
  constructor (port, version) {
    this.version = version
    this.protocol = protocolOf(version)
    this.packets = []
    this.cursor = 0
    this.waiters = []
    this.failure = null
    this.client = mc.createClient({ host: '127.0.0.1', port, username: playerName('m', version), version, auth: 'offline' })
    this.client.on('packet', (data, meta) => {
      if (meta.state !== 'play') return
      this.packets.push({ name: meta.name, data })
      if (meta.name === 'position' && !this.confirmed) this.confirm(data)
      this.wake()
    })
    this.client.on('error', (e) => this.fail(e.message))
    this.client.on('end', (reason) => this.fail(`connection ended (${reason})`))
  }

  what () { return `client ${this.version} (${this.protocol})` }

  fail (why) {
    if (this.failure || this.closed) return
    this.failure = new Error(`${this.what()}: ${why} after ${this.packets.map((p) => p.name).join(', ')}`)
    this.wake()
  }

  wake () { for (const w of this.waiters.splice(0)) w() }

  // Answers the join's teleport the way its version does.
  confirm (data) {
    this.confirmed = true
    if (this.protocol >= 107) {
      this.client.write('teleport_confirm', { teleportId: data.teleportId })
    } else {
      const look = { x: data.x, y: data.y, z: data.z, yaw: data.yaw, pitch: data.pitch, onGround: false }
      if (this.protocol < 47) { look.stance = data.y; look.y = data.y + 1.62 }
      this.client.write('position_look', look)
    }
  }

  // Resolves with the first packet after the cursor that `match` accepts, and the packets that
  // came before it; the cursor moves past it.
  async next (match, label) {
    const deadline = Date.now() + 20000
    for (;;) {
      if (this.failure) throw this.failure
      for (let i = this.cursor; i < this.packets.length; i++) {
        if (match(this.packets[i])) {
          const skipped = this.packets.slice(this.cursor, i)
          this.cursor = i + 1
          return { packet: this.packets[i], skipped }
        }
      }
      if (Date.now() > deadline) throw new Error(`${this.what()}: no ${label} after ${this.packets.map((p) => p.name).join(', ')}`)
      await new Promise((resolve) => {
        this.waiters.push(resolve)
        setTimeout(resolve, 250)
      })
    }
  }

  named (name) { return this.next((p) => p.name === name, name) }

  command (text) { this.client.chat('/' + text) }

  // A move to height y (only y matters to the server).
  move (y) {
    const fields = { x: 0.5, y, z: 0.5, onGround: false, flags: { onGround: false, hasHorizontalCollision: false } }
    if (this.protocol < 47) { fields.stance = y; fields.y = y + 1.62 }
    this.client.write('position', fields)
  }

  close () { this.closed = true; this.client.end() }
}

function chatMessages (packets, protocol) {
  return packets.filter((p) => p.name === (protocol >= 759 ? 'system_chat' : 'chat'))
}

// The join's messages, titles, boss bar, tab list and command tree.
function checkJoinPackets (player, joinPackets) {
  const { protocol } = player
  const what = player.what()
  const names = joinPackets.map((p) => p.name)
  const all = (name) => joinPackets.filter((p) => p.name === name)

  // Welcome message: a system message in every version.
  const chats = chatMessages(joinPackets, protocol)
  const welcome = chats.filter((p) => text(p.data.message ?? p.data.content).includes('Welcome home'))
  assert.equal(welcome.length, 1, `${what}: welcome in ${names}`)
  const w = welcome[0].data
  if (protocol >= 760) assert.equal(w.isActionBar, false, what)
  else if (protocol === 759) assert.equal(w.type, 1, `${what}: the welcome is a system message (chat type 1)`)
  else if (protocol >= 47) assert.equal(w.position, 1, what)

  // Action bar.
  if (protocol < 47) {
    assert.equal(chats.length, 1, `${what}: only the welcome`)
  } else if (protocol < 315) {
    const bar = chats.filter((p) => p.data.position === 2)
    assert.equal(bar.length, 1, `${what}: action bar line`)
    const legacy = JSON.parse(bar[0].data.message).text
    assert.ok(legacy.includes(SECTION + 'c') && legacy.includes(SECTION + 'l') && legacy.endsWith('Bar text'), `${what}: ${legacy}`)
  } else if (protocol < 755) {
    const bar = all('title').filter((p) => p.data.action === 2)
    assert.equal(bar.length, 1, `${what}: action bar title`)
    assert.ok(text(bar[0].data.text).includes('Bar text'), what)
  } else {
    assert.equal(all('action_bar').length, 1, what)
    assert.ok(text(all('action_bar')[0].data.text).includes('Bar text'), what)
  }

  // Tab list: the header and footer, and the player's own entry.
  if (protocol >= 47) {
    const tab = all('playerlist_header')
    assert.equal(tab.length, 1, `${what}: tab list`)
    assert.ok(text(tab[0].data.header).includes('Head text'), what)
    assert.ok(text(tab[0].data.footer).includes('Foot text'), what)
    const info = all('player_info')
    assert.equal(info.length, 1, `${what}: player info in ${names}`)
    assert.ok(JSON.stringify(info[0].data).includes(playerName('m', player.version)), what)
    if (protocol >= 761) {
      assert.equal(info[0].data.action.add_player, true, what)
      assert.equal(info[0].data.action.update_listed, true, what)
      assert.ok(info[0].data.data[0].listed, what)
    } else {
      assert.ok([0, 'add_player'].includes(info[0].data.action), `${what}: action ${info[0].data.action}`)
    }
  } else {
    assert.equal(all('playerlist_header').length, 0, what)
    assert.equal(all('player_info').length, 0, what)
  }

  // Titles: times, title, subtitle.
  if (protocol >= 755) {
    assert.deepEqual(names.filter((n) => n.startsWith('set_title')), ['set_title_time', 'set_title_text', 'set_title_subtitle'], what)
    const times = all('set_title_time')[0].data
    assert.deepEqual([times.fadeIn, times.stay, times.fadeOut], [10, 70, 20], what)
    assert.ok(text(all('set_title_text')[0].data.text).includes('Big title'), what)
    assert.ok(text(all('set_title_subtitle')[0].data.text).includes('Small title'), what)
  } else if (protocol >= 47) {
    const timesAction = protocol >= 315 ? 3 : 2
    const titles = all('title').filter((p) => p.data.action !== 2 || protocol < 315)
    assert.deepEqual(titles.map((p) => p.data.action), [timesAction, 0, 1], what)
    assert.deepEqual([titles[0].data.fadeIn, titles[0].data.stay, titles[0].data.fadeOut], [10, 70, 20], what)
    assert.ok(text(titles[1].data.text).includes('Big title'), what)
    assert.ok(text(titles[2].data.text).includes('Small title'), what)
  }

  // Boss bar.
  const bars = all('boss_bar')
  if (protocol >= 107) {
    assert.equal(bars.length, 1, `${what}: boss bar`)
    const bar = bars[0].data
    assert.equal(bar.action, 0, what)
    assert.ok(text(bar.title).includes('Boss text'), what)
    assert.ok(near(bar.health, 0.5), what)
    assert.equal(bar.color, 1, what)
    assert.equal(bar.dividers, 2, what)
    assert.equal(bar.flags, 0, what)
  } else {
    assert.equal(bars.length, 0, what)
  }

  // Command tree: spawn, fly, flyspeed and, from 1.20.5, transfer.
  const trees = all('declare_commands')
  if (protocol >= 393) {
    assert.equal(trees.length, 1, `${what}: command tree`)
    const nodes = trees[0].data.nodes
    const named = nodes.map((n) => n.extraNodeData?.name ?? null)
    const expected = [null, 'spawn', 'fly', 'flyspeed', 'speed']
    if (protocol >= 766) expected.push('transfer', 'hostname', 'port')
    assert.deepEqual(named, expected, what)
    assert.deepEqual(nodes[0].children, protocol >= 766 ? [1, 2, 3, 5] : [1, 2, 3], what)
    assert.equal(trees[0].data.rootIndex, 0, what)
  } else {
    assert.equal(trees.length, 0, what)
  }

  // Nothing of the join follows the boss bar before 1.13.
  if (protocol >= 107 && protocol < 393) {
    const rest = joinPackets.slice(names.indexOf('boss_bar') + 1).filter((p) => p.name !== 'keep_alive')
    assert.deepEqual(rest.map((p) => p.name), [], `${what}: after the boss bar`)
  }
}

// The abilities packet that comes next; checks its flags and speed.
async function expectAbilities (player, flags, speed) {
  const { packet, skipped } = await player.named('abilities')
  assert.equal(packet.data.flags, flags, `${player.what()}: ability flags`)
  assert.ok(near(packet.data.flyingSpeed, speed), `${player.what()}: fly speed ${packet.data.flyingSpeed}`)
  return skipped
}

function noneOf (skipped, names, what) {
  const found = skipped.filter((p) => names.includes(p.name)).map((p) => p.name)
  assert.deepEqual(found, [], what)
}

async function playSession (server, version) {
  const player = new Player(server.port, version)
  try {
    const { protocol } = player
    const what = player.what()
    // The last packet of the join that every version of its range receives.
    const last = protocol < 47
      ? (p) => p.name === 'update_time'
      : protocol < 107 ? (p) => p.name === 'title' && p.data.action === 1 : (p) => p.name === 'boss_bar'
    await player.next(last, 'end of the join')
    await new Promise((resolve) => setImmediate(resolve))

    // fly switches flight on with the configured speed the join sent, flyspeed clamps, fly
    // switches it off again.
    player.command('fly')
    const beforeFirstAnswer = player.packets.length
    await expectAbilities(player, 0x04, 0.2)
    checkJoinPackets(player, player.packets.slice(0, beforeFirstAnswer))
    player.command('flyspeed 2')
    await expectAbilities(player, 0x06, 1.0)
    player.command('fly')
    await expectAbilities(player, 0x00, 1.0)

    // spawn teleports.
    player.command('spawn')
    const spawn = (await player.named('position')).packet.data
    assert.deepEqual([spawn.x, spawn.z], [0.5, 0.5], what)
    assert.ok(near(spawn.y, 64) || near(spawn.y, 64 + 1.62), `${what}: spawn y ${spawn.y}`)

    // transfer: the packet from 1.20.5, only a warning line before.
    player.command('transfer example.org 25566')
    player.command('flyspeed 0.25')
    const transferSkipped = await expectAbilities(player, 0x00, 0.25)
    const transfers = transferSkipped.filter((p) => p.name === 'transfer')
    if (protocol >= 766) {
      assert.equal(transfers.length, 1, `${what}: transfer`)
      assert.equal(transfers[0].data.host, 'example.org', what)
      assert.equal(transfers[0].data.port, 25566, what)
    } else {
      assert.equal(transfers.length, 0, what)
    }

    // A small step across the boundary goes back to the spawn with the message.
    player.move(1.0)
    player.move(-0.5)
    const back = await player.named('position')
    assert.ok(near(back.packet.data.y, 64) || near(back.packet.data.y, 64 + 1.62), what)
    const message = chatMessages([(await player.next((p) => p.name === 'system_chat' || p.name === 'chat', 'message')).packet], protocol)
    assert.equal(message.length, 1, what)
    assert.ok(text(message[0].data.message ?? message[0].data.content).includes('Fell off'), what)
    // A large step does not; neither do a NaN height nor a very long command, and none of them
    // ends the connection.
    player.move(5.0)
    player.move(-0.6)
    player.move(NaN)
    player.move(-1)
    player.command('flyspeed ' + '1'.repeat(protocol >= 759 ? 200 : 90) + ' ' + 'x'.repeat(protocol >= 759 ? 30000 : 0))
    // Neither does a packet id the version does not have, nor a cut-off packet.
    player.client.writeRaw(Buffer.from([0x7f, 1, 2, 3]))
    player.client.writeRaw(Buffer.from([0x00]))
    player.command('flyspeed 0.3')
    const tail = await expectAbilities(player, 0x00, 1.0)
    noneOf(tail, ['position', 'chat', 'system_chat'], `${what}: large step or NaN`)
    await expectAbilities(player, 0x00, 0.3)
    return { protocol }
  } finally {
    player.close()
  }
}

describe('messages, commands and the lower boundary', () => {
  let server
  before(async () => { server = await startServer(SERVER_LINES, DIR_PREFIX) })
  after(async () => { if (server) await stopServer(server) })

  test('every client version', async () => {
    const failures = []
    await forEachLimited(mc.supportedVersions, 8, async (version) => {
      try {
        await playSession(server, version)
      } catch (e) {
        failures.push(e.message)
      }
    })
    assert.deepEqual(failures, [])
    // The transfer before 1.20.5 leaves only its warning line.
    for (const version of mc.supportedVersions.filter((v) => protocolOf(v) < 766)) {
      const release = mcData(version).version.minecraftVersion
      assert.ok(server.output.includes(`${playerName('m', version)} tried to transfer servers on unsupported version`),
        `no warning for ${version} (${release})`)
    }
    for (const version of mc.supportedVersions.filter((v) => protocolOf(v) >= 766)) {
      assert.ok(server.output.includes(`Transferring ${playerName('m', version)} to example.org:25566`), version)
    }
  })
})
