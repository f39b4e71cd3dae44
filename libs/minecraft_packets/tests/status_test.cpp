/*
 * Tests that status_response_json writes the server-list reply with its members in a fixed order:
 * version, players, description, an optional favicon, then enforces_secure_chat. Each response
 * comes from new_status_response, and some tests then change its fields directly before writing
 * it. The expected strings are compared byte for byte, so any change to member order, spacing or
 * escaping fails a test.
 */
#include "minecraft_packets/status.hpp"

#include <gtest/gtest.h>

namespace minecraft_packets {
namespace {

// Only the text is set and every other member keeps its default, so the JSON of this component is
// just {"text":...}.
tarn::text::Component text(std::string s) {
    tarn::text::Component c;
    c.text = std::move(s);
    return c;
}

TEST(StatusJson, PlainReply) {
    auto r = new_status_response("1.20", 763, text("Hi"), 0, 20, std::nullopt);
    EXPECT_EQ(status_response_json(r),
              R"({"version":{"name":"1.20","protocol":763},"players":{"max":20,"online":0},)"
              R"("description":{"text":"Hi"},"enforces_secure_chat":false})");
}

TEST(StatusJson, NumbersAtTheirLimits) {
    // Protocol -1 and 4294967295, the largest uint32, for online and max must come out as plain
    // decimal digits, with no wrapping and no exponent form.
    auto r = new_status_response("Vellorin 1.7.2-26.4-rc-2", -1, text(""), 4294967295u, 4294967295u, std::nullopt);
    EXPECT_EQ(status_response_json(r),
              R"({"version":{"name":"Vellorin 1.7.2-26.4-rc-2","protocol":-1},)"
              R"("players":{"max":4294967295,"online":4294967295},"description":{"text":""},)"
              R"("enforces_secure_chat":false})");
}

TEST(StatusJson, DescriptionMembersAreSortedAndFalseFlagsLeftOut) {
    tarn::text::Component motd = text("Hi");
    motd.color = "red";
    motd.bold = true;
    motd.italic = false;
    motd.extra.push_back(text("x"));
    // The description's members come out sorted by name (bold, color, extra, text), not in the
    // order they were set, and italic, set to false, is left out.
    auto r = new_status_response("1.21", 767, motd, 1, 2, std::nullopt);
    EXPECT_EQ(status_response_json(r),
              R"({"version":{"name":"1.21","protocol":767},"players":{"max":2,"online":1},)"
              R"("description":{"bold":true,"color":"red","extra":[{"text":"x"}],"text":"Hi"},)"
              R"("enforces_secure_chat":false})");
}

TEST(StatusJson, FaviconComesBeforeTheSecureChatFlag) {
    // The favicon string is written as given, '/' and '+' included, and it sits between
    // description and the secure-chat flag.
    auto r = new_status_response("1.8", 47, text("a"), 0, 1, std::string("data:image/png;base64,AAA/+="));
    EXPECT_EQ(status_response_json(r),
              R"({"version":{"name":"1.8","protocol":47},"players":{"max":1,"online":0},)"
              R"("description":{"text":"a"},"favicon":"data:image/png;base64,AAA/+=","enforces_secure_chat":false})");
}

TEST(StatusJson, StringsAreEscaped) {
    auto r = new_status_response("a\"b\nc\x01\\d/\xC3\xA9\t", 1, text("\x1f"), 0, 0, std::nullopt);
    EXPECT_EQ(status_response_json(r),
              "{\"version\":{\"name\":\"a\\\"b\\nc\\u0001\\\\d/\xC3\xA9\\t\",\"protocol\":1},"
              "\"players\":{\"max\":0,\"online\":0},\"description\":{\"text\":\"\\u001f\"},"
              "\"enforces_secure_chat\":false}");
}

TEST(StatusJson, PlayerSample) {
    auto r = new_status_response("1.21", 767, text("m"), 0, 5, std::nullopt);
    // An empty sample that is present is written as "sample":[]; a sample left as nullopt is not
    // written at all.
    r.players.sample = std::vector<StatusPlayerSample>{};
    EXPECT_EQ(status_response_json(r),
              R"({"version":{"name":"1.21","protocol":767},"players":{"max":5,"online":0,"sample":[]},)"
              R"("description":{"text":"m"},"enforces_secure_chat":false})");
    // Each sample entry is written as name, then id, in the order it was pushed; an id is any
    // string, as "1" shows.
    r.players.sample->push_back({"Steve", "069a79f4-44e9-4726-a5be-fca90e38aaf5"});
    r.players.sample->push_back({"Alex", "1"});
    r.enforces_secure_chat = true;
    EXPECT_EQ(status_response_json(r),
              R"({"version":{"name":"1.21","protocol":767},"players":{"max":5,"online":0,"sample":[)"
              R"({"name":"Steve","id":"069a79f4-44e9-4726-a5be-fca90e38aaf5"},{"name":"Alex","id":"1"}]},)"
              R"("description":{"text":"m"},"enforces_secure_chat":true})");
}

// The factory itself leaves sample absent and secure chat false, which the JSON tests above rely
// on.
TEST(StatusJson, NewResponseSetsNoSampleAndNoSecureChat) {
    auto r = new_status_response("1.20", 763, text("Hi"), 3, 20, std::nullopt);
    EXPECT_EQ(r.version.name, "1.20");
    EXPECT_EQ(r.version.protocol, 763);
    EXPECT_EQ(r.players.online, 3u);
    EXPECT_EQ(r.players.max, 20u);
    EXPECT_FALSE(r.players.sample.has_value());
    EXPECT_FALSE(r.enforces_secure_chat);
}

}  // namespace
}  // namespace minecraft_packets
