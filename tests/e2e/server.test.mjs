// End-to-end tests: the built vellorin program against the minecraft-protocol client.
// VELLORIN_BIN names the program (ctest sets it); every server listens on 127.0.0.1.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import net from 'node:net'
import { createRequire } from 'node:module'
import { BIN, freePort, launch, stopServer, packet, handshake, splitPacket, forEachLimited, exchange } from './harness.mjs'

const require = createRequire(import.meta.url)
const mc = require('minecraft-protocol')
const mcData = require('minecraft-data')

// A 1x1 PNG.
const ICON = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64')
const MOTD_TEXT = 'Vellorin end to end'

function makeConfigDir () {
  const dir = mkdtempSync(join(tmpdir(), 'vellorin-e2e-'))
  writeFileSync(join(dir, 'icon.png'), ICON)
  writeFileSync(join(dir, 'server.toml'), [
    'bind = "127.0.0.1:25565"',
    '',
    '[server_list]',
    `message_of_the_day = "<green>${MOTD_TEXT}</green>"`,
    'max_players = 42',
    'show_online_player_count = true',
    `server_icon = ${JSON.stringify(join(dir, 'icon.png'))}`,
    ''
  ].join('\n'))
  return dir
}

// Starts a server on `port` (given on the command line, over the file's bind address) with the
// configuration in `dir`; resolves once it listens (or once it has exited, for failures).
function startInDir (dir, port, options) {
  return launch(['-c', join(dir, 'server.toml'), '-p', String(port), '--skip-banner'], dir, options)
}

// Reads the status JSON out of a raw reply (frame length, id 0, string length, text).
function statusJson (data) {
  const split = splitPacket(data)
  assert.ok(split, 'no complete status response')
  assert.equal(split.packet.id, 0x00)
  return JSON.parse(split.packet.string())
}

describe('server list', () => {
  let dir, port, server
  before(async () => {
    dir = makeConfigDir()
    port = await freePort()
    server = await startInDir(dir, port)
  })
  after(async () => {
    await stopServer(server)
    rmSync(dir, { recursive: true, force: true })
  })

  test('every client version supported by the client library sees the server', async () => {
    const expectedIcon = 'data:image/png;base64,' + ICON.toString('base64')
    await forEachLimited(mc.supportedVersions, 8, async (version) => {
      const data = mcData(version)
      const reply = await mc.ping({ host: '127.0.0.1', port, version, closeTimeout: 30000 })
      const what = `client ${version}`
      assert.equal(reply.version.protocol, data.version.version, what)
      assert.ok(reply.version.name.startsWith(data.version.majorVersion), `${what}: ${reply.version.name}`)
      assert.equal(reply.players.max, 42, what)
      assert.equal(reply.players.online, 0, what)
      assert.equal(reply.players.sample, undefined, what)
      assert.ok(JSON.stringify(reply.description).includes(MOTD_TEXT), what)
      assert.equal(reply.favicon, expectedIcon, what)
      assert.equal(reply.enforces_secure_chat, false, what)
      assert.equal(typeof reply.latency, 'number', `${what}: no pong`)
    })
  })

  test('an unlisted protocol number gets protocol -1 and the range name', async () => {
    const { bytes } = await exchange(port, [handshake(999, port, 1), packet(0x00)], 10000, (got) => splitPacket(got) !== null)
    const reply = statusJson(bytes)
    assert.equal(reply.version.protocol, -1)
    assert.equal(reply.version.name, 'Vellorin 1.7.2-26.4-rc-2')
  })

  test('a legacy ping or garbage first packet closes that connection only', async () => {
    const legacy = Buffer.from([0xfe, 0x01, 0xfa, 0x00, 0x0b, 0x00, 0x4d, 0x00, 0x43, 0x00, 0x7c])
    const garbage = Buffer.from([0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00])
    // Another client is in the middle of its exchange meanwhile.
    const waiting = net.connect(port, '127.0.0.1')
    await new Promise((resolve) => waiting.on('connect', resolve))
    for (const bytes of [legacy, garbage]) {
      const started = Date.now()
      const { closed, bytes: data } = await exchange(port, [bytes], 5000)
      assert.ok(closed, 'the server closes the connection')
      assert.equal(data.length, 0)
      assert.ok(Date.now() - started < 5000)
    }
    const replies = await new Promise((resolve, reject) => {
      const chunks = []
      waiting.on('data', (d) => { chunks.push(d); resolve(Buffer.concat(chunks)) })
      waiting.on('error', reject)
      waiting.write(Buffer.concat([handshake(767, port, 1), packet(0x00)]))
    })
    waiting.destroy()
    assert.equal(statusJson(replies).version.protocol, 767)
    const reply = await mc.ping({ host: '127.0.0.1', port, version: '1.21.4' })
    assert.equal(reply.version.protocol, 769)
  })
})

