#!/usr/bin/env node
// Generates the embedded registry data of minecraft_packets: the registry lists sent in the
// configuration phase, the tag lists, the registry codec documents of the join game packet and
// the dimension type documents, all as network NBT.
//
//   node generate.js <minecraft-data> [--out ../generated]
//
// <minecraft-data> is the minecraft-data package folder (or its data/ folder); the documents
// come from the loginPacket.json captures of its pc/ versions. See README.md.
'use strict';

const fs = require('fs');
const path = require('path');

// ---------------------------------------------------------------------------------------------
// Arguments and sources

function usage(message) {
    if (message) console.error(`error: ${message}`);
    console.error('usage: node generate.js <minecraft-data> [--out dir]');
    process.exit(2);
}

const args = { out: path.join(__dirname, '..', 'generated'), data: null };
for (let i = 2; i < process.argv.length; i++) {
    const a = process.argv[i];
    if (a === '--out') args.out = process.argv[++i];
    else if (a.startsWith('--')) usage(`unknown option ${a}`);
    else if (!args.data) args.data = a;
    else usage('too many arguments');
}
if (!args.data) usage('missing <minecraft-data>');

function pcDir(root) {
    for (const c of [path.join(root, 'minecraft-data', 'data', 'pc'), path.join(root, 'data', 'pc'), path.join(root, 'pc')]) {
        if (fs.existsSync(c)) return c;
    }
    usage(`no pc/ data folder under ${root}`);
}
const PC = pcDir(args.data);
const captures = new Map();
function capture(folder) {
    if (!captures.has(folder)) {
        const file = path.join(PC, folder, 'loginPacket.json');
        captures.set(folder, JSON.parse(fs.readFileSync(file, 'utf8')));
    }
    return captures.get(folder);
}

function fail(message) {
    console.error(`error: ${message}`);
    process.exit(1);
}

// ---------------------------------------------------------------------------------------------
// Typed NBT (the JSON form of the captures) and its binary network form

const TAG = { byte: 1, short: 2, int: 3, long: 4, float: 5, double: 6, byteArray: 7, string: 8,
              list: 9, compound: 10, intArray: 11, longArray: 12, end: 0 };

class Writer {
    constructor() { this.parts = []; }
    u8(v) { this.parts.push(Buffer.from([v & 0xff])); }
    i16(v) { const b = Buffer.alloc(2); b.writeInt16BE(v); this.parts.push(b); }
    u16(v) { const b = Buffer.alloc(2); b.writeUInt16BE(v); this.parts.push(b); }
    i32(v) { const b = Buffer.alloc(4); b.writeInt32BE(v); this.parts.push(b); }
    f32(v) { const b = Buffer.alloc(4); b.writeFloatBE(v); this.parts.push(b); }
    f64(v) { const b = Buffer.alloc(8); b.writeDoubleBE(v); this.parts.push(b); }
    long(v) { this.i32(v[0]); this.i32(v[1]); }  // [high, low] as the captures hold it
    str(s) {
        // Plain UTF-8. The captures hold no U+0000 and nothing outside the Basic Multilingual
        // Plane, so this is also exactly the modified UTF-8 that older clients read.
        if (/\u0000|[\ud800-\udfff]/.test(s)) fail(`string needs modified UTF-8: ${JSON.stringify(s)}`);
        const b = Buffer.from(s, 'utf8');
        if (b.length > 65535) fail('string too long');
        this.u16(b.length);
        this.parts.push(b);
    }
    bytes() { return Buffer.concat(this.parts); }
}

function writePayload(w, type, value) {
    switch (type) {
    case 'byte': w.u8(value); break;
    case 'short': w.i16(value); break;
    case 'int': w.i32(value); break;
    case 'long': w.long(value); break;
    case 'float': w.f32(value); break;
    case 'double': w.f64(value); break;
    case 'string': w.str(value); break;
    case 'byteArray': w.i32(value.length); for (const v of value) w.u8(v); break;
    case 'intArray': w.i32(value.length); for (const v of value) w.i32(v); break;
    case 'longArray': w.i32(value.length); for (const v of value) w.long(v); break;
    case 'list':
        if (value.value.length === 0) { w.u8(0); w.i32(0); break; }
        w.u8(TAG[value.type]);
        w.i32(value.value.length);
        for (const v of value.value) writePayload(w, value.type, v);
        break;
    case 'compound':
        for (const [name, tag] of Object.entries(value)) {
            if (TAG[tag.type] === undefined || tag.type === 'end') fail(`bad tag type ${tag.type}`);
            w.u8(TAG[tag.type]);
            w.str(name);
            writePayload(w, tag.type, tag.value);
        }
        w.u8(0);
        break;
    default: fail(`unknown tag type ${type}`);
    }
}

