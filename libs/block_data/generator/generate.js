#!/usr/bin/env node
// Generates the embedded block data of block_data: the block-state registry and one
// block mapping table per group of protocol versions.
//
//   node generate.js <minecraft-data> [--tables tables.json] [--out ../src/generated]
//
// <minecraft-data> is the minecraft-data package folder (or its data/ folder). The tables
// file says which protocol versions share a table and where each table's states come from:
// a minecraft-data version key, {"folder": "<path>"} for a version folder in minecraft-data's
// layout kept beside the tables (a release the package does not carry yet), or
// {"report": "<path>"} for the game's generated block report (reports/blocks.json of the
// server's data generator). See README.md.
'use strict';

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

function usage(message) {
    if (message) console.error(`error: ${message}`);
    console.error('usage: node generate.js <minecraft-data> [--tables tables.json] [--out dir]');
    process.exit(2);
}

function parseArgs(argv) {
    const args = { tables: path.join(__dirname, 'tables.json'), out: path.join(__dirname, '..', 'src', 'generated') };
    const rest = [];
    for (let i = 0; i < argv.length; i++) {
        if (argv[i] === '--tables') args.tables = argv[++i];
        else if (argv[i] === '--out') args.out = argv[++i];
        else if (argv[i].startsWith('--')) usage(`unknown option ${argv[i]}`);
        else rest.push(argv[i]);
    }
    if (rest.length !== 1 || !args.tables || !args.out) usage();
    args.mcdata = rest[0];
    return args;
}

function fail(message) {
    console.error(`error: ${message}`);
    process.exit(1);
}

// ---------------------------------------------------------------------------------------
// Reading the sources

function findDataRoot(root) {
    for (const candidate of [path.join(root, 'minecraft-data', 'data'), path.join(root, 'data'), root]) {
        if (fs.existsSync(path.join(candidate, 'dataPaths.json'))) return candidate;
    }
    fail(`no dataPaths.json under ${root}`);
}

function readJson(file) {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
}

function stateKey(name, properties) {
    if (properties.length === 0) return name;
    return `${name}[${properties.map(([k, v]) => `${k}=${v}`).join(',')}]`;
}

function byName(a, b) {
    return a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0;
}

function propertyValues(block, prop) {
    if (prop.values) return prop.values.map(String);
    if (prop.type === 'bool') return ['true', 'false'];
    if (prop.type === 'int') return Array.from({ length: prop.num_values }, (_, i) => String(i));
    fail(`${block.name}: property ${prop.name} of type ${prop.type} has no values`);
}

// A version's states from a minecraft-data blocks.json: the protocol id of a state is the
// block's minStateId plus the index of its property combination, the last listed property
// varying fastest.
function versionFromMinecraftData(dataRoot, key) {
    const paths = readJson(path.join(dataRoot, 'dataPaths.json')).pc[key];
    if (!paths || !paths.blocks) fail(`minecraft-data has no block data for ${key}`);
    const folder = paths.blocks;
    return versionFromBlocksJson(path.join(dataRoot, folder, 'blocks.json'), `minecraft-data ${key} (${folder})`, folder);
}

// A version folder in minecraft-data's layout kept outside the package (data of a release that
// the package does not carry yet): its blocks.json is read like the package's own.
function versionFromFolder(folder) {
    return versionFromBlocksJson(path.join(folder, 'blocks.json'), `minecraft-data folder ${folder}`, folder);
}