describe('shutdown', () => {
  test('SIGTERM ends the process cleanly with the shutdown line', async () => {
    const dir = makeConfigDir()
    try {
      const port = await freePort()
      const server = await startInDir(dir, port)
      server.child.kill('SIGTERM')
      const exit = await server.exited
      assert.deepEqual(exit, { code: 0, signal: null }, server.output)
      assert.match(server.output, /INFO Shutdown signal received, shutting down gracefully\.\n/)
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })

  test('a second server on the same port exits with status 1', async () => {
    const dir = makeConfigDir()
    try {
      const port = await freePort()
      const first = await startInDir(dir, port)
      const second = await startInDir(dir, port, { waitForListening: false })
      const exit = await second.exited
      assert.deepEqual(exit, { code: 1, signal: null }, second.output)
      assert.match(second.output, new RegExp(`ERROR Failed to bind to 127\\.0\\.0\\.1:${port}: `))
      const reply = await mc.ping({ host: '127.0.0.1', port, version: '1.8.8' })
      assert.equal(reply.version.protocol, 47)
      await stopServer(first)
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })
})

// Runs the program to its end and collects its output.
function runToEnd (args, cwd) {
  return new Promise((resolve) => {
    const child = spawn(BIN, args, { cwd, env: { ...process.env, NO_COLOR: '1' }, stdio: ['ignore', 'pipe', 'pipe'] })
    let stdout = ''
    let stderr = ''
    child.stdout.on('data', (d) => { stdout += d })
    child.stderr.on('data', (d) => { stderr += d })
    child.on('exit', (code, signal) => resolve({ code, signal, stdout, stderr }))
  })
}

describe('command line and start-up failures', () => {
  test('version, help and errors are printed and nothing starts', async () => {
    const version = await runToEnd(['--version'])
    assert.deepEqual([version.code, version.stdout, version.stderr], [0, 'vellorin 1.16.0-alpha.2+mc26.4-rc-2\n', ''])
    const help = await runToEnd(['-h'])
    assert.equal(help.code, 0)
    for (const piece of ['--config', '--log-path', '--port', '--skip-banner', '--verbose', 'Print version']) {
      assert.ok(help.stdout.includes(piece), piece)
    }
    for (const args of [['--nope'], ['-p', '70000'], ['--skip-banner', 'x'], ['-c']]) {
      const error = await runToEnd(args)
      assert.equal(error.code, 0, args.join(' '))
      assert.equal(error.stdout, '', args.join(' '))
      assert.notEqual(error.stderr, '', args.join(' '))
    }
  })

  test('a configuration failure is logged to the console and the day file, and nothing listens', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'vellorin-e2e-'))
    try {
      writeFileSync(join(dir, 'broken.toml'), 'bind = [\n')
      const run = await runToEnd(['-c', 'broken.toml', '-l', 'logs/nested'], dir)
      assert.equal(run.code, 0)
      assert.match(run.stdout, /ERROR Failed to load configuration: /)
      const day = new Date().toISOString().slice(0, 10)
      const { readFileSync } = await import('node:fs')
      const file = readFileSync(join(dir, 'logs', 'nested', `vellorin.log.${day}`), 'utf8')
      assert.match(file, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ERROR Failed to load configuration: /)
      assert.ok(!file.includes('\x1b['))
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })
})
