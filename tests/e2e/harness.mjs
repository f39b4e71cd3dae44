// Shared pieces of the end-to-end tests: starting and stopping the built program, free ports and
// the few protocol bytes the tests write and read themselves.
// VELLORIN_BIN names the program (ctest sets it); every server listens on 127.0.0.1.
import { spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import net from 'node:net'

const require = createRequire(import.meta.url)
const mcData = require('minecraft-data')

export const BIN = process.env.VELLORIN_BIN
if (!BIN) throw new Error('VELLORIN_BIN must name the vellorin program')

export function freePort () {
  return new Promise((resolve, reject) => {
    const probe = net.createServer()
    probe.once('error', reject)
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address()
      probe.close(() => resolve(port))
    })
  })
}

// Runs the program with `args` in `cwd`, `env` added to this process's environment, and resolves
// once it listens (or at once, for failures). The server's `exited` resolves with { code, signal };
// `output` collects stdout and stderr.
export function launch (args, cwd, { waitForListening = true, env = {} } = {}) {
  const child = spawn(BIN, args, {
    cwd,
    env: { ...process.env, NO_COLOR: '1', VELLORIN_LOG: '', ...env },
    stdio: ['ignore', 'pipe', 'pipe']
  })
  const server = { child, output: '', exit: null }
  server.exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => { server.exit = { code, signal }; resolve(server.exit) })
  })
  child.stdout.on('data', (d) => { server.output += d })
  child.stderr.on('data', (d) => { server.output += d })
  if (!waitForListening) return Promise.resolve(server)
  return new Promise((resolve, reject) => {
    // Only for a server that never listens: a sanitizer build on a loaded machine takes seconds.
    const timer = setTimeout(() => reject(new Error(`server did not listen:\n${server.output}`)), 60000)
    child.stdout.on('data', () => {
      if (server.output.includes('Listening on: ')) { clearTimeout(timer); resolve(server) }
    })
    server.exited.then(() => { clearTimeout(timer); reject(new Error(`server exited:\n${server.output}`)) })
  })
}

// Starts a server on a free port in a fresh directory whose server.toml holds the bind address
// and the given extra lines, beside `files` (name to content), with `args` added to the command
// and `env` to its environment; resolves once it listens (with `waitForListening` false, at once).
// stopServer removes the directory.
export async function startServer (lines, prefix = 'vellorin-e2e-', args = [], { files = {}, env = {}, waitForListening = true } = {}) {
  const dir = mkdtempSync(join(tmpdir(), prefix))
  const port = await freePort()
  for (const [name, content] of Object.entries(files)) writeFileSync(join(dir, name), content)
  writeFileSync(join(dir, 'server.toml'), [`bind = "127.0.0.1:${port}"`, ...lines, ''].join('\n'))
  const server = await launch(['-c', join(dir, 'server.toml'), '--skip-banner', ...args], dir, { waitForListening, env })
  server.dir = dir
  server.port = port
  return server
}

// Starts a server as startServer does, for a start-up that fails: resolves once it has exited,
// its directory removed.
export async function startFailing (lines, prefix, args = [], options = {}) {
  const server = await startServer(lines, prefix, args, { ...options, waitForListening: false })
  await server.exited
  rmSync(server.dir, { recursive: true, force: true })
  return server
}

// Ends the server with SIGTERM, waits for its exit and removes its directory if it made one.
export async function stopServer (server) {
  server.child.kill('SIGTERM')
  await server.exited
  if (server.dir) rmSync(server.dir, { recursive: true, force: true })
}

// The protocol number of a minecraft-protocol version name.
export function protocolOf (version) { return mcData(version).version.version }

// A player name that tells the test (`prefix`) and the client version apart.
export function playerName (prefix, version) { return prefix + version.replace(/\./g, '_') }

