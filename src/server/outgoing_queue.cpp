/*
 * Builds a ping's reply queue: one pong carrying the same payload back.
 */
#include "server/outgoing_queue.hpp"

namespace vellorin::server {

OutgoingQueue pong_queue(std::int64_t payload) {
    OutgoingQueue queue;
    queue.push_packet(minecraft_packets::PongResponsePacket{payload});
    return queue;
}

}  // namespace vellorin::server
