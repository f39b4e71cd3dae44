// End-to-end tests of the identities forwarded in the handshake's address field: BungeeCord
// legacy forwarding, BungeeGuard tokens and Floodgate payloads. A scripted proxy in front of the
// server rewrites the address of a real client's handshake; refusals are driven over raw sockets.
// VELLORIN_BIN names the program (ctest sets it); every server listens on 127.0.0.1.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createCipheriv, createHash, createHmac, randomBytes, randomUUID } from 'node:crypto'
import { createRequire } from 'node:module'
import net from 'node:net'
import {
  startServer, startFailing, stopServer, varInt, string, packet as frame, splitPacket, forEachLimited, exchange,
  packetIds, entryOf
} from './harness.mjs'

const require = createRequire(import.meta.url)
const mc = require('minecraft-protocol')

const PROXY_TEXT = 'You must connect through a proxy.'
const TEXTURES = { name: 'textures', value: 'e2e-skin-value', signature: 'e2e-skin-signature' }
const PROTOCOL_1_21_4 = 769
const FLOODGATE_KEY = Buffer.from('00112233445566778899aabbccddeeff', 'hex')

// A server in a fresh directory holding server.toml and `files`; `args` are added to the command.
const startWith = (lines, files = {}, args = []) => startServer(lines, 'vellorin-e2e-forwarding-', args, { files })

// Resolves once the server's log holds `text` (the log line may come just after the close).
async function logged (server, text, ms = 5000) {
  const deadline = Date.now() + ms
  while (!server.output.includes(text)) {
    if (Date.now() > deadline) assert.fail(`not logged: ${text}`)
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
}

// A proxy in front of `serverPort` that replaces the address of the client's handshake with
// rewrite(address) and passes every other byte through unchanged.
async function startProxy (serverPort, rewrite) {
  const sockets = new Set()
  const proxy = net.createServer((downstream) => {
    sockets.add(downstream)
    let pending = Buffer.alloc(0)
    let upstream = null
    downstream.on('data', (d) => {
      if (upstream) { upstream.write(d); return }
      pending = Buffer.concat([pending, d])
      const split = splitPacket(pending)
      if (!split) return
      const hs = split.packet
      const protocol = hs.varInt()
      const address = hs.string()
      const port = hs.bytes(2)
      const intent = hs.varInt()
      upstream = net.connect(serverPort, '127.0.0.1')
      sockets.add(upstream)
      upstream.write(frame(0x00, varInt(protocol), string(rewrite(address)), port, varInt(intent)))
      upstream.write(split.rest)
      upstream.on('data', (x) => downstream.write(x))
      upstream.on('close', () => downstream.destroy())
      upstream.on('error', () => downstream.destroy())
    })
    downstream.on('close', () => upstream?.destroy())
    downstream.on('error', () => upstream?.destroy())
  })
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve))
  return {
    port: proxy.address().port,
    close: () => new Promise((resolve) => { for (const s of sockets) s.destroy(); proxy.close(resolve) })
  }
}

// Logs a real client in through `proxyPort` and resolves with the login success and the
// player's own tab-list entry.
function joinThrough (proxyPort, username, version) {
  return new Promise((resolve, reject) => {
    const client = mc.createClient({ host: '127.0.0.1', port: proxyPort, username, version, auth: 'offline' })
    let success = null
    const timer = setTimeout(() => { client.end(); reject(new Error(`${username} ${version}: no player info`)) }, 30000)
    client.on('packet', (data, meta) => { if (meta.name === 'success') success = data })
    client.on('player_info', (packet) => {
      const entry = entryOf(packet)
      if (!success || entry.uuid !== success.uuid.replace(/-/g, '')) return
      clearTimeout(timer)
      client.end()
      resolve({ success, entry })
    })
    client.on('error', (e) => { clearTimeout(timer); reject(new Error(`${username} ${version}: ${e.message}`)) })
    client.on('end', (reason) => { clearTimeout(timer); reject(new Error(`${username} ${version}: ended (${reason})`)) })
  })
}