// The offline identity: name-based (version 3) UUID of "OfflinePlayer:" + name, 32 digits.
export function offlineUuid (name) {
  const h = createHash('md5').update('OfflinePlayer:' + name, 'utf8').digest()
  h[6] = (h[6] & 0x0f) | 0x30
  h[8] = (h[8] & 0x3f) | 0x80
  return h.toString('hex')
}

// The player's own tab-list entry of a player info packet, in either form the client library
// gives: its UUID (32 digits), name and properties.
export function entryOf (packet) {
  const entry = packet.data[0]
  const profile = entry.player ?? entry
  return { uuid: entry.uuid.replace(/-/g, ''), name: profile.name, properties: profile.properties }
}

// Runs fn over items with at most `limit` calls in flight; a loaded CI machine times out when
// every client version connects at once.
export async function forEachLimited (items, limit, fn) {
  let next = 0
  const worker = async () => {
    while (next < items.length) {
      const item = items[next++]
      await fn(item)
    }
  }
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker))
}

export function varInt (value) {
  const out = []
  let v = value >>> 0
  do {
    let b = v & 0x7f
    v >>>= 7
    if (v) b |= 0x80
    out.push(b)
  } while (v)
  return Buffer.from(out)
}

export function string (text) {
  const bytes = Buffer.from(text, 'utf8')
  return Buffer.concat([varInt(bytes.length), bytes])
}

// An uncompressed packet: length, id, fields.
export function packet (id, ...fields) {
  const body = Buffer.concat([varInt(id), ...fields])
  return Buffer.concat([varInt(body.length), body])
}

// The handshake towards 127.0.0.1:`port`; `intent` 1 is status, 2 is login.
export function handshake (protocol, port, intent) {
  const portBytes = Buffer.alloc(2)
  portBytes.writeUInt16BE(port)
  return packet(0x00, varInt(protocol), string('127.0.0.1'), portBytes, varInt(intent))
}

// Splits the first uncompressed packet off `buffer`: { packet: a Reader on it, rest }, or null
// while the packet is incomplete.
export function splitPacket (buffer) {
  let length = 0
  let offset = 0
  for (let shift = 0; ; shift += 7) {
    if (offset >= buffer.length) return null
    const b = buffer[offset++]
    length |= (b & 0x7f) << shift
    if (!(b & 0x80)) break
  }
  if (buffer.length < offset + length) return null
  return { packet: new Reader(buffer.subarray(offset, offset + length)), rest: buffer.subarray(offset + length) }
}

// Reads the fields of one packet body, starting with its id.
export class Reader {
  constructor (body) { this.body = body; this.offset = 0; this.id = this.varInt() }
  varInt () {
    let value = 0
    for (let shift = 0; shift < 35; shift += 7) {
      const b = this.body[this.offset++]
      value |= (b & 0x7f) << shift
      if (!(b & 0x80)) return value | 0
    }
    throw new Error('bad VarInt')
  }

  string () {
    const length = this.varInt()
    const text = this.body.subarray(this.offset, this.offset + length).toString('utf8')
    this.offset += length
    return text
  }

  i32 () { const v = this.body.readInt32BE(this.offset); this.offset += 4; return v }
  i64 () { const v = this.body.readBigInt64BE(this.offset); this.offset += 8; return v }
  // A VarInt count followed by that many signed 64-bit words (a bit set, a long array).
  longs () { const n = this.varInt(); const out = []; for (let i = 0; i < n; i++) out.push(this.i64()); return out }
  // A bit set as a list of 64-bit words: a VarInt word count and the words, or from 26.3 (777)
  // a VarInt byte count and the bytes, lowest bits first.
  bitSet (protocol) {
    if (protocol < 777) return this.longs()
    const bytes = this.byteArray()
    const words = []
    bytes.forEach((b, j) => {
      if (j % 8 === 0) words.push(0n)
      words[words.length - 1] |= BigInt(b) << BigInt(8 * (j % 8))
    })
    return words
  }