// A root compound: nameless (network form from 1.20.2) or with an empty root name (older).
function encodeRoot(tag, nameless) {
    if (tag.type !== 'compound') fail('root is not a compound');
    const w = new Writer();
    w.u8(TAG.compound);
    if (!nameless) w.u16(0);
    writePayload(w, 'compound', tag.value);
    return w.bytes();
}

const clone = (x) => JSON.parse(JSON.stringify(x));
const compound = (value) => ({ type: 'compound', value });
const intTag = (v) => ({ type: 'int', value: v });
const stringTag = (v) => ({ type: 'string', value: v });
const listOf = (type, value) => ({ type: 'list', value: { type, value } });

// Heights and lowest Y of the dimension types we send (logical height: the nether's 128, the
// others their full height).
function setHeights(element, dimension, overworld) {
    const v = element.value;
    const [height, minY, logical] = dimension === 'overworld' ? overworld
        : dimension === 'the_nether' ? [256, 0, 128] : [256, 0, 256];
    if (!('logical_height' in v)) fail(`dimension type ${dimension} has no logical_height`);
    v.logical_height = intTag(logical);
    if ('height' in v || 'min_y' in v) {
        v.height = intTag(height);
        v.min_y = intTag(minY);
    }
    return element;
}
const LOW_OVERWORLD = [256, 0, 256];
const TALL_OVERWORLD = [384, -64, 384];

// ---------------------------------------------------------------------------------------------
// Registry lists (1.20.5 on): one per registry group, registries in this order.

const GROUPS = ['1.20.5', '1.21', '1.21.2', '1.21.4', '1.21.5', '1.21.6', '1.21.11', '26.1', '26.2', '26.3', '26.4-rc-2'];
const GROUP_KEY = { '1.20.5': 'V1_20_5', '1.21': 'V1_21', '1.21.2': 'V1_21_2', '1.21.4': 'V1_21_4',
    '1.21.5': 'V1_21_5', '1.21.6': 'V1_21_6', '1.21.11': 'V1_21_11', '26.1': 'V26_1', '26.2': 'V26_2',
    '26.3': 'V26_3', '26.4-rc-2': 'V26_4' };
const EMPTY_KEYS = ['V1_16', 'V1_16_1', 'V1_16_2', 'V1_16_3', 'V1_16_4', 'V1_17', 'V1_17_1', 'V1_18', 'V1_18_2',
    'V1_19', 'V1_19_1', 'V1_19_3', 'V1_19_4', 'V1_20', 'V1_20_2', 'V1_20_3'].reverse();
// Versions that use another version's registry data.
const GROUP_MEMBERS = { V1_21_6: ['V1_21_7', 'V1_21_9'] };

// Where each group's documents come from: the captures searched in order, first one having the
// registry wins. 1.21.4 to 1.21.6 have no capture of their own (minecraft-data points them at
// 1.21.3, and its 1.21.9 capture is an older one): they take 1.21.3's, except for what only
// appeared in 1.21.5 or changed its form there (the wolf variants), which the 1.21.11 capture
// holds in the 1.21.5 form. 26.2 and later have no published data: see derivedDocument.
const SOURCES = {
    '1.20.5': ['1.20.5'],
    '1.21': ['1.21.1'],
    '1.21.2': ['1.21.3'],
    '1.21.4': ['1.21.3'],
    '1.21.5': ['1.21.3', '1.21.11'],
    '1.21.6': ['1.21.3', '1.21.11'],
    '1.21.11': ['1.21.11'],
    '26.1': ['26.1'],
};
const SOURCE_OVERRIDES = {
    '1.21.5': { wolf_variant: ['1.21.11'] },
    '1.21.6': { wolf_variant: ['1.21.11'] },
};
const TALL_FROM = GROUPS.indexOf('1.21.5');

// Group ranges: 'a-b' (inclusive, by the order of GROUPS) or a comma list of groups.
function groupSet(spec) {
    const out = new Set();
    for (const part of spec.split(',')) {
        const [a, b] = part.split('-').length === 2 && !part.startsWith('26.4') ? part.split('-') : [part, part];
        const ia = GROUPS.indexOf(a === '26.4' ? '26.4-rc-2' : a);
        const ib = GROUPS.indexOf(b === '26.4' ? '26.4-rc-2' : b);
        if (ia < 0 || ib < 0) fail(`bad group range ${spec}`);
        for (let i = ia; i <= ib; i++) out.add(GROUPS[i]);
    }
    return out;
}

