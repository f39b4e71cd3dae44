// End-to-end tests of Velocity modern forwarding: a scripted proxy, speaking the protocol over a
// raw socket, answers the server's player-info request with data signed by the shared secret.
// VELLORIN_BIN names the program (ctest sets it); every server listens on 127.0.0.1.
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createHmac, randomUUID } from 'node:crypto'
import net from 'node:net'
import { startServer, stopServer, varInt, string, packet as frame, handshake, splitPacket } from './harness.mjs'

const SECRET = 'e2e-velocity-secret'
const PROXY_TEXT = 'You must connect through a proxy.'
const PROTOCOL_1_21_11 = 774
const PROTOCOL_1_12_2 = 340

function uuidBytes (uuid) { return Buffer.from(uuid.replace(/-/g, ''), 'hex') }

// Reads VarInt-framed, uncompressed packets off a socket.
class Connection {
  constructor (port) {
    this.socket = net.connect(port, '127.0.0.1')
    this.buffer = Buffer.alloc(0)
    this.closed = false
    this.waiters = []
    this.socket.on('data', (d) => { this.buffer = Buffer.concat([this.buffer, d]); this.wake() })
    this.socket.on('close', () => { this.closed = true; this.wake() })
    this.socket.on('error', () => {})
  }

  wake () { for (const w of this.waiters.splice(0)) w() }

  send (...frames) { this.socket.write(Buffer.concat(frames)) }

  takeFrame () {
    const split = splitPacket(this.buffer)
    if (!split) return null
    this.buffer = split.rest
    return split.packet
  }

  // The next packet, or null when the server closes first or nothing comes within `ms`.
  async next (ms = 5000) {
    const deadline = Date.now() + ms
    for (;;) {
      const f = this.takeFrame()
      if (f) return f
      if (this.closed || Date.now() >= deadline) return null
      await new Promise((resolve) => {
        this.waiters.push(resolve)
        setTimeout(resolve, Math.max(1, deadline - Date.now()))
      })
    }
  }

  close () { this.socket.destroy() }
}

// The proxy's side of a login up to the plugin request: handshake and login start.
async function startLogin (port, protocol, name = 'proxied') {
  const connection = new Connection(port)
  await new Promise((resolve) => connection.socket.on('connect', resolve))
  const hello = protocol >= 764 ? frame(0x00, string(name), uuidBytes(randomUUID())) : frame(0x00, string(name))
  connection.send(handshake(protocol, port, 2), hello)
  return connection
}

// The forwarded player after the signature: version, address, UUID, name, properties.
function forwardedData (name, uuid, { version = 1, properties = [] } = {}) {
  const props = properties.map((p) => Buffer.concat([string(p.name), string(p.value), Buffer.from([0])]))
  return Buffer.concat([varInt(version), string('203.0.113.7'), uuidBytes(uuid), string(name),
    varInt(properties.length), ...props])
}

function sign (data, secret = SECRET) {
  return Buffer.concat([createHmac('sha256', secret).update(data).digest(), data])
}

function answer (messageId, data) { return frame(0x02, varInt(messageId), Buffer.from([1]), data) }

async function expectPlayerInfoRequest (connection) {
  const request = await connection.next()
  assert.ok(request, 'no plugin request')
  assert.equal(request.id, 0x04)
  const messageId = request.varInt()
  assert.equal(request.string(), 'velocity:player_info')
  assert.equal(request.rest().length, 0)
  return messageId
}

async function expectProxyDisconnect (connection, text = PROXY_TEXT) {
  const packet = await connection.next()
  assert.ok(packet, 'no disconnect')
  assert.equal(packet.id, 0x00, 'login_disconnect')
  assert.deepEqual(JSON.parse(packet.string()), { text })
  assert.equal(await connection.next(2000), null)
  assert.ok(connection.closed, 'the server closes the connection')
}