  // A VarInt length followed by that many bytes.
  byteArray () { return this.bytes(this.varInt()) }
  bytes (n) {
    if (this.offset + n > this.body.length) throw new Error(`packet 0x${this.id.toString(16)} ends at ${this.body.length}, wanted ${this.offset + n}`)
    const b = this.body.subarray(this.offset, this.offset + n)
    this.offset += n
    return b
  }

  rest () { return this.bytes(this.body.length - this.offset) }
}

// Sends `frames` at once to 127.0.0.1:`port` and resolves with what the server sent until it
// closed the connection, until what came satisfies `enough`, or until `ms` passed:
// { bytes, closed }.
export async function exchange (port, frames, ms = 5000, enough = () => false) {
  const socket = net.connect(port, '127.0.0.1')
  let received = Buffer.alloc(0)
  let satisfied
  const answered = new Promise((resolve) => { satisfied = resolve })
  socket.on('data', (d) => {
    received = Buffer.concat([received, d])
    if (enough(received)) satisfied(false)
  })
  socket.on('error', () => {})
  const closed = new Promise((resolve) => socket.on('close', () => resolve(true)))
  await new Promise((resolve) => socket.on('connect', resolve))
  socket.write(Buffer.concat(frames))
  let timer
  const outcome = await Promise.race([closed, answered, new Promise((resolve) => { timer = setTimeout(() => resolve(false), ms) })])
  clearTimeout(timer)
  socket.destroy()
  return { bytes: received, closed: outcome }
}

// The ids of the uncompressed packets in `bytes`.
export function packetIds (bytes) {
  const ids = []
  for (let split = splitPacket(bytes); split; split = splitPacket(split.rest)) ids.push(split.packet.id)
  return ids
}

// A raw client on 127.0.0.1:`port`: sends frames and takes the server's uncompressed packets one
// at a time.
export async function rawClient (port) {
  const socket = net.connect(port, '127.0.0.1')
  await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject) })
  let buffer = Buffer.alloc(0)
  let wake = () => {}
  socket.on('data', (d) => { buffer = Buffer.concat([buffer, d]); wake() })
  socket.on('close', () => wake())
  socket.on('error', () => {})
  const client = {
    send: (...frames) => socket.write(Buffer.concat(frames)),
    close: () => socket.destroy(),
    // The next packet's Reader, or null when none comes within `ms`.
    async next (ms = 15000) {
      const deadline = Date.now() + ms
      for (;;) {
        const split = splitPacket(buffer)
        if (split) { buffer = split.rest; return split.packet }
        if (socket.destroyed || Date.now() >= deadline) return null
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, deadline - Date.now())
          wake = () => { clearTimeout(timer); resolve() }
        })
      }
    },
    // Reads packets up to the first with `id`: { packet, seen } with the ids read on the way
    // (that one included); packet is null when the stream stops first.
    async until (id, ms = 15000) {
      const seen = []
      for (;;) {
        const packet = await client.next(ms)
        if (!packet) return { packet, seen }
        seen.push(packet.id)
        if (packet.id === id) return { packet, seen }
      }
    }
  }
  return client
}

// Takes a raw client (from 1.20.5 on) through the login and the configuration phase into play,
// answering the known packs with none. `ids` names the version's packet ids: loginSuccess,
// loginAcknowledged, knownPacks, knownPacksAnswer, finish, finishAcknowledged.
export async function rawJoin (client, { protocol, port, name, ids }) {
  const step = async (id, what) => {
    const { packet, seen } = await client.until(id)
    if (!packet) throw new Error(`${protocol}: no ${what} (0x${id.toString(16)}) after ${seen.map((i) => '0x' + i.toString(16))}`)
    return packet
  }
  client.send(handshake(protocol, port, 2), packet(0x00, string(name), Buffer.alloc(16)))
  await step(ids.loginSuccess, 'login success')
  client.send(packet(ids.loginAcknowledged))
  await step(ids.knownPacks, 'known packs')
  client.send(packet(ids.knownPacksAnswer, varInt(0)))
  await step(ids.finish, 'finish configuration')
  client.send(packet(ids.finishAcknowledged))
}