// A proxy's login handshake towards `port` whose address field is `address`.
function forwardedHandshake (port, address, protocol = PROTOCOL_1_21_4) {
  const portBytes = Buffer.alloc(2)
  portBytes.writeUInt16BE(port)
  return frame(0x00, varInt(protocol), string(address), portBytes, varInt(2))
}

const loginStart = () => frame(0x00, string('typed'), Buffer.from(randomUUID().replace(/-/g, ''), 'hex'))

// A proxy's handshake carrying `address`, then a login start.
function loginRaw (port, address, { protocol = PROTOCOL_1_21_4, ms = 5000 } = {}) {
  return exchange(port, [forwardedHandshake(port, address, protocol), loginStart()], ms)
}

async function expectRefused (server, address, message, options) {
  const { bytes, closed } = await loginRaw(server.port, address, options)
  assert.ok(closed, `not closed: ${message}`)
  assert.equal(bytes.length, 0, `${message}: nothing is sent`)
  await logged(server, message)
}

const hex = (uuid) => uuid.replace(/-/g, '')

// ---- BungeeCord legacy forwarding ------------------------------------------------------------

function legacyAddress (host, uuid, properties) {
  const parts = [host, '203.0.113.9', uuid]
  if (properties !== undefined) parts.push(JSON.stringify(properties))
  return parts.join('\0')
}

describe('BungeeCord legacy forwarding', () => {
  let server, proxy
  let forwardedUuid = ''  // the UUID text the proxy forwards for the next client
  before(async () => {
    server = await startWith(['[forwarding]', 'method = "LEGACY"'])
    proxy = await startProxy(server.port, (host) =>
      legacyAddress(host, forwardedUuid, [{ name: 'other', value: 'x' }, TEXTURES]))
  })
  after(async () => { await proxy.close(); await stopServer(server) })

  test('the client logs in under its own name and the forwarded UUID, with the forwarded skin', async () => {
    const cases = [['legacy189', '1.8.9', false], ['legacy1201', '1.20.1', true], ['legacy1214', '1.21.4', false]]
    for (const [name, version, hyphenated] of cases) {
      const uuid = randomUUID()
      forwardedUuid = hyphenated ? uuid : hex(uuid)
      const { success, entry } = await joinThrough(proxy.port, name, version)
      assert.equal(success.username, name, version)
      assert.equal(hex(success.uuid), hex(uuid), version)
      assert.equal(entry.name, name, version)
      assert.deepEqual(entry.properties, [TEXTURES], version)
      await logged(server, `UUID of player ${name} is ${uuid}`)
    }
  })

  test('too few fields or a bad UUID are refused', async () => {
    for (const address of ['host\u0000203.0.113.9', 'host', legacyAddress('host', 'not-a-uuid'),
      legacyAddress('host', hex(randomUUID()) + 'f')]) {
      const before = server.output.split(PROXY_TEXT).length
      await expectRefused(server, address, PROXY_TEXT)
      assert.ok(server.output.split(PROXY_TEXT).length > before, address)
    }
  })
})

// ---- BungeeGuard -------------------------------------------------------------------------------

const TOKENS = ['e2e-guard-token-one', 'e2e-guard-token-two']
const WRONG_TOKEN = 'e2e-guard-token-wrong'