function versionFromBlocksJson(file, label, folder) {
    const blocks = readJson(file);
    const version = { label, folder, blocks: new Map() };
    for (const block of blocks) {
        const name = `minecraft:${block.name}`;
        const props = (block.states || []).map(p => ({ name: p.name, values: propertyValues(block, p) }));
        const combos = props.reduce((n, p) => n * p.values.length, 1);
        if (block.maxStateId - block.minStateId + 1 !== combos) {
            fail(`${version.label}: ${name} has ${combos} combinations for ids ${block.minStateId}..${block.maxStateId}`);
        }
        const states = [];
        for (let index = 0; index < combos; index++) {
            let rest = index;
            const properties = new Array(props.length);
            for (let p = props.length - 1; p >= 0; p--) {
                const values = props[p].values;
                properties[p] = [props[p].name, values[rest % values.length]];
                rest = Math.floor(rest / values.length);
            }
            properties.sort(byName);
            states.push({ key: stateKey(name, properties), properties, id: block.minStateId + index });
        }
        const defaultState = states[block.defaultState - block.minStateId];
        if (!defaultState) fail(`${version.label}: ${name} has its default state outside its ids`);
        version.blocks.set(name, {
            name, states, defaultKey: defaultState.key,
            flags: (block.emitLight & 0x0f) | (block.filterLight === 0 ? 0x10 : 0),
        });
    }
    return version;
}

// A version's states from the game's generated block report:
// {"minecraft:stone": {"properties": {...}, "states": [{"id": 1, "default": true, "properties": {...}}]}}
function versionFromReport(file) {
    const report = readJson(file);
    const version = { label: `block report ${file}`, folder: null, blocks: new Map() };
    for (const [name, block] of Object.entries(report)) {
        const states = block.states.map(s => {
            const properties = Object.entries(s.properties || {}).map(([k, v]) => [k, String(v)]).sort(byName);
            return { key: stateKey(name, properties), properties, id: s.id, isDefault: s.default === true };
        });
        const defaults = states.filter(s => s.isDefault);
        if (defaults.length !== 1) fail(`${version.label}: ${name} has ${defaults.length} default states`);
        version.blocks.set(name, { name, states, defaultKey: defaults[0].key, flags: null });
    }
    return version;
}

function loadSource(dataRoot, tablesDir, source) {
    if (typeof source === 'string') return versionFromMinecraftData(dataRoot, source);
    if (source && typeof source.report === 'string') return versionFromReport(path.resolve(tablesDir, source.report));
    if (source && typeof source.folder === 'string') return versionFromFolder(path.resolve(tablesDir, source.folder));
    fail(`unknown source ${JSON.stringify(source)}`);
}

// The state key -> protocol id map of a version, checked to be a bijection onto 0..largest.
function protocolIds(version) {
    const ids = new Map();
    const seen = new Set();
    let largest = -1;
    for (const block of version.blocks.values()) {
        for (const s of block.states) {
            if (ids.has(s.key)) fail(`${version.label}: state ${s.key} listed twice`);
            if (seen.has(s.id)) fail(`${version.label}: protocol id ${s.id} used twice`);
            ids.set(s.key, s.id);
            seen.add(s.id);
            largest = Math.max(largest, s.id);
        }
    }
    if (seen.size !== largest + 1) fail(`${version.label}: protocol ids 0..${largest} have gaps`);
    if (ids.get('minecraft:air') !== 0) fail(`${version.label}: minecraft:air is not protocol id 0`);
    if (ids.get('minecraft:stone') !== 1) fail(`${version.label}: minecraft:stone is not protocol id 1`);
    return { ids, largest };
}

// ---------------------------------------------------------------------------------------
// Building the registry and the tables