const words = (s) => s.trim().split(/[\s,]+/);
// registry name, groups that send it, and its entry names with the groups that have them
// (null: every group that sends the registry).
const REGISTRIES = [
    ['banner_pattern', '26.1-26.4', [[`base border bricks circle creeper cross curly_border diagonal_left
        diagonal_right diagonal_up_left diagonal_up_right flow flower globe gradient gradient_up guster
        half_horizontal half_horizontal_bottom half_vertical half_vertical_right mojang piglin rhombus
        skull small_stripes square_bottom_left square_bottom_right square_top_left square_top_right
        straight_cross stripe_bottom stripe_center stripe_downleft stripe_downright stripe_left
        stripe_middle stripe_right stripe_top triangle_bottom triangle_top triangles_bottom triangles_top`, null]]],
    ['block_transformer', '26.3-26.4', [['axe hoe shovel', null], ['honeycomb', '26.4']]],
    ['cat_sound_variant', '26.1-26.4', [['classic royal', null]]],
    ['cat_variant', '1.21.5-26.4', [['red', null],
        ['all_black black british_shorthair calico jellie persian ragdoll siamese tabby white', '26.1-26.4']]],
    ['chicken_sound_variant', '26.1-26.4', [['classic picky', null]]],
    ['chicken_variant', '1.21.5-26.4', [['temperate', null], ['cold warm', '26.1-26.4']]],
    ['cow_sound_variant', '26.1-26.4', [['classic moody', null]]],
    ['cow_variant', '1.21.5-26.4', [['temperate', null], ['cold warm', '26.1-26.4']]],
    ['damage_type', '1.20.5-26.4', [[`arrow bad_respawn_point cactus cramming dragon_breath drown dry_out
        explosion fall falling_anvil falling_block falling_stalactite fireball fireworks fly_into_wall freeze
        generic generic_kill hot_floor in_fire in_wall indirect_magic lava lightning_bolt magic mob_attack
        mob_attack_no_aggro mob_projectile on_fire out_of_world outside_border player_attack
        player_explosion sonic_boom spit stalagmite starve sting sweet_berry_bush thorns thrown trident
        unattributed_fireball wither wither_skull`, null],
        ['campfire wind_charge', '1.21-26.4'], ['ender_pearl mace_smash', '1.21.2-26.4'],
        ['spear', '1.21.11-26.4'], ['sulfur_cube_hot', '26.2-26.4']]],
    ['dialog', '1.21.6-26.4', [['custom_options quick_actions server_links', null]]],
    ['decorated_pot_pattern', '26.3-26.4', [[`angler archer arms_up blade brewer burn danger explorer flow
        friend guster heart heartbreak howl miner mourner plenty prize scrape sheaf shelter skull snort`, null]]],
    ['dimension_type', '1.20.5-26.4', [['overworld the_end the_nether', null], ['overworld_caves', '26.1-26.2,26.4']]],
    ['dispense_behavior', '26.4', [[`armor_stand boat bone_meal brush carved_pumpkin chest default
        default_projectile dropper empty_bucket equipment filled_bucket fire_charge firework_rocket
        flint_and_steel glass_bottle glowstone honeycomb minecart potion shears shulker_box spawn_egg
        thrown_potion tnt wind_charge wither_skeleton_skull`, null]]],
    ['frog_variant', '1.21.5-26.4', [['temperate', null], ['cold warm', '26.1-26.4']]],
    ['instrument', '26.1-26.4', [[`admire_goat_horn call_goat_horn dream_goat_horn feel_goat_horn
        ponder_goat_horn seek_goat_horn sing_goat_horn yearn_goat_horn`, null]]],
    ['jukebox_song', '26.1-26.4', [[`11 13 5 blocks cat chirp creator creator_music_box far lava_chicken mall
        mellohi otherside pigstep precipice relic stal strad tears wait ward`, null],
        ['bounce', '26.2-26.4'], ['flurry', '26.4']]],
    ['painting_variant', '1.21-26.4', [['fire', null], [`alban aztec aztec2 backyard baroque bomb bouquet
        burning_skull bust cavebird changing cotan courbet creebet dennis donkey_kong earth endboss fern
        fighters finding graham humble kebab lowmist match meditative orb owlemons passage pigscene plant
        pointer pond pool prairie_ride sea skeleton skull_and_roses stage sunflowers sunset tides unpacked
        void wanderer wasteland water wind wither`, '26.1-26.4']]],
    ['pig_sound_variant', '26.1-26.4', [['big classic mini', null]]],
    ['pig_variant', '1.21.5-26.4', [['temperate', null], ['cold warm', '26.1-26.4']]],
    ['timeline', '1.21.11-26.4', [['day early_game moon villager_schedule', null]]],
    ['trim_material', '26.1-26.4', [[`amethyst copper diamond emerald gold iron lapis netherite quartz
        redstone resin`, null]]],
    ['wolf_sound_variant', '1.21.5-26.4', [['classic', null], ['angry big cute grumpy puglin sad', '26.1-26.4']]],
    ['wolf_variant', '1.20.5-26.4', [['pale', null],
        ['ashen black chestnut rusty snowy spotted striped woods', '26.1-26.4']]],
    ['world_clock', '26.1-26.4', [['overworld the_end', null]]],
    ['worldgen/biome', '1.20.5-26.4', [['plains', null], [`badlands bamboo_jungle basalt_deltas beach
        birch_forest cherry_grove cold_ocean crimson_forest dark_forest deep_cold_ocean deep_dark
        deep_frozen_ocean deep_lukewarm_ocean deep_ocean desert dripstone_caves end_barrens end_highlands
        end_midlands eroded_badlands flower_forest forest frozen_ocean frozen_peaks frozen_river grove
        ice_spikes jagged_peaks jungle lukewarm_ocean lush_caves mangrove_swamp meadow mushroom_fields
        nether_wastes ocean old_growth_birch_forest old_growth_pine_taiga old_growth_spruce_taiga
        pale_garden river savanna savanna_plateau small_end_islands snowy_beach snowy_plains snowy_slopes
        snowy_taiga soul_sand_valley sparse_jungle stony_peaks stony_shore sunflower_plains swamp taiga
        the_end the_void warm_ocean warped_forest windswept_forest windswept_gravelly_hills windswept_hills
        windswept_savanna wooded_badlands`, '26.1-26.2,26.4'], ['sulfur_caves', '26.2,26.4'],
        ['dappled_forest ice_caves', '26.4']]],
    ['zombie_nautilus_variant', '1.21.11-26.4', [['temperate', null], ['warm', '26.1-26.4']]],
];