describe('BungeeGuard', () => {
  let server, empty, proxy
  const uuid = randomUUID()
  before(async () => {
    // Trace logging, so that nothing at any level may show a token.
    server = await startWith(['[forwarding]', 'method = "BUNGEE_GUARD"', `tokens = ${JSON.stringify(TOKENS)}`], {}, ['-vv'])
    empty = await startWith(['[forwarding]', 'method = "BUNGEE_GUARD"', 'tokens = []'], {}, ['-vv'])
    proxy = await startProxy(server.port, (host) =>
      legacyAddress(host, uuid, [{ name: 'bungeeguard-token', value: TOKENS[1] }, TEXTURES]))
  })
  after(async () => {
    await proxy.close()
    await stopServer(server)
    await stopServer(empty)
    for (const s of [server, empty]) {
      for (const token of [...TOKENS, WRONG_TOKEN]) assert.ok(!s.output.includes(token), 'a token appears in the log')
    }
  })

  test('the right token logs in, and the entry carries the skin but not the token', async () => {
    const { success, entry } = await joinThrough(proxy.port, 'guarded', '1.21.4')
    assert.equal(success.username, 'guarded')
    assert.equal(hex(success.uuid), hex(uuid))
    assert.deepEqual(entry.properties, [TEXTURES])
  })

  test('a wrong token, no token property, no properties and no configured tokens are refused', async () => {
    const token = (value) => ({ name: 'bungeeguard-token', value })
    await forEachLimited([
      [server, legacyAddress('host', uuid, [token(WRONG_TOKEN), TEXTURES])],
      [server, legacyAddress('host', uuid, [token(TOKENS[0] + 'x')])],
      [server, legacyAddress('host', uuid, [TEXTURES])],
      [server, legacyAddress('host', uuid, [])],
      [server, legacyAddress('host', uuid)],
      [server, legacyAddress('host', uuid).concat('\u0000not json')],
      [empty, legacyAddress('host', uuid, [token(TOKENS[0])])]
    ], 4, async ([target, address]) => {
      const { bytes, closed } = await loginRaw(target.port, address)
      assert.ok(closed, address)
      assert.equal(bytes.length, 0, address)
    })
    await logged(server, PROXY_TEXT)
    await logged(empty, PROXY_TEXT)
  })
})

// ---- Floodgate ---------------------------------------------------------------------------------

function floodgateFields (name, xuid, { proxyFlag = '0', education, educationId = 'tenant-7' } = {}) {
  const fields = ['1.20.80', name, xuid, '7', 'en_US', '0', '0', '0', 'Linked', proxyFlag, '', '127.0.0.1']
  if (education !== undefined) fields.push(education, educationId, '0')
  return Buffer.from(fields.join('\u0000'), 'utf8')
}

function seal (plain, key = FLOODGATE_KEY, iv = randomBytes(12)) {
  const cipher = createCipheriv('aes-128-gcm', key, iv)
  const sealed = Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()])
  return { iv: iv.toString('base64'), sealed: sealed.toString('base64') }
}

function payload (plain, { key, version = '>' } = {}) {
  const { iv, sealed } = seal(plain, key)
  return `^Floodgate^${version}${iv}!${sealed}`
}

const FLOODGATE_TABLE = (education, legacy) => ['[floodgate]', 'key_file = "floodgate.key"', 'username_prefix = "."',
  `education = ${education}`, `education_uuid_legacy = ${legacy}`]