function build(args) {
    const dataRoot = findDataRoot(args.mcdata);
    const tablesDir = path.dirname(path.resolve(args.tables));
    const config = readJson(args.tables);
    const tables = config.tables.slice().sort((a, b) => b.table - a.table); // newest first

    const loaded = new Map(); // folder or report path -> version
    for (const table of tables) {
        table.versions = [];
        for (const source of table.sources) {
            const version = loadSource(dataRoot, tablesDir, source);
            const cacheKey = version.folder || version.label;
            if (!loaded.has(cacheKey)) loaded.set(cacheKey, version);
            if (!table.versions.includes(loaded.get(cacheKey))) table.versions.push(loaded.get(cacheKey));
        }
        if (table.versions.length === 0) continue;
        const first = protocolIds(table.versions[0]);
        for (const other of table.versions.slice(1)) {
            const ids = protocolIds(other).ids;
            const same = ids.size === first.ids.size && [...ids].every(([k, v]) => first.ids.get(k) === v);
            if (!same) fail(`table ${table.table}: ${table.versions[0].label} and ${other.label} differ`);
        }
        if (table.largest !== undefined && first.largest !== table.largest) {
            fail(`table ${table.table}: largest protocol id ${first.largest}, expected ${table.largest}`);
        }
        table.ids = first.ids;
        table.largest = first.largest;
    }

    // Internal ids: newest table first, each table's states in protocol id order; a state
    // that an older table shares with a newer one keeps the newer one's id.
    const states = new Map(); // key -> {internal, properties, block}
    const blocks = new Map(); // name -> {name, states: [], defaultKey, flags}
    for (const table of tables) {
        if (!table.ids) continue;
        const version = table.versions[0];
        const ordered = [];
        for (const block of version.blocks.values()) for (const s of block.states) ordered.push([block, s]);
        ordered.sort((a, b) => a[1].id - b[1].id);
        for (const [block, s] of ordered) {
            if (!blocks.has(block.name)) {
                // The newest version that has a block gives its default state.
                blocks.set(block.name, { name: block.name, states: [], defaultKey: block.defaultKey, flags: null });
            }
            if (states.has(s.key)) continue;
            const entry = { key: s.key, internal: states.size, properties: s.properties };
            states.set(s.key, entry);
            blocks.get(block.name).states.push(entry);
        }
    }
    if (states.size > 0x10000) fail(`${states.size} states do not fit 16-bit internal ids`);

    // Flags per block from the newest minecraft-data folder that has the block.
    const overrides = config.flags || {};
    const missingFlags = [];
    for (const block of blocks.values()) {
        for (const table of tables) {
            for (const version of table.versions) {
                const b = version.blocks.get(block.name);
                if (b && b.flags !== null && block.flags === null) block.flags = b.flags;
            }
        }
        if (overrides[block.name] !== undefined) block.flags = overrides[block.name];
        if (block.flags === null) {
            missingFlags.push(block.name);
            block.flags = 0;
        }
    }
    if (missingFlags.length) {
        console.warn(`warning: no light data for ${missingFlags.join(', ')}: flags 0 (add them under "flags" in the tables file)`);
    }

    return { tables, states, blocks };
}

// ---------------------------------------------------------------------------------------
// Encoding

class Writer {
    constructor() { this.parts = []; this.size = 0; }
    bytes(b) { this.parts.push(Buffer.from(b)); this.size += b.length; }
    varInt(n) {
        const out = [];
        do {
            let byte = n & 0x7f;
            n >>>= 7;
            if (n !== 0) byte |= 0x80;
            out.push(byte);
        } while (n !== 0);
        this.bytes(out);
    }
    u8(n) { this.bytes([n & 0xff]); }
    u16(n) { this.bytes([(n >> 8) & 0xff, n & 0xff]); }
    string(s) { const b = Buffer.from(s, 'utf8'); this.varInt(b.length); this.bytes(b); }
    buffer() { return Buffer.concat(this.parts, this.size); }
}

function encodeRegistry(blocks, states) {
    const w = new Writer();
    w.varInt(blocks.size);
    for (const block of blocks.values()) {
        w.string(block.name);
        w.varInt(block.states.length);
        for (const s of block.states) {
            w.u16(s.internal);
            w.u8(block.flags);
            w.varInt(s.properties.length);
            for (const [k, v] of s.properties) { w.string(k); w.string(v); }
        }
        const def = states.get(block.defaultKey);
        w.u16(def.internal);
        w.u8(block.flags);
    }
    return w.buffer();
}

function mappingOf(table, states) {
    const mapping = new Array(states.size).fill(1);
    for (const [key, id] of table.ids) mapping[states.get(key).internal] = id;
    return mapping;
}

// The table as the library reads it: a VarInt count and the big-endian 16-bit ids.
function encodeMapping(mapping) {
    const w = new Writer();
    w.varInt(mapping.length);
    for (const id of mapping) w.u16(id);
    return w.buffer();
}