// Entries new after 26.1 take the document of a sibling in their registry.
const SIBLINGS = {
    damage_type: { sulfur_cube_hot: 'hot_floor' },
    jukebox_song: { bounce: 'creator', flurry: 'creator' },
    'worldgen/biome': { sulfur_caves: 'dripstone_caves', ice_caves: 'dripstone_caves', dappled_forest: 'forest' },
};

function captureRegistry(folder, registry) {
    const codec = capture(folder).dimensionCodec;
    const reg = codec[`minecraft:${registry}`];
    if (!reg) return null;
    const map = new Map();
    for (const e of reg.entries) {
        if (!e.value) fail(`${folder} ${registry} ${e.key} has no document`);
        map.set(e.key.replace(/^minecraft:/, ''), e.value);
    }
    return map;
}

// A document for a registry that no capture holds (26.3 and later only).
function newRegistryDocument(registry, name) {
    if (registry === 'decorated_pot_pattern') return compound({ asset_id: stringTag(`minecraft:${name}_pottery_pattern`) });
    if (registry === 'block_transformer' || registry === 'dispense_behavior') return compound({});
    fail(`no document for ${registry}/${name}`);
}

function derivedDocument(registry, name) {
    const base = captureRegistry('26.1', registry);
    if (!base) return newRegistryDocument(registry, name);
    if (base.has(name)) return base.get(name);
    const sibling = (SIBLINGS[registry] || {})[name];
    if (!sibling || !base.has(sibling)) fail(`no sibling document for ${registry}/${name}`);
    return base.get(sibling);
}

function entryDocument(group, registry, name) {
    const sources = (SOURCE_OVERRIDES[group] || {})[registry] || SOURCES[group];
    if (!sources) return derivedDocument(registry, name);
    for (const folder of sources) {
        const reg = captureRegistry(folder, registry);
        if (!reg) continue;
        if (!reg.has(name)) fail(`${folder} ${registry} lacks ${name} (needed by ${group})`);
        return reg.get(name);
    }
    fail(`no capture holds ${registry} for ${group}`);
}