describe('Floodgate', () => {
  let ordinary, education, educationLegacy, proxies
  const plainFor = new Map()  // proxy port -> the plaintext its next handshake carries
  before(async () => {
    const files = { 'floodgate.key': FLOODGATE_KEY }
    ;[ordinary, education, educationLegacy] = await Promise.all([
      startWith(FLOODGATE_TABLE(false, false), files),
      startWith(FLOODGATE_TABLE(true, false), files),
      startWith(FLOODGATE_TABLE(true, true), files)
    ])
    proxies = await Promise.all([ordinary, education, educationLegacy].map(async (server) => {
      const proxy = await startProxy(server.port, (host) => `${host}\u0000${payload(plainFor.get(proxy.port))}`)
      return proxy
    }))
  })
  after(async () => {
    for (const p of proxies) await p.close()
    for (const s of [ordinary, education, educationLegacy]) {
      await stopServer(s)
      assert.ok(!s.output.includes(FLOODGATE_KEY.toString('hex')) && !s.output.includes(FLOODGATE_KEY.toString('base64')))
    }
  })

  test('an ordinary player gets the prefixed, space-replaced, cut name and the UUID of its xuid', async () => {
    const cases = [
      ['Player One', '42', '.Player_One', '0000000000000000000000000000002a', '1.21.4'],
      ['ABCDEFGHIJKLMNOP', '-1', '.ABCDEFGHIJKLMNO', '0000000000000000ffffffffffffffff', '1.20.1'],
      ['Bedrock', '2535428150000000', '.Bedrock', '0000000000000000000901f55e3bf980', '1.8.9']
    ]
    for (const [bedrockName, xuid, name, uuid, version] of cases) {
      plainFor.set(proxies[0].port, floodgateFields(bedrockName, xuid))
      const { success, entry } = await joinThrough(proxies[0].port, 'typedname', version)
      assert.equal(success.username, name, version)
      assert.equal(hex(success.uuid), uuid, version)
      assert.equal(entry.name, name, version)
    }
  })

  test('an education player gets the UUID of its object id, or the legacy digest form', async () => {
    const oid = 'a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d'
    const plain = floodgateFields('Student Name', oid, { education: '1', educationId: 'tenant-7' })
    plainFor.set(proxies[1].port, plain)
    let { success } = await joinThrough(proxies[1].port, 'typedname', '1.21.4')
    assert.equal(success.username, '+Student_Name')
    assert.equal(hex(success.uuid), '0000000100000001a1b2c3d4e5f6a7b3')

    plainFor.set(proxies[2].port, plain)
    ;({ success } = await joinThrough(proxies[2].port, 'typedname', '1.21.4'))
    const digest = createHash('sha256').update('tenant-7:Student Name').digest().subarray(0, 8).toString('hex')
    assert.equal(success.username, '+Student_Name')
    assert.equal(hex(success.uuid), '0000000100000001' + digest)
  })

  test('every payload failure a client can cause is refused with its message', async () => {
    const ok = floodgateFields('Steve', '1')
    const iv = randomBytes(12).toString('base64')
    const header = '^Floodgate^>'
    const cases = [
      [ordinary, payload(ok, { version: '?' }), 'Unsupported Floodgate data version: 1'],
      [ordinary, `${payload(ok)}\u0000${payload(ok)}`, 'Multiple Floodgate payloads were provided'],
      [ordinary, payload(floodgateFields('Steve', '1', { education: '1' })),
        'Education Floodgate data was received but education support is disabled'],
      [ordinary, header + 'A'.repeat(8193), 'Floodgate payload is too large'],
      [ordinary, header, 'Invalid Floodgate payload'],
      [ordinary, header + iv + seal(ok).sealed, 'Invalid Floodgate payload'],
      [ordinary, `${header}@${iv.slice(1)}!${seal(ok).sealed}`, 'Invalid Floodgate IV encoding'],
      [ordinary, `${header}${iv}!${seal(ok).sealed}=`, 'Invalid Floodgate ciphertext encoding'],
      [ordinary, `${header}AAAAAAAAAAA=!${seal(ok).sealed}`, 'Invalid Floodgate IV length'],
      [ordinary, `${header}${iv}!`, 'Invalid Floodgate ciphertext length'],
      [ordinary, `${header}${iv}!${randomBytes(4097).toString('base64')}`, 'Invalid Floodgate ciphertext length'],
      [ordinary, payload(ok, { key: randomBytes(16) }), 'Floodgate authentication failed'],
      [ordinary, `${header}${iv}!${randomBytes(15).toString('base64')}`, 'Floodgate authentication failed'],
      [ordinary, payload(Buffer.from([0xff, 0xfe, 0x00])), 'Floodgate data is not valid UTF-8'],
      [ordinary, payload(Buffer.from('a\u0000b\u0000c')), 'Invalid Floodgate data field count: 3'],
      [ordinary, payload(floodgateFields('Steve', '1', { proxyFlag: '2' })), 'Invalid Floodgate proxy flag'],
      [ordinary, payload(floodgateFields('Steve', '1', { education: 'x' })), 'Invalid Education Floodgate flag'],
      [ordinary, payload(floodgateFields('Steve', '12a')), 'Floodgate xuid is not a valid 64-bit integer'],
      [education, payload(floodgateFields('Steve', 'not-an-oid', { education: '1' })),
        'EduFloodgate xuid is not a valid Entra OID: invalid length: expected 32, 36, 38 or 45 characters, found 10']
    ]
    await forEachLimited(cases, 4, async ([server, part, message]) => {
      await expectRefused(server, `host\u0000${part}`, message)
    })
  })
})