// What is embedded: the same layout with each id replaced by its difference to the previous
// one (modulo 2^16, the first taken against 0). Runs of consecutive ids become runs of equal
// bytes, which deflate shrinks to almost nothing; the library undoes it before reading.
function encodeMappingDeltas(mapping) {
    const w = new Writer();
    w.varInt(mapping.length);
    let previous = 0;
    for (const id of mapping) { w.u16((id - previous) & 0xffff); previous = id; }
    return w.buffer();
}

function byteArray(name, bytes) {
    const lines = [];
    for (let i = 0; i < bytes.length; i += 24) lines.push('    ' + Array.from(bytes.subarray(i, i + 24)).join(',') + ',');
    return `constexpr std::uint8_t ${name}[] = {\n${lines.join('\n')}\n};\n`;
}

const HEADER = `// Generated by libs/block_data/generator/generate.js from the published block-state data.
// Do not edit; rerun the generator instead (see libs/block_data/generator/README.md).
`;

function writeOutputs(args, { tables, states, blocks }) {
    fs.mkdirSync(args.out, { recursive: true });
    const registry = encodeRegistry(blocks, states);
    const registryZ = zlib.deflateSync(registry, { level: 9 });
    fs.writeFileSync(path.join(args.out, 'registry_table.cpp'), `${HEADER}
#include "embedded_tables.hpp"

namespace block_data::embedded {
namespace {
${byteArray('kRegistry', registryZ)}}  // namespace

constinit const CompressedTable registry_table{kRegistry, sizeof(kRegistry), ${registry.length}};
constinit const std::size_t registry_block_count = ${blocks.size};
constinit const std::size_t registry_state_count = ${states.size};

}  // namespace block_data::embedded
`);

    const ascending = tables.slice().sort((a, b) => a.table - b.table);
    const arrays = [];
    const entries = [];
    const versions = [];
    const without = [];
    const summary = [];
    for (const table of ascending) {
        if (!table.ids) {
            without.push(...table.protocols.map((p, i) => `${p} (${table.releases[i]})`));
            continue;
        }
        const index = entries.length;
        const mapping = mappingOf(table, states);
        const raw = encodeMapping(mapping);
        const z = zlib.deflateSync(encodeMappingDeltas(mapping), { level: 9 });
        arrays.push(`// ${table.releases.join(', ')}: largest protocol id ${table.largest}.\n` + byteArray(`kTable${table.table}`, z));
        entries.push(`    {kTable${table.table}, sizeof(kTable${table.table}), ${raw.length}},`);
        for (const p of table.protocols) versions.push(`    {${p}, ${index}},`);
        summary.push(`table ${table.table}: ${raw.length} bytes, ${z.length} compressed`);
    }
    versions.sort((a, b) => Number(a.match(/\{(\d+)/)[1]) - Number(b.match(/\{(\d+)/)[1]));
    fs.writeFileSync(path.join(args.out, 'mapping_tables.cpp'), `${HEADER}
#include "embedded_tables.hpp"

namespace block_data::embedded {
namespace {
${arrays.join('\n')}
constexpr CompressedTable kTables[] = {
${entries.join('\n')}
};

// Protocol number -> index into kTables, ascending by protocol number.
// No block data for: ${without.length ? without.join(', ') : 'none'}.
constexpr VersionTable kVersions[] = {
${versions.join('\n')}
};
}  // namespace

constinit const std::span<const CompressedTable> mapping_tables{kTables};
constinit const std::span<const VersionTable> version_tables{kVersions};

}  // namespace block_data::embedded
`);
    console.log(`registry: ${blocks.size} blocks, ${states.size} states, ${registry.length} bytes, ${registryZ.length} compressed`);
    for (const line of summary) console.log(line);
    if (without.length) console.log(`no block data for: ${without.join(', ')}`);
}

const args = parseArgs(process.argv.slice(2));
writeOutputs(args, build(args));