describe('Velocity modern forwarding', () => {
  let server
  before(async () => {
    server = await startServer(['[forwarding]', 'method = "MODERN"', `secret = "${SECRET}"`], 'vellorin-e2e-velocity-')
  })
  after(async () => {
    await stopServer(server)
    assert.ok(!server.output.includes(SECRET), 'the secret appears in the log')
  })

  test('a correctly signed answer logs in under the forwarded name and UUID, once', async () => {
    const connection = await startLogin(server.port, PROTOCOL_1_21_11, 'typed-name')
    const messageId = await expectPlayerInfoRequest(connection)
    const uuid = randomUUID()
    const data = sign(forwardedData('ForwardedOne', uuid, { properties: [{ name: 'textures', value: 'skin' }] }))

    // An answer to another request is ignored; the outstanding one still counts.
    connection.send(answer(messageId + 1, data))
    assert.equal(await connection.next(300), null)
    assert.ok(!connection.closed)

    connection.send(answer(messageId, data))
    const success = await connection.next()
    assert.ok(success, 'no login success')
    assert.equal(success.id, 0x02, 'login_finished')
    assert.equal(success.bytes(16).toString('hex'), uuid.replace(/-/g, ''))
    assert.equal(success.string(), 'ForwardedOne')
    assert.equal(success.varInt(), 0, 'no properties in the login success')

    // The same answer again is not accepted a second time.
    connection.send(answer(messageId, data))
    assert.equal(await connection.next(300), null)

    // The configuration phase follows the acknowledgement.
    connection.send(frame(0x03))
    const brand = await connection.next()
    assert.equal(brand.id, 0x01, 'custom_payload')
    assert.equal(brand.string(), 'minecraft:brand')
    assert.equal(brand.string(), 'Vellorin')
    connection.close()
    assert.match(server.output, new RegExp(`UUID of player ForwardedOne is ${uuid}`))
  })

  const refused = [
    ['a wrong secret', (uuid) => sign(forwardedData('Nope', uuid), 'not-the-secret')],
    ['an answer shorter than a signature', () => Buffer.alloc(20, 7)],
    ['a signed answer cut inside the name', (uuid) => sign(forwardedData('Nope', uuid).subarray(0, 22))],
    ['forwarding version 2', (uuid) => sign(forwardedData('Nope', uuid, { version: 2 }))],
    ['a changed body', (uuid) => { const d = sign(forwardedData('Nope', uuid)); d[d.length - 2] ^= 1; return d }]
  ]
  for (const [what, build] of refused) {
    test(`${what} is refused`, async () => {
      const connection = await startLogin(server.port, PROTOCOL_1_21_11)
      const messageId = await expectPlayerInfoRequest(connection)
      connection.send(answer(messageId, build(randomUUID())))
      await expectProxyDisconnect(connection)
    })
  }

  test('acknowledging a login that did not succeed closes the connection without a packet', async () => {
    // Straight after the handshake, skipping the login start and so the proxy's answer.
    const direct = new Connection(server.port)
    await new Promise((resolve) => direct.socket.on('connect', resolve))
    direct.send(handshake(PROTOCOL_1_21_11, server.port, 2), frame(0x03))
    assert.equal(await direct.next(), null)
    assert.ok(direct.closed, 'the server closes the connection')

    // After the login start, while the plugin request is still unanswered.
    const waiting = await startLogin(server.port, PROTOCOL_1_21_11)
    await expectPlayerInfoRequest(waiting)
    waiting.send(frame(0x03))
    assert.equal(await waiting.next(), null)
    assert.ok(waiting.closed, 'the server closes the connection')
    assert.match(server.output, /Login acknowledged before the login succeeded/)
  })

  test('a client before 1.13 is told the server needs 1.13', async () => {
    const connection = await startLogin(server.port, PROTOCOL_1_12_2)
    await expectProxyDisconnect(connection, 'This server is only compatible with Minecraft 1.13 and above.')
  })
})