// ---- Floodgate and Velocity together -----------------------------------------------------------

describe('Floodgate behind Velocity modern forwarding', () => {
  const SECRET = 'e2e-velocity-floodgate-secret'
  let server
  before(async () => {
    server = await startWith(['[forwarding]', 'method = "MODERN"', `secret = "${SECRET}"`, ...FLOODGATE_TABLE(false, false)],
      { 'floodgate.key': FLOODGATE_KEY })
  })
  after(async () => { await stopServer(server) })

  test('the verified Velocity answer gives the one identity of the connection', async () => {
    const socket = net.connect(server.port, '127.0.0.1')
    let buffer = Buffer.alloc(0)
    const waiters = []
    socket.on('data', (d) => { buffer = Buffer.concat([buffer, d]); for (const w of waiters.splice(0)) w() })
    socket.on('error', () => {})
    const next = async () => {
      for (let i = 0; i < 250; i++) {
        const split = splitPacket(buffer)
        if (split) { buffer = split.rest; return split.packet }
        await new Promise((resolve) => { waiters.push(resolve); setTimeout(resolve, 20) })
      }
      assert.fail('no packet')
    }
    await new Promise((resolve) => socket.on('connect', resolve))
    const address = `host\u0000${payload(floodgateFields('Bedrock', '42'))}`
    socket.write(Buffer.concat([forwardedHandshake(server.port, address), loginStart()]))

    const request = await next()
    assert.equal(request.id, 0x04, 'the player-info request')
    const messageId = request.varInt()
    const uuid = randomUUID()
    const data = Buffer.concat([varInt(1), string('203.0.113.7'), Buffer.from(hex(uuid), 'hex'), string('ViaVelocity'),
      varInt(0)])
    const signed = Buffer.concat([createHmac('sha256', SECRET).update(data).digest(), data])
    socket.write(frame(0x02, varInt(messageId), Buffer.from([1]), signed))

    const success = await next()
    assert.equal(success.id, 0x02, 'login_finished')
    assert.equal(success.bytes(16).toString('hex'), hex(uuid))
    assert.equal(success.string(), 'ViaVelocity')
    socket.destroy()
    await logged(server, `UUID of player ViaVelocity is ${uuid}`)
  })

  test('a valid Floodgate payload does not skip the proxy\'s answer: an early acknowledgement closes', async () => {
    // A payload carries no freshness, so a captured one can be replayed; only the login success,
    // after the verified answer, may be acknowledged.
    const address = `host\u0000${payload(floodgateFields('Bedrock', '42'))}`
    const acknowledged = frame(0x03)
    for (const [what, frames, expected] of [
      ['straight after the handshake', [forwardedHandshake(server.port, address), acknowledged], []],
      ['after the login start, before the answer',
        [forwardedHandshake(server.port, address), loginStart(), acknowledged], [0x04]]
    ]) {
      const { bytes, closed } = await exchange(server.port, frames)
      assert.ok(closed, `${what}: the server closes the connection`)
      assert.deepEqual(packetIds(bytes), expected, `${what}: no configuration packet`)
    }
    await logged(server, 'Login acknowledged before the login succeeded')
  })
})

// ---- Start-up ----------------------------------------------------------------------------------

describe('Floodgate key at start-up', () => {
  for (const [what, files, text] of [
    ['a missing key file', {}, "Failed to start Vellorin: Floodgate configuration error: Failed to read Floodgate key 'floodgate.key': No such file or directory"],
    ['a key of 32 bytes', { 'floodgate.key': randomBytes(32) },
      'Failed to start Vellorin: Floodgate configuration error: Floodgate key must contain exactly 16 raw AES-128 bytes, got 32 bytes']
  ]) {
    test(`${what} stops the start-up`, async () => {
      const server = await startFailing(FLOODGATE_TABLE(false, false), 'vellorin-e2e-forwarding-', [], { files })
      assert.ok(server.output.includes(text), server.output)
      assert.ok(!server.output.includes('Listening on'))
    })
  }
})
