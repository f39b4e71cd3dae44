// End-to-end tests of the skin fetch: with fetch_player_skins on, the joining player's tab-list
// entry carries the textures property that a local HTTPS session service (its own certificate
// authority, made with the openssl command) answers; a service that is down, slow, or answers
// garbage leaves the entry without property, within the fetch's 5 s bound, while another client
// keeps its keep-alives on time.
// VELLORIN_BIN names the program (ctest sets it); every server listens on 127.0.0.1.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import http2 from 'node:http2'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startServer, stopServer, freePort, offlineUuid, entryOf } from './harness.mjs'

const require = createRequire(import.meta.url)
const mc = require('minecraft-protocol')

const DIR_PREFIX = 'vellorin-e2e-profile-'
const TEXTURES = Buffer.from(JSON.stringify({ textures: { SKIN: { url: 'http://textures.invalid/skin' } } })).toString('base64')
const SIGNATURE = 'c2lnbmF0dXJl'

// A certificate authority and a certificate for 127.0.0.1 signed by it.
function makeCertificates () {
  const dir = mkdtempSync(join(tmpdir(), DIR_PREFIX + 'tls-'))
  const key = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes']
  const run = (args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' })
  run(['req', '-x509', ...key, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Test CA'])
  run(['req', ...key, '-keyout', 'service.key', '-out', 'service.csr', '-subj', '/CN=127.0.0.1'])
  writeFileSync(join(dir, 'service.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n')
  run(['x509', '-req', '-in', 'service.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
    '-extfile', 'service.ext', '-out', 'service.pem'])
  return { dir, ca: join(dir, 'ca.pem'), key: readFileSync(join(dir, 'service.key')), cert: readFileSync(join(dir, 'service.pem')) }
}

// The session service: answers each player by the mode given for its UUID. Slow answers are
// held until the service closes. Serves HTTP/2 and HTTP/1.1.
async function startSessionService (tls) {
  const modes = new Map()
  const requests = []
  const held = []
  const sessions = new Set()
  const server = http2.createSecureServer({ key: tls.key, cert: tls.cert, allowHTTP1: true }, (req, res) => {
    const match = /^\/session\/minecraft\/profile\/([0-9a-f]{32})\?unsigned=false$/.exec(req.url)
    requests.push({ url: req.url, httpVersion: req.httpVersion })
    const mode = match ? modes.get(match[1]) : undefined
    const json = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json' })
      res.end(typeof body === 'string' ? body : JSON.stringify(body))
    }
    switch (mode) {
      case 'skin':
        return json(200, {
          id: match[1],
          name: 'SomeoneElse',
          properties: [{ name: 'cape', value: 'x' }, { name: 'textures', value: TEXTURES, signature: SIGNATURE }]
        })
      case 'garbage': return json(200, '\u0000\u0001 this is { not json')
      case 'oversized': return json(200, { properties: [{ name: 'textures', value: 'v'.repeat(100 * 1024) }] })
      case 'slow': held.push(res); return
      default: return json(404, { path: req.url, errorMessage: 'Not Found' })
    }
  })
  server.on('session', (s) => { sessions.add(s); s.on('close', () => sessions.delete(s)) })
  server.on('connection', (socket) => { sessions.add(socket); socket.on('close', () => sessions.delete(socket)) })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    url: `https://127.0.0.1:${server.address().port}`,
    modes,
    requests,
    close: () => new Promise((resolve) => {
      for (const res of held) res.destroy?.()
      for (const s of sessions) s.destroy()
      server.close(() => resolve())
    })
  }
}

// Starts a server with skin fetching on, pointed at `url` with the test authority, and a
// 1-second keep-alive.
async function startSkinServer (url, ca) {
  process.env.VELLORIN_SESSION_SERVICE_URL = url
  process.env.VELLORIN_SESSION_SERVICE_CA_FILE = ca
  try {
    return await startServer(['fetch_player_skins = true', '[connection]', 'keep_alive_interval_seconds = 1',
      'allow_unsupported_versions = false'], DIR_PREFIX)
  } finally {
    delete process.env.VELLORIN_SESSION_SERVICE_URL
    delete process.env.VELLORIN_SESSION_SERVICE_CA_FILE
  }
}

// Logs in as `name` with `version` and resolves with the player's own tab-list entry, the
// milliseconds from the start of the connection to it, and whether the join packet came first.
// `client` stays open (the caller ends it).
function joinAndReadEntry (port, name, version) {
  return new Promise((resolve, reject) => {
    const client = mc.createClient({ host: '127.0.0.1', port, username: name, version, auth: 'offline' })
    const started = process.hrtime.bigint()
    let joined = false
    client.on('login', () => { joined = true })
    const timer = setTimeout(() => { client.end(); reject(new Error(`${name} ${version}: no player info`)) }, 30000)
    client.on('player_info', (packet) => {
      clearTimeout(timer)
      const ms = Number(process.hrtime.bigint() - started) / 1e6
      resolve({ client, entry: entryOf(packet), ms, joined })
    })
    client.on('error', (e) => { clearTimeout(timer); reject(new Error(`${name} ${version}: ${e.message}`)) })
    client.on('end', (reason) => { clearTimeout(timer); reject(new Error(`${name} ${version}: ended (${reason})`)) })
  })
}

// A joined client that records when each keep-alive arrives (the client answers them itself).
async function keepAliveWatcher (port) {
  const { client } = await joinAndReadEntry(port, 'watcher', '1.20.4')
  const arrivals = []
  client.on('keep_alive', () => arrivals.push(Number(process.hrtime.bigint() / 1000000n)))
  return { client, arrivals }
}

describe('skin fetch from a local session service', () => {
  let tls, service, server
  before(async () => {
    tls = makeCertificates()
    service = await startSessionService(tls)
    server = await startSkinServer(service.url, tls.ca)
  })
  after(async () => {
    if (server) await stopServer(server)
    if (service) await service.close()
    if (tls) rmSync(tls.dir, { recursive: true, force: true })
  })

  test('the entry carries the fetched textures property, fetched over HTTP/2', async () => {
    for (const version of ['1.8.9', '1.16.5', '1.19.2', '1.20.4', '1.21.4']) {
      const name = 'skin' + version.replace(/\./g, '')
      service.modes.set(offlineUuid(name), 'skin')
      const { client, entry, joined } = await joinAndReadEntry(server.port, name, version)
      client.end()
      assert.ok(joined, version)
      assert.equal(entry.name, name, version)
      assert.equal(entry.uuid, offlineUuid(name), version)
      assert.deepEqual(entry.properties, [{ name: 'textures', value: TEXTURES, signature: SIGNATURE }], version)
    }
    assert.ok(service.requests.some((r) => r.httpVersion === '2.0'), JSON.stringify(service.requests))
  })

  test('a garbage, oversized or missing answer gives an entry without property', async () => {
    for (const mode of ['garbage', 'oversized', 'unknown']) {
      const name = 'nos' + mode
      if (mode !== 'unknown') service.modes.set(offlineUuid(name), mode)
      const { client, entry, ms, joined } = await joinAndReadEntry(server.port, name, '1.21.4')
      client.end()
      assert.ok(joined, mode)
      assert.deepEqual(entry.properties, [], mode)
      assert.ok(ms < 4000, `${mode}: ${ms} ms`)
    }
    assert.ok(!server.child.exitCode && !server.child.signalCode, 'the server is still running')
  })

  test('a slow service is given up after 5 s while another client keeps its keep-alives', async () => {
    const watcher = await keepAliveWatcher(server.port)
    try {
      service.modes.set(offlineUuid('slowpoke'), 'slow')
      const from = Number(process.hrtime.bigint() / 1000000n)
      const { client, entry, ms, joined } = await joinAndReadEntry(server.port, 'slowpoke', '1.20.4')
      const to = Number(process.hrtime.bigint() / 1000000n)
      client.end()
      assert.ok(joined)
      assert.deepEqual(entry.properties, [])
      assert.ok(ms >= 4500 && ms < 9000, `the slow fetch ended after ${ms} ms`)
      const during = watcher.arrivals.filter((t) => t >= from && t <= to)
      const gaps = during.slice(1).map((t, i) => t - during[i])
      assert.ok(during.length >= 3, `keep-alives during the fetch: ${during.length}`)
      // A fetch that held the server would hold the keep-alives for its 5 s; a loaded machine
      // delays one by a fraction of a second.
      assert.ok(Math.max(...gaps) < 3000, `keep-alive gaps: ${gaps.join(', ')}`)
      assert.equal(watcher.client.state, 'play')
    } finally {
      watcher.client.end()
    }
  })
})

describe('skin fetch with the session service down', () => {
  let tls, server
  before(async () => {
    tls = makeCertificates()
    server = await startSkinServer(`https://127.0.0.1:${await freePort()}`, tls.ca)
  })
  after(async () => {
    if (server) await stopServer(server)
    if (tls) rmSync(tls.dir, { recursive: true, force: true })
  })

  test('the player joins without property', async () => {
    const { client, entry, ms, joined } = await joinAndReadEntry(server.port, 'nobodyhome', '1.21.4')
    client.end()
    assert.ok(joined)
    assert.deepEqual(entry.properties, [])
    assert.ok(ms < 4000, `${ms} ms`)
  })
})