function registryList(group) {
    const gi = GROUPS.indexOf(group);
    const out = [];
    for (const [registry, range, parts] of REGISTRIES) {
        const sent = groupSet(range);
        if (!sent.has(group)) continue;
        const names = [];
        for (const [list, only] of parts) {
            if (only && !groupSet(only).has(group)) continue;
            names.push(...words(list));
        }
        names.sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
        const entries = names.map((name) => {
            let doc = clone(entryDocument(group, registry, name));
            if (registry === 'dimension_type' && name !== 'overworld_caves') {
                doc = setHeights(doc, name, gi >= TALL_FROM ? TALL_OVERWORLD : LOW_OVERWORLD);
            }
            return { name, data: encodeRoot(doc, true) };
        });
        out.push({ name: registry, entries });
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Tags (1.21.6 on)

const DAMAGE_TAGS_26_1 = {
    always_hurts_ender_dragons: '#is_explosion',
    always_kills_armor_stands: 'arrow trident fireball wither_skull wind_charge',
    always_most_significant_fall: 'out_of_world',
    always_triggers_silverfish: 'magic',
    avoids_guardian_thorns: 'magic thorns #is_explosion',
    burn_from_stepping: 'campfire hot_floor',
    burns_armor_stands: 'on_fire',
    bypasses_armor: `on_fire in_wall cramming drown fly_into_wall generic wither dragon_breath starve fall
        ender_pearl freeze stalagmite magic indirect_magic out_of_world generic_kill sonic_boom outside_border`,
    bypasses_effects: 'starve',
    bypasses_enchantments: 'sonic_boom',
    bypasses_invulnerability: 'out_of_world generic_kill',
    bypasses_resistance: 'out_of_world generic_kill',
    bypasses_shield: '#bypasses_armor falling_anvil falling_stalactite',
    bypasses_wolf_armor: `#bypasses_invulnerability cramming drown dry_out freeze in_wall indirect_magic
        magic outside_border starve thorns wither`,
    can_break_armor_stand: 'player_attack player_explosion',
    damages_helmet: 'falling_anvil falling_block falling_stalactite',
    ignites_armor_stands: 'in_fire campfire',
    is_drowning: 'drown',
    is_explosion: 'fireworks explosion player_explosion bad_respawn_point',
    is_fall: 'fall ender_pearl stalagmite',
    is_fire: 'in_fire campfire on_fire lava hot_floor unattributed_fireball fireball',
    is_freezing: 'freeze',
    is_lightning: 'lightning_bolt',
    is_player_attack: 'player_attack mace_smash',
    is_projectile: 'arrow trident mob_projectile unattributed_fireball fireball wither_skull thrown wind_charge',
    mace_smash: 'mace_smash',
    no_anger: 'mob_attack_no_aggro',
    no_impact: 'drown',
    no_knockback: `explosion player_explosion bad_respawn_point in_fire lightning_bolt on_fire lava hot_floor
        in_wall cramming drown starve cactus fall ender_pearl fly_into_wall out_of_world generic magic wither
        dragon_breath dry_out sweet_berry_bush freeze stalagmite outside_border generic_kill campfire`,
    panic_causes: `#panic_environmental_causes arrow dragon_breath explosion fireball fireworks
        indirect_magic magic mob_attack mob_projectile player_attack player_explosion sonic_boom sting thrown
        trident unattributed_fireball wind_charge wither wither_skull`,
    panic_environmental_causes: 'cactus freeze hot_floor in_fire lava lightning_bolt on_fire campfire',
    witch_resistant_to: 'magic indirect_magic sonic_boom thorns',
    wither_immune_to: 'drown',
};
// Tags added after 26.1 whose contents no published data gives: sent empty.
const DAMAGE_TAGS_LATER = [
    ['sulfur_cube_with_block_immune_to', '26.2-26.4'],
    ['bypasses_cooldown no_wolf_retaliation', '26.3-26.4'],
    ['cannot_hurt_perching_ender_dragon no_hurt_sound', '26.4'],
];

function expandTag(tags, name, seen = new Set()) {
    if (seen.has(name)) fail(`tag cycle at ${name}`);
    seen.add(name);
    const out = [];
    for (const w of words(tags[name])) {
        const more = w.startsWith('#') ? expandTag(tags, w.slice(1), new Set(seen)) : [w];
        for (const m of more) if (!out.includes(m)) out.push(m);
    }
    return out;
}

const BANNER_ITEM_TAGS = [
    ['pattern_item/bordure_indented', 'curly_border'], ['pattern_item/creeper', 'creeper'],
    ['pattern_item/field_masoned', 'bricks'], ['pattern_item/flow', 'flow'], ['pattern_item/flower', 'flower'],
    ['pattern_item/globe', 'globe'], ['pattern_item/guster', 'guster'], ['pattern_item/mojang', 'mojang'],
    ['pattern_item/piglin', 'piglin'], ['pattern_item/skull', 'skull'],
];

function tagList(group, registries) {
    const gi = GROUPS.indexOf(group);
    if (gi < GROUPS.indexOf('1.21.6')) return [];
    const position = (registry, name) => {
        const reg = registries.find((r) => r.name === registry);
        const i = reg ? reg.entries.findIndex((e) => e.name === name) : -1;
        if (i < 0) fail(`${group}: tag member ${registry}/${name} is not in the registry list`);
        return i;
    };
    const out = [];
    const modern = gi >= GROUPS.indexOf('26.1');
    if (modern) {
        const patterns = registries.find((r) => r.name === 'banner_pattern').entries.map((e) => e.name);
        const withItem = new Set(BANNER_ITEM_TAGS.map(([, p]) => p));
        const tags = BANNER_ITEM_TAGS.map(([tag, p]) => ({ name: tag, ids: [position('banner_pattern', p)] }));
        tags.push({ name: 'no_item_required', ids: patterns.filter((p) => p !== 'base' && !withItem.has(p))
            .map((p) => position('banner_pattern', p)) });
        out.push({ name: 'banner_pattern', tags });
    }
    // The block, entity_type and item tags of 26.2 and later are not known here: left out.
    if (modern) {
        const tags = Object.keys(DAMAGE_TAGS_26_1).map((name) => ({
            name, ids: expandTag(DAMAGE_TAGS_26_1, name).map((d) => position('damage_type', d)) }));
        for (const [list, range] of DAMAGE_TAGS_LATER) {
            if (groupSet(range).has(group)) for (const name of words(list)) tags.push({ name, ids: [] });
        }
        out.push({ name: 'damage_type', tags });
    } else {
        out.push({ name: 'damage_type', tags: [] });
    }
    out.push({ name: 'dialog', tags: [{ name: 'pause_screen_additions', ids: [] }, { name: 'quick_actions', ids: [] }] });
    if (gi >= GROUPS.indexOf('1.21.11')) {
        const vs = [position('timeline', 'villager_schedule')];
        out.push({ name: 'timeline', tags: [
            { name: 'universal', ids: vs }, { name: 'in_nether', ids: vs }, { name: 'in_end', ids: vs },
            { name: 'in_overworld', ids: ['villager_schedule', 'day', 'moon', 'early_game'].map((n) => position('timeline', n)) },
        ] });
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Codec documents and dimension type documents of the join game packet (1.16 to 1.20.3)

const DIMENSIONS = ['overworld', 'the_end', 'the_nether'];  // by dimension index

function codecRegistry(folder, registry) {
    const reg = capture(folder).dimensionCodec.value[`minecraft:${registry}`];
    if (!reg) fail(`${folder} has no ${registry} in its codec`);
    return reg.value.value.value.value;  // the list of {name, id, element}
}

function codecEntries(folder, registry, names) {
    const all = codecRegistry(folder, registry);
    return names.map((n, id) => {
        const e = all.find((x) => x.name.value === `minecraft:${n}`);
        if (!e) fail(`${folder} ${registry} lacks ${n}`);
        return { name: n, id, element: clone(e.element) };
    });
}

function codecDocument(folder, registries, nameless) {
    const value = {};
    for (const [registry, entries] of registries) {
        value[`minecraft:${registry}`] = compound({
            type: stringTag(`minecraft:${registry}`),
            value: listOf('compound', entries.map((e) => ({
                name: stringTag(`minecraft:${e.name}`), id: intTag(e.id), element: e.element }))),
        });
    }
    return encodeRoot(compound(value), nameless);
}

function dimensionTypes(folder) {
    return codecEntries(folder, 'dimension_type', DIMENSIONS).map((e) => {
        setHeights(e.element, e.name, LOW_OVERWORLD);
        return e;
    });
}

function allDamageTypes(folder) {
    return codecRegistry(folder, 'damage_type').map((e, id) => {
        if (e.id.value !== id) fail(`${folder} damage types are not numbered by position`);
        return { name: e.name.value.replace(/^minecraft:/, ''), id, element: clone(e.element) };
    });
}

function allChatTypes(folder) {
    return codecRegistry(folder, 'chat_type').map((e, id) => {
        if (e.id.value !== id) fail(`${folder} chat types are not numbered by position`);
        return { name: e.name.value.replace(/^minecraft:/, ''), id, element: clone(e.element) };
    });
}

function legacyCodecs() {
    const codecs = [];
    // 1.16: one list of dimensions, each with its name and settings.
    {
        const dims = capture('1.16').dimensionCodec.value.dimension.value.value;
        const order = ['overworld', 'overworld_caves', 'the_end', 'the_nether'];
        const list = order.map((n) => {
            const d = dims.find((x) => x.name.value === `minecraft:${n}`);
            if (!d) fail(`1.16 lacks ${n}`);
            return d;
        });
        codecs.push({ keys: ['V1_16'], data: encodeRoot(compound({ dimension: listOf('compound', list) }), false) });
    }
    // 1.16.2 to 1.18.1 share one document: the 1.17 capture has both the 1.16.2 biome fields and
    // the heights that 1.17 added; older clients ignore what they do not know.
    const shared = [['dimension_type', dimensionTypes('1.17')], ['worldgen/biome', codecEntries('1.17', 'worldgen/biome', ['plains'])]];
    codecs.push({ keys: ['V1_16_2', 'V1_17', 'V1_18'], data: codecDocument('1.17', shared, false), dims: shared[0][1] });
    const modern = [['dimension_type', dimensionTypes('1.18.2')], ['worldgen/biome', codecEntries('1.18.2', 'worldgen/biome', ['plains'])]];
    codecs.push({ keys: ['V1_18_2'], data: codecDocument('1.18.2', modern, false), dims: modern[0][1] });
    // 1.19 clients look up the chat type of every system message in the codec's chat_type
    // registry (the game's own: chat 0, system 1, game_info 2, ...); 1.19.1 and 1.19.2 send an
    // overlay flag instead and keep the codec without it.
    const v1_19 = [['dimension_type', dimensionTypes('1.19')], ['worldgen/biome', codecEntries('1.19', 'worldgen/biome', ['plains'])]];
    codecs.push({ keys: ['V1_19'], data: codecDocument('1.19', [['chat_type', allChatTypes('1.19')], ...v1_19], false) });
    codecs.push({ keys: ['V1_19_1'], data: codecDocument('1.19', v1_19, false) });
    for (const [key, folder, nameless] of [['V1_19_4', '1.19.4', false], ['V1_20', '1.20', false], ['V1_20_2', '1.20.2', true]]) {
        codecs.push({ keys: [key], data: codecDocument(folder, [
            ['damage_type', allDamageTypes(folder)], ['dimension_type', dimensionTypes(folder)],
            ['worldgen/biome', codecEntries(folder, 'worldgen/biome', ['plains'])]], nameless) });
    }
    return codecs;
}

// ---------------------------------------------------------------------------------------------
// Output

class Pool {
    constructor() { this.buffers = []; this.size = 0; this.index = new Map(); }
    add(buf) {
        const key = buf.toString('latin1');
        if (!this.index.has(key)) {
            this.index.set(key, this.size);
            this.buffers.push(buf);
            this.size += buf.length;
        }
        return { offset: this.index.get(key), size: buf.length };
    }
    bytes() { return Buffer.concat(this.buffers); }
}

function cString(s) { return JSON.stringify(s); }

function byteArray(buf) {
    const lines = [];
    for (let i = 0; i < buf.length; i += 24) {
        lines.push('    ' + Array.from(buf.subarray(i, i + 24), (b) => `${b}`).join(',') + ',');
    }
    return lines.join('\n');
}

function main() {
    const pool = new Pool();
    const entryRows = [], registryRows = [], listRows = [];
    const tagIdRows = [], tagRows = [], tagRegistryRows = [], tagListRows = [];
    const summary = [];

    for (const group of GROUPS) {
        const key = GROUP_KEY[group];
        const regs = registryList(group);
        const firstRegistry = registryRows.length;
        for (const r of regs) {
            const first = entryRows.length;
            for (const e of r.entries) {
                const at = pool.add(e.data);
                entryRows.push(`{${cString(`minecraft:${e.name}`)}, ${at.offset}, ${at.size}}`);
            }
            registryRows.push(`{${cString(`minecraft:${r.name}`)}, ${first}, ${r.entries.length}}`);
        }
        for (const k of [key, ...(GROUP_MEMBERS[key] || [])]) {
            listRows.push(`{ProtocolVersion::${k}, ${firstRegistry}, ${regs.length}}`);
        }
        const tags = tagList(group, regs);
        const firstTagRegistry = tagRegistryRows.length;
        for (const t of tags) {
            const firstTag = tagRows.length;
            for (const tag of t.tags) {
                tagRows.push(`{${cString(`minecraft:${tag.name}`)}, ${tagIdRows.length}, ${tag.ids.length}}`);
                tagIdRows.push(...tag.ids);
            }
            tagRegistryRows.push(`{${cString(`minecraft:${t.name}`)}, ${firstTag}, ${t.tags.length}}`);
        }
        for (const k of [key, ...(GROUP_MEMBERS[key] || [])]) {
            tagListRows.push(`{ProtocolVersion::${k}, ${firstTagRegistry}, ${tags.length}}`);
        }
        summary.push(`${group}: ${regs.map((r) => `${r.name} ${r.entries.length}`).join(', ')}; tags: ${tags.map((t) => `${t.name} ${t.tags.length}`).join(', ')}`);
    }

    // Versions before 1.20.5 are keys too, with nothing to send.
    for (const k of EMPTY_KEYS) {
        listRows.unshift(`{ProtocolVersion::${k}, 0, 0}`);
        tagListRows.unshift(`{ProtocolVersion::${k}, 0, 0}`);
    }

    const codecRows = [], dimensionRows = [];
    for (const c of legacyCodecs()) {
        const at = pool.add(c.data);
        for (const k of c.keys) codecRows.push(`{ProtocolVersion::${k}, ${at.offset}, ${at.size}}`);
        if (c.dims) {
            const docs = c.dims.map((d) => pool.add(encodeRoot(d.element, false)));
            for (const k of c.keys) {
                dimensionRows.push(`{ProtocolVersion::${k}, {${docs.map((d) => `{${d.offset}, ${d.size}}`).join(', ')}}}`);
            }
        }
        summary.push(`codec ${c.keys.join('/')}: ${c.data.length} bytes`);
    }

    const raw = pool.bytes();
    const out = `// Generated by src/registry/generator/generate.js from minecraft-data: do not edit.
// ${summary.length} data sets; document pool ${raw.length} bytes.
#include "registry/registry_tables.hpp"

namespace minecraft_packets::registry_tables {

namespace {

constexpr std::uint8_t kPool[] = {
${byteArray(raw)}
};

constexpr EntryRow kEntryRows[] = {
${entryRows.map((r) => `    ${r},`).join('\n')}
};

constexpr RegistryRow kRegistryRows[] = {
${registryRows.map((r) => `    ${r},`).join('\n')}
};

constexpr ListRow kRegistryListRows[] = {
${listRows.map((r) => `    ${r},`).join('\n')}
};

constexpr std::int32_t kTagIds[] = {
${tagIdRows.length ? '    ' + tagIdRows.join(', ') + ',' : '    0,'}
};

constexpr TagRow kTagRows[] = {
${tagRows.map((r) => `    ${r},`).join('\n')}
};

constexpr RegistryRow kTagRegistryRows[] = {
${tagRegistryRows.map((r) => `    ${r},`).join('\n')}
};

constexpr ListRow kTagListRows[] = {
${tagListRows.map((r) => `    ${r},`).join('\n')}
};

constexpr DocumentRow kCodecRows[] = {
${codecRows.map((r) => `    ${r},`).join('\n')}
};

constexpr DimensionDocumentsRow kDimensionDocumentRows[] = {
${dimensionRows.map((r) => `    ${r},`).join('\n')}
};

}  // namespace

const Tables& tables() noexcept {
    static const Tables t{
        std::span<const std::uint8_t>(kPool),
        kEntryRows, kRegistryRows, kRegistryListRows,
        std::span<const std::int32_t>(kTagIds, ${tagIdRows.length}),
        kTagRows, kTagRegistryRows, kTagListRows,
        kCodecRows, kDimensionDocumentRows,
    };
    return t;
}

}  // namespace minecraft_packets::registry_tables
`;
    fs.mkdirSync(args.out, { recursive: true });
    fs.writeFileSync(path.join(args.out, 'registry_tables.cpp'), out);
    console.log(summary.join('\n'));
    console.log(`pool: ${raw.length} bytes, ${pool.buffers.length} documents; entries ${entryRows.length}, tags ${tagRows.length}`);
}

main();
