/*
 * Checks the hand-written JSON: members in field order with defaults left out, children written
 * recursively, which bytes get escaped, and appending after existing text. It also checks that the
 * counted size matches the written length. The last test shows the library object form holding the
 * same members but dumped in name order.
 */
#include <tarn_text_component/component.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "sample_components.hpp"

namespace {

using tarn::text::Component;
using tarn::text::testing::sample;
using tarn::text::testing::text;

TEST(ComponentJson, WritesMembersInFieldOrderAndOmitsDefaults) {
    Component all = text("x");
    all.color = "dark_purple";
    // Every flag is set and a colour is given, so each optional member appears.
    all.bold = all.italic = all.underlined = all.strikethrough = all.obfuscated = true;
    all.extra = {text("y"), text("z")};

    struct Case {
        const char* name;
        Component component;
        std::string json;
    };
    const Case cases[] = {
        {"text only", text("hi"), R"({"text":"hi"})"},
        {"empty", text(""), R"({"text":""})"},
        {"colour, two flags, one child", sample(),
         R"({"text":"a","color":"red","bold":true,"underlined":true,"extra":[{"text":"b"}]})"},
        {"everything", all,
         R"({"text":"x","color":"dark_purple","bold":true,"italic":true,"underlined":true,)"
         R"("strikethrough":true,"obfuscated":true,"extra":[{"text":"y"},{"text":"z"}]})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tarn::text::component_to_json(c.component), c.json) << c.name;
        // The counting pass must agree with the written length, or write_json_at's assert would
        // fire.
        EXPECT_EQ(tarn::text::component_json_size(c.component), c.json.size()) << c.name;
    }
}

TEST(ComponentJson, NestedChildrenAreWrittenRecursively) {
    Component inner = text("c");
    inner.italic = true;
    Component child = text("b");
    child.extra.push_back(inner);
    Component root = text("a");
    root.extra.push_back(child);
    EXPECT_EQ(tarn::text::component_to_json(root),
              R"({"text":"a","extra":[{"text":"b","extra":[{"text":"c","italic":true}]}]})");
}

TEST(ComponentJson, EscapesOnlyQuoteBackslashAndControlCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"say \"hi\"", R"("say \"hi\"")"},
        {"a\\b", R"("a\\b")"},
        {"line\nbreak", R"("line\nbreak")"},
        {std::string("\x01", 1), R"("\u0001")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\b\t\f\r", R"("\b\t\f\r")"},
        {"\x0b\x1f", R"("\u000b\u001f")"},
        {"\x7f/", "\"\x7f/\""},
        {"\xc3\xa9", "\"\xc3\xa9\""},                // é stays as its two UTF-8 bytes
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // so does a character outside the BMP
    };
    for (const Case& c : cases) {
        std::string out;
        tarn::text::append_json_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
    // Five bytes are given explicitly so the quote, newline, 0x01 and the two-byte character are
    // all kept.
    Component c = text(std::string("\"\n\x01\xc3\xa9", 5));
    EXPECT_EQ(tarn::text::component_to_json(c), "{\"text\":\"\\\"\\n\\u0001\xc3\xa9\"}");
    EXPECT_EQ(tarn::text::component_json_size(c), tarn::text::component_to_json(c).size());
}

TEST(ComponentJson, EscapesTheColourToo) {
    Component c = text("");
    c.color = "#ff\"00";
    // The colour goes through the same string escaper as the text.
    EXPECT_EQ(tarn::text::component_to_json(c), R"({"text":"","color":"#ff\"00"})");
}

TEST(ComponentJson, AppendsAfterWhatIsAlreadyThere) {
    std::string out = "prefix:";
    tarn::text::append_component_json(out, text("hi"));
    EXPECT_EQ(out, R"(prefix:{"text":"hi"})");
}

TEST(ComponentJsonValue, HoldsTheSameMembersSortedByName) {
    Component c = text("Hi");
    c.color = "red";
    c.bold = true;
    c.extra.push_back(text("x"));
    // The library's default object keeps its keys sorted, so bold comes before color, extra and
    // text.
    EXPECT_EQ(tarn::text::component_to_json_value(c).dump(),
              R"({"bold":true,"color":"red","extra":[{"text":"x"}],"text":"Hi"})");
    EXPECT_EQ(tarn::text::component_to_json_value(text("")).dump(), R"({"text":""})");
}

}  // namespace
