// Reading the section data of a chunk packet as the client of each version does, for the
// end-to-end tests: minecraft-protocol parses the packet's fields and hands the section data over
// as bytes; this reads them section by section and fails on any byte left over or missing.

class Cursor {
  constructor (buffer) { this.b = buffer; this.o = 0 }
  need (n) { if (this.o + n > this.b.length) throw new Error(`chunk data ends at ${this.b.length}, wanted ${this.o + n}`) }
  u8 () { this.need(1); return this.b[this.o++] }
  i16 () { this.need(2); const v = this.b.readInt16BE(this.o); this.o += 2; return v }
  i32 () { this.need(4); const v = this.b.readInt32BE(this.o); this.o += 4; return v }
  u64 () { this.need(8); const v = this.b.readBigUInt64BE(this.o); this.o += 8; return v }
  bytes (n) { this.need(n); const v = this.b.subarray(this.o, this.o + n); this.o += n; return v }
  varInt () {
    let value = 0
    for (let shift = 0; shift < 35; shift += 7) {
      const b = this.u8()
      value |= (b & 0x7f) << shift
      if (!(b & 0x80)) return value | 0
    }
    throw new Error('VarInt too long')
  }

  words (n) { const w = []; for (let i = 0; i < n; i++) w.push(this.u64()); return w }
}

// The bits of a version's block-state ids in a container without palette.
export function directBits (protocol) { return protocol >= 735 ? 15 : 14 }

// One paletted container of `entries` entries; `minBits` is the smallest width of a palette
// (4 for block states, 1 for biomes), `maxPaletteBits` the largest (8 for block states, 3 for
// biomes). Gives { bits, value } for a single value, { bits, palette, words } otherwise.
function readContainer (c, protocol, entries, minBits, maxPaletteBits, directWidth) {
  const bits = c.u8()
  const counted = protocol < 770
  const wordCount = (width) => {
    if (counted) return c.varInt()
    const perWord = Math.floor(64 / width)
    return Math.ceil(entries / perWord)
  }
  if (bits === 0 && protocol >= 757) {
    const value = c.varInt()
    if (counted) { const n = c.varInt(); if (n !== 0) throw new Error(`single value with ${n} words`) }
    return { bits, value }
  }
  if (bits <= maxPaletteBits) {
    const width = Math.max(bits, minBits)
    const palette = []
    const n = c.varInt()
    for (let i = 0; i < n; i++) palette.push(c.varInt())
    return { bits: width, palette, words: c.words(wordCount(width)) }
  }
  // Without palette the client reads entries as wide as its own block-state ids.
  const width = directWidth
  return { bits: width, words: c.words(wordCount(width)) }
}

// The entry k of a container, packed the way the version reads it (no entry spans two words from
// 1.16 (735) on, one continuous bit stream before).
export function entryAt (container, k, protocol) {
  if (container.value !== undefined) return container.value
  const bits = BigInt(container.bits)
  const mask = (1n << bits) - 1n
  let raw
  if (protocol >= 735) {
    const perWord = Math.floor(64 / container.bits)
    raw = (container.words[Math.floor(k / perWord)] >> (BigInt((k % perWord) * container.bits))) & mask
  } else {
    const bit = k * container.bits
    const w = Math.floor(bit / 64)
    const off = BigInt(bit % 64)
    raw = container.words[w] >> off
    if (bit % 64 + container.bits > 64) raw |= container.words[w + 1] << (64n - off)
    raw &= mask
  }
  return container.palette ? container.palette[Number(raw)] : Number(raw)
}

// Whether every block of a section is air (state 0), without reading each entry when the
// palette or the words already tell.
export function allAir (container, protocol) {
  if (container.value !== undefined) return container.value === 0
  if (container.palette && container.palette.every((id) => id === 0)) return true
  if (container.palette && container.palette[0] === 0 && container.words.every((w) => w === 0n)) return true
  for (let k = 0; k < 4096; k++) if (entryAt(container, k, protocol) !== 0) return false
  return true
}

// Reads the section data of one column. `sectionMask` is the list of section indexes present
// (before 1.18); from 1.18 every section of the dimension (`height` / 16) is there. `hasSky`
// tells whether sections before 1.14 carry sky light. Gives { sections, biomes } with each
// section { index, blockCount, states, biomes?, blockLight?, skyLight? }.
export function readChunkData (data, protocol, { sectionMask, height = 256, hasSky = true }) {
  const c = new Cursor(data)
  const sections = []
  const indexes = protocol >= 757 ? [...Array(height / 16).keys()] : sectionMask
  for (const index of indexes) {
    const s = { index }
    if (protocol >= 477) s.blockCount = c.i16()
    if (protocol >= 775) s.secondCount = c.i16()
    s.states = readContainer(c, protocol, 4096, 4, 8, directBits(protocol))
    if (protocol >= 757) {
      s.biomes = readContainer(c, protocol, 64, 1, 3, 7)
    } else if (protocol < 477) {
      s.blockLight = c.bytes(2048)
      if (hasSky) s.skyLight = c.bytes(2048)
    }
    sections.push(s)
  }
  let biomes
  if (protocol < 573) { biomes = []; for (let i = 0; i < 256; i++) biomes.push(c.i32()) }
  if (c.o !== data.length) throw new Error(`chunk data has ${data.length - c.o} bytes left over`)
  return { sections, biomes }
}

// The light arrays of a 1.14 to 1.16.5 light update, which minecraft-protocol leaves as bytes:
// one array per set bit of the sky mask, then one per set bit of the block mask.
export function readLightArrays (data, skyMask, blockMask) {
  const c = new Cursor(data)
  const count = (m) => { let n = 0; for (let v = m >>> 0; v; v >>>= 1) n += v & 1; return n }
  const read = (n) => {
    const out = []
    for (let i = 0; i < n; i++) { const len = c.varInt(); out.push(c.bytes(len)) }
    return out
  }
  const sky = read(count(skyMask))
  const block = read(count(blockMask))
  if (c.o !== data.length) throw new Error(`light data has ${data.length - c.o} bytes left over`)
  return { sky, block }
}

// A 64-bit field as minecraft-protocol hands it out: a BigInt or a [high, low] pair.
export function long (v) {
  if (typeof v === 'bigint') return BigInt.asUintN(64, v)
  if (Array.isArray(v)) return BigInt.asUintN(64, (BigInt(v[0]) << 32n) | BigInt(v[1] >>> 0))
  return BigInt(v)
}

// The set bits of a mask given as a number or a list of 64-bit words, lowest first.
export function maskBits (mask) {
  const bits = []
  if (typeof mask === 'number') {
    for (let i = 0; i < 32; i++) if ((mask >>> i) & 1) bits.push(i)
    return bits
  }
  mask.forEach((word, w) => {
    const v = long(word)
    for (let i = 0; i < 64; i++) if ((v >> BigInt(i)) & 1n) bits.push(w * 64 + i)
  })
  return bits
}
