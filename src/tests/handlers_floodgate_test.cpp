/*
 * Tests Floodgate payload decoding, profile building and the loading of start-up settings.
 * profile_of chains decode_floodgate_payload and floodgate_profile and turns either failure into
 * its formatted message, so most cases compare a single string. Payloads come from the shared
 * support (payload_of, seal, base64, and the test key and IV). The cases cover name prefixes and
 * cutting, UUIDs from xuids and education ids, the message of each decode failure, header
 * recognition, and the order of checks in load_floodgate_settings, run against files written to a
 * temporary directory for each process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "handlers/floodgate.hpp"
#include "tests/handlers_floodgate_test_support.hpp"

using namespace vellorin;
using namespace vellorin::test_support;
namespace floodgate = vellorin::handlers::floodgate;
using floodgate::FloodgateError;
using Kind = FloodgateError::Kind;

namespace {

// The profile a payload gives, or the message of its failure.
tarn::Result<server::GameProfile, std::string> profile_of(std::string_view part,
                                                          const floodgate::FloodgateSettings& settings) {
    // Decoding must succeed before a profile is built; both steps format their errors through
    // fmt_floodgate_error, so callers see only messages.
    auto data = floodgate::decode_floodgate_payload(part, settings);
    if (!data) return tarn::unexpected(floodgate::fmt_floodgate_error(data.error()));
    auto profile = floodgate::floodgate_profile(*data, settings);
    if (!profile) return tarn::unexpected(floodgate::fmt_floodgate_error(profile.error()));
    return std::move(profile).value();
}

std::string message_of(std::string_view part, const floodgate::FloodgateSettings& settings = floodgate_settings()) {
    auto result = profile_of(part, settings);
    // The "ok " prefix keeps a successful name apart from any error message in a single string
    // comparison.
    return result ? "ok " + result->name : result.error();
}

std::string header_then(std::string_view rest) { return "^Floodgate^>" + std::string(rest); }

// The test IV, turned into text and base64-encoded as it appears in a payload.
std::string iv_text() { return base64(as_text(kFloodgateIv.data(), kFloodgateIv.size())); }

}  // namespace

TEST(Floodgate, OrdinaryPlayersGetThePrefixedNameAndTheUuidOfTheirXuid) {
    struct Case { std::string name; std::string xuid; std::string profile_name; std::string uuid; };
    // The xuid is parsed as a signed 64-bit integer and placed in the low 64 bits of the UUID: 42
    // becomes 0x2a, -1 fills those bits with ones, and a leading '+' is accepted.
    for (const auto& c : std::vector<Case>{
             {"Player One", "42", ".Player_One", "00000000-0000-0000-0000-00000000002a"},
             {"Steve", "-1", ".Steve", "00000000-0000-0000-ffff-ffffffffffff"},
             {"Steve", "+5", ".Steve", "00000000-0000-0000-0000-000000000005"},
             {"Steve", "9223372036854775807", ".Steve", "00000000-0000-0000-7fff-ffffffffffff"},
             {"Steve", "-9223372036854775808", ".Steve", "00000000-0000-0000-8000-000000000000"},
             // Cut so that prefix and name take 16 bytes at most.
             {"ABCDEFGHIJKLMNOP", "1", ".ABCDEFGHIJKLMNO", "00000000-0000-0000-0000-000000000001"},
             // The 15-byte limit falls inside "é" (2 bytes at 14 and 15): cut before it.
             {"ABCDEFGHIJKLMN\xc3\xa9Z", "1", ".ABCDEFGHIJKLMN", "00000000-0000-0000-0000-000000000001"},
             {"", "1", ".", "00000000-0000-0000-0000-000000000001"},
         }) {
        // Default settings: the "." prefix, spaces replaced, education off.
        auto profile = profile_of(payload_of(floodgate_fields(c.name, c.xuid)), floodgate_settings());
        ASSERT_TRUE(profile) << c.name << " " << c.xuid << ": " << profile.error();
        EXPECT_EQ(profile->name, c.profile_name);
        EXPECT_EQ(profile->uuid.to_string(), c.uuid) << c.xuid;
        EXPECT_FALSE(profile->property.has_value());
    }
}

TEST(Floodgate, PrefixAndSpaceSettings) {
    auto settings = floodgate_settings();
    settings.username_prefix = "my ";
    settings.replace_spaces = true;
    auto profile = profile_of(payload_of(floodgate_fields("a b", "3")), settings);
    ASSERT_TRUE(profile);
    // Space replacement runs after prefixing, so a space in the prefix becomes '_' as well.
    EXPECT_EQ(profile->name, "my_a_b");  // the prefix's spaces too
    settings.replace_spaces = false;
    profile = profile_of(payload_of(floodgate_fields("a b", "3")), settings);
    EXPECT_EQ(profile->name, "my a b");
    // A 16-byte prefix leaves no room for the name.
    settings.username_prefix = "0123456789abcdef";
    profile = profile_of(payload_of(floodgate_fields("Steve", "3")), settings);
    // The name budget is 16 bytes minus the prefix, here 0, so the name is cut to nothing.
    EXPECT_EQ(profile->name, "0123456789abcdef");
    // A 15-field payload whose education flag is "0" is an ordinary player.
    profile = profile_of(payload_of(floodgate_fields("Steve", "3", "1", "0")), floodgate_settings());
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->name, ".Steve");
}

TEST(Floodgate, EducationPlayersGetTheirPrefixAndEitherUuidForm) {
    // Fields: name, Entra object id, proxy flag "0", education flag "1" and the tenant id.
    const auto fields = floodgate_fields("Student Name", "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", "0", "1", "tenant-7");
    // With the second settings argument false, the UUID is derived from the object id; setting it
    // to true switches to the hash below.
    auto profile = profile_of(payload_of(fields), floodgate_settings(true, false));
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->name, "+Student_Name");
    EXPECT_EQ(profile->uuid.to_string(), "00000001-0000-0001-a1b2-c3d4e5f6a7b3");

    // The first 8 bytes of SHA-256("tenant-7:Student Name").
    profile = profile_of(payload_of(fields), floodgate_settings(true, true));
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->uuid.to_string(), "00000001-0000-0001-7659-5c037e3e5683");

    // The object id in any of the standard forms.
    profile = profile_of(
        payload_of(floodgate_fields("S", "{A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D}", "0", "1")), floodgate_settings(true));
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->uuid.to_string(), "00000001-0000-0001-a1b2-c3d4e5f6a7b3");
}

TEST(Floodgate, EveryPayloadFailureHasItsMessage) {
    const std::string iv = iv_text();
    const std::string sealed_ok = base64(seal(floodgate_fields("Steve", "1")));
    struct Case { std::string part; std::string message; floodgate::FloodgateSettings settings = floodgate_settings(); };
    // Each case breaks one check while the rest stays valid. The limits read as follows: 8193
    // bytes after the header are too large, 4097 ciphertext bytes fail on length while 4096 or 15
    // reach authentication, an empty plaintext splits into 1 field, a trailing NUL gives 13, and
    // xuids just past the 64-bit range are refused.
    std::vector<Case> cases = {
        {"^Floodgate^?" + iv + "!" + sealed_ok, "Unsupported Floodgate data version: 1"},
        {"^Floodgate^0" + iv + "!" + sealed_ok, "Unsupported Floodgate data version: -14"},
        {header_then(""), "Invalid Floodgate payload"},
        {header_then(iv + sealed_ok), "Invalid Floodgate payload"},
        {header_then(std::string(8193, 'A')), "Floodgate payload is too large"},
        {header_then("AAA@AAAAAAAAAAAA!" + sealed_ok), "Invalid Floodgate IV encoding"},
        {header_then("AAAAAAAAAAAAAAA!" + sealed_ok), "Invalid Floodgate IV encoding"},  // not a multiple of 4
        {header_then(iv + "!" + sealed_ok + "="), "Invalid Floodgate ciphertext encoding"},
        {header_then(iv + "!" + "QUJD\nREVG"), "Invalid Floodgate ciphertext encoding"},  // no blanks inside
        {header_then(iv + "!" + "QQ=A"), "Invalid Floodgate ciphertext encoding"},        // padding inside
        {header_then("AAAAAAAAAAA=!" + sealed_ok), "Invalid Floodgate IV length"},
        {header_then(iv + "!"), "Invalid Floodgate ciphertext length"},
        {header_then(iv + "!" + base64(std::string(4097, 'x'))), "Invalid Floodgate ciphertext length"},
        {header_then(iv + "!" + base64(std::string(4096, 'x'))), "Floodgate authentication failed"},
        {header_then(iv + "!" + base64(std::string(15, 'x'))), "Floodgate authentication failed"},
        {payload_of(floodgate_fields("Steve", "1"), {9, 9, 9}), "Floodgate authentication failed"},
        {payload_of("\xff\xfe"), "Floodgate data is not valid UTF-8"},
        {payload_of(""), "Invalid Floodgate data field count: 1"},
        {payload_of(floodgate_fields("Steve", "1") + std::string(1, '\0')), "Invalid Floodgate data field count: 13"},
        {payload_of(floodgate_fields("Steve", "1", "2")), "Invalid Floodgate proxy flag"},
        {payload_of(floodgate_fields("Steve", "1", "")), "Invalid Floodgate proxy flag"},
        {payload_of(floodgate_fields("Steve", "1", "0", "yes")), "Invalid Education Floodgate flag"},
        {payload_of(floodgate_fields("Steve", "1", "0", "1")),
         "Education Floodgate data was received but education support is disabled"},
        {payload_of(floodgate_fields("Steve", "")), "Floodgate xuid is not a valid 64-bit integer"},
        {payload_of(floodgate_fields("Steve", "12a")), "Floodgate xuid is not a valid 64-bit integer"},
        {payload_of(floodgate_fields("Steve", "-")), "Floodgate xuid is not a valid 64-bit integer"},
        {payload_of(floodgate_fields("Steve", "+-1")), "Floodgate xuid is not a valid 64-bit integer"},
        {payload_of(floodgate_fields("Steve", " 1")), "Floodgate xuid is not a valid 64-bit integer"},
        {payload_of(floodgate_fields("Steve", "9223372036854775808")), "Floodgate xuid is not a valid 64-bit integer"},
        {payload_of(floodgate_fields("Steve", "-9223372036854775809")),
         "Floodgate xuid is not a valid 64-bit integer"},
        {payload_of(floodgate_fields("Steve", "not-an-oid", "0", "1")),
         "EduFloodgate xuid is not a valid Entra OID: invalid length: expected 32, 36, 38 or 45 characters, found 10",
         floodgate_settings(true)},
    };
    // Exactly 8192 bytes after the header pass the size check.
    cases.push_back({header_then(iv + "!" + std::string(8192 - iv.size() - 1, 'A')), "Invalid Floodgate ciphertext encoding"});
    // Only the first 80 characters of a part are printed, to keep failure output short.
    for (const auto& c : cases) EXPECT_EQ(message_of(c.part, c.settings), c.message) << c.part.substr(0, 80);
}

TEST(Floodgate, PayloadRecognitionAndTheHeader) {
    // A payload needs one character after "^Floodgate^"; both '>' and '?' qualify, and the version
    // is judged later by the decoder.
    EXPECT_FALSE(floodgate::is_floodgate_payload("^Floodgate^"));
    EXPECT_FALSE(floodgate::is_floodgate_payload("xFloodgate^>abc"));
    EXPECT_TRUE(floodgate::is_floodgate_payload("^Floodgate^>"));
    EXPECT_TRUE(floodgate::is_floodgate_payload("^Floodgate^?"));
    // Called on a part that is not a payload, the decoder says so.
    EXPECT_EQ(message_of("hostname"), "Invalid Floodgate header");
}

TEST(Floodgate, NotUtf8KeepsThePlaintext) {
    // The plaintext is kept on the error, so the caller can still see the bytes that failed
    // validation.
    auto result = floodgate::decode_floodgate_payload(payload_of("\xff\x01"), floodgate_settings());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::InvalidUtf8);
    EXPECT_EQ(result.error().plaintext, (std::vector<std::uint8_t>{0xff, 0x01}));
}

TEST(Floodgate, CutNameStopsAtCharacterBoundaries) {
    // The limit counts bytes, and a multi-byte character that does not fit whole is dropped whole.
    EXPECT_EQ(floodgate::cut_name("abc", 15), "abc");
    EXPECT_EQ(floodgate::cut_name("abc", 2), "ab");
    EXPECT_EQ(floodgate::cut_name("a\xe2\x82\xac", 3), "a");  // the euro sign takes 3 bytes
    EXPECT_EQ(floodgate::cut_name("a\xe2\x82\xac", 4), "a\xe2\x82\xac");
    EXPECT_EQ(floodgate::cut_name("abc", 0), "");
}

TEST(Floodgate, StartUpChecksPrefixesThenTheKey) {
    // The process id in the name keeps concurrent runs from sharing key files.
    const auto dir = std::filesystem::temp_directory_path() / ("vellorin-floodgate-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Writes a file of size 'k' bytes and returns its path, so a case can create and name a key in
    // one expression.
    auto write = [&](const char* name, std::size_t size) {
        std::ofstream(dir / name, std::ios::binary) << std::string(size, 'k');
        return (dir / name).string();
    };
    const auto key16 = write("key16", 16);
    configuration::EnabledFloodgateConfig config;
    config.key_file = key16;
    auto loaded = floodgate::load_floodgate_settings(config);
    ASSERT_TRUE(loaded);
    // The key is read as raw bytes, so the sixteenth byte is the 'k' written.
    EXPECT_EQ(loaded->key[15], 'k');
    // With no prefixes set in config, the defaults are "." and "+".
    EXPECT_EQ(loaded->username_prefix, ".");
    EXPECT_EQ(loaded->education_username_prefix, "+");

    struct Case { std::string key_file; std::string prefix; std::string education_prefix; std::string message; };
    // An empty message means the settings must load. The six euro signs are 18 bytes, which shows
    // that the limit counts bytes, not characters.
    for (const auto& c : std::vector<Case>{
             {key16, std::string(16, 'p'), "+", ""},
             {key16, std::string(17, 'p'), "+", "Floodgate username prefix must be at most 16 bytes"},
             {key16, "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", "+",
              "Floodgate username prefix must be at most 16 bytes"},
             {key16, std::string("a\0b", 3), "+", "Floodgate username prefix must not contain NUL bytes"},
             {key16, ".", std::string(17, 'e'), "Education username prefix must be at most 16 bytes"},
             {key16, ".", std::string("\0", 1), "Education username prefix must not contain NUL bytes"},
             // The prefixes are checked before the key is read.
             {(dir / "absent").string(), std::string(17, 'p'), "+", "Floodgate username prefix must be at most 16 bytes"},
             {write("key15", 15), ".", "+", "Floodgate key must contain exactly 16 raw AES-128 bytes, got 15 bytes"},
             {write("key17", 17), ".", "+", "Floodgate key must contain exactly 16 raw AES-128 bytes, got 17 bytes"},
             {write("key0", 0), ".", "+", "Floodgate key must contain exactly 16 raw AES-128 bytes, got 0 bytes"},
             {write("big", 100000), ".", "+",
              "Floodgate key must contain exactly 16 raw AES-128 bytes, got 100000 bytes"},
             {(dir / "absent").string(), ".", "+",
              "Failed to read Floodgate key '" + (dir / "absent").string() + "': No such file or directory"},
             {dir.string(), ".", "+", "Failed to read Floodgate key '" + dir.string() + "': Is a directory"},
         }) {
        // The same config is reused across cases, so each case sets all three fields it depends
        // on.
        config.key_file = c.key_file;
        config.username_prefix = c.prefix;
        config.education_username_prefix = c.education_prefix;
        auto result = floodgate::load_floodgate_settings(config);
        if (c.message.empty()) {
            EXPECT_TRUE(result) << c.prefix;
        } else {
            ASSERT_FALSE(result) << c.message;
            EXPECT_EQ(floodgate::fmt_floodgate_error(result.error()), c.message);
        }
    }
    std::filesystem::remove_all(dir);
}
