/*
 * Holds the text written as the configuration file when none exists, each key set to the value
 * `Config{}` holds. The tagged forwarding form with method NONE, the disabled floodgate form, the
 * end dimension, and the boss bar and title written with `enabled = false` but with their values
 * kept match the initialisers of the record's fields. A change to a field's default must be made
 * in both places to keep them equal.
 */
#include "configuration/config.hpp"

namespace vellorin::configuration {

namespace {

// Every key of the default record, in record order, as the file is written when there is none.
constexpr std::string_view default_text = R"(bind = "0.0.0.0:25565"
welcome_message = "Welcome to Vellorin!"
action_bar = "Welcome to Vellorin!"
default_game_mode = "spectator"
hardcore = false
fetch_player_skins = false
reduced_debug_info = false
accept_transfers = false

[forwarding]
method = "NONE"

[floodgate]
enabled = false

[world]
spawn_position = [
    0.0,
    320.0,
    0.0,
]
spawn_rotation = [
    0.0,
    0.0,
]
dimension = "end"
time = "day"

[world.experimental]
view_distance = 2
schematic_file = ""
lock_time = false

[world.boundaries]
enabled = true
min_y = -64
teleport_message = "<red>You have reached the bottom of the world.</red>"

[server_list]
reply_to_status = true
max_players = 20
message_of_the_day = "A Vellorin Server"
show_online_player_count = true
server_icon = "server-icon.png"

[connection]
keep_alive_interval_seconds = 15
allow_unsupported_versions = false

[compression]
threshold = -1
level = 6

[tab_list]
enabled = true
header = "<bold>Welcome to Vellorin</bold>"
footer = "<green>Enjoy your stay!</green>"
player_listed = true

[fly]
allow_flight = false
flying = false
flying_speed = 0.05

[boss_bar]
enabled = false
title = "<bold>Welcome to Vellorin!</bold>"
health = 1.0
color = "pink"
division = 0

[title]
enabled = false
title = "<bold>Welcome!</bold>"
subtitle = "Enjoy your stay"
fade_in = 10
stay = 70
fade_out = 20

[commands]
spawn = "spawn"
fly = "fly"
fly_speed = "flyspeed"
transfer = "transfer"
)";

}  // namespace

// The view refers to a string literal, so it stays valid for the whole program and may be kept.
std::string_view default_configuration_text() { return default_text; }

}  // namespace vellorin::configuration
