#include <tarn_text_component/mini_message.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using tarn::text::Component;
using tarn::text::parse_mini_message;

// A run as the tests write it: text, colour and the flags spelled as letters
// (b bold, i italic, u underlined, s strikethrough, o obfuscated).
struct Run {
    std::string text;
    std::optional<std::string> color;
    std::string flags;
};

Component make_run(const Run& r) {
    Component c;
    c.text = r.text;
    c.color = r.color;
    for (char f : r.flags) {
        switch (f) {
            case 'b': c.bold = true; break;
            case 'i': c.italic = true; break;
            case 'u': c.underlined = true; break;
            case 's': c.strikethrough = true; break;
            case 'o': c.obfuscated = true; break;
            default: ADD_FAILURE() << "bad flag " << f;
        }
    }
    return c;
}

Component root_of(const std::vector<Run>& runs) {
    Component root;
    for (const Run& r : runs) root.extra.push_back(make_run(r));
    return root;
}

struct ParseCase {
    std::string markup;
    std::vector<Run> runs;
};

void expect_parses(const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases) {
        auto result = parse_mini_message(c.markup);
        ASSERT_TRUE(result.has_value()) << c.markup << ": " << result.error().reader_error;
        EXPECT_EQ(*result, root_of(c.runs)) << c.markup << " gave " << tarn::text::component_to_json(*result);
    }
}

TEST(MiniMessage, PlainTextAndEmptyMarkup) {
    expect_parses({
        {"Hello", {{"Hello", {}, ""}}},
        {"", {}},
        {"  spaced \n text\t", {{"  spaced \n text\t", {}, ""}}},
        {"a > b", {{"a > b", {}, ""}}},
    });
    auto empty = parse_mini_message("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(tarn::text::component_to_json(*empty), R"({"text":""})");
}

TEST(MiniMessage, StylesNestAndAccumulate) {
    expect_parses({
        {"<red>Hello <b>World</b>!</red>", {{"Hello ", "red", ""}, {"World", "red", "b"}, {"!", "red", ""}}},
        {"<red>unclosed", {{"unclosed", "red", ""}}},
        {"<red>a<blue>b", {{"a", "red", ""}, {"b", "blue", ""}}},
        {"<b><i><u><st><obf>x", {{"x", {}, "biuso"}}},
        {"<bold><em><underlined><strikethrough><obfuscated>x", {{"x", {}, "biuso"}}},
        {"<italic>x", {{"x", {}, "i"}}},
        {"<b>a</b>b", {{"a", {}, "b"}, {"b", {}, ""}}},
    });
}

TEST(MiniMessage, EveryColourNameIsItsOwnColour) {
    for (const char* name : {"black", "dark_blue", "dark_green", "dark_aqua", "dark_red", "dark_purple", "gold",
                             "gray", "dark_gray", "blue", "green", "aqua", "red", "light_purple", "yellow",
                             "white"}) {
        expect_parses({{fmt::format("<{}>x", name), {{"x", name, ""}}}});
    }
}

TEST(MiniMessage, ClosingTags) {
    expect_parses({
        // Closing a tag that is not open changes nothing.
        {"<red>a</b>b", {{"a", "red", ""}, {"b", "red", ""}}},
        // Closing a tag also closes everything opened inside it.
        {"<red><b>a</red>b", {{"a", "red", "b"}, {"b", {}, ""}}},
        {"<b><red>a<blue>b</red>c", {{"a", "red", "b"}, {"b", "blue", "b"}, {"c", {}, "b"}}},
        // The nearest style of that name is the one closed.
        {"<red>a<b>b<red>c</red>d", {{"a", "red", ""}, {"b", "red", "b"}, {"c", "red", "b"}, {"d", "red", "b"}}},
        // An alias closes only styles opened under the same name.
        {"<b>a</bold>b", {{"a", {}, "b"}, {"b", {}, "b"}}},
        // White space before the '>' of a closing tag is dropped.
        {"<red>a</red \t\r\n>b", {{"a", "red", ""}, {"b", {}, ""}}},
        // Unknown closing tags do not touch the style stack.
        {"<red><x>a</x>b", {{"a", "red", ""}, {"b", "red", ""}}},
    });
}

TEST(MiniMessage, NewlineTags) {
    expect_parses({
        {"a<newline>b", {{"a", {}, ""}, {"\n", {}, ""}, {"b", {}, ""}}},
        {"a<newline/>b", {{"a", {}, ""}, {"\n", {}, ""}, {"b", {}, ""}}},
        {"a<newline />b", {{"a", {}, ""}, {"\n", {}, ""}, {"b", {}, ""}}},
        {"<red>a<newline/>b", {{"a", "red", ""}, {"\n", "red", ""}, {"b", "red", ""}}},
        {"a<newline>b</newline>c", {{"a", {}, ""}, {"\n", {}, ""}, {"b", {}, ""}, {"c", {}, ""}}},
    });
}

TEST(MiniMessage, UnrecognisedTagsHaveNoEffect) {
    expect_parses({
        {"<RED>a", {{"a", {}, ""}}},
        {"<grey>a", {{"a", {}, ""}}},
        {"<#ff0000>a", {{"a", {}, ""}}},
        {"<reset>a", {{"a", {}, ""}}},
        {"<color:red>a", {{"a", {}, ""}}},
        {"<>a", {{"a", {}, ""}}},
        // Empty-element tags other than newline do nothing, recognised names included.
        {"<red/>a", {{"a", {}, ""}}},
    });
}

TEST(MiniMessage, TagNameEndsAtWhiteSpace) {
    expect_parses({
        {"<red foo=\"bar\">a", {{"a", "red", ""}}},
        {"<b\tx>a", {{"a", {}, "b"}}},
        {"<red\nx>a", {{"a", "red", ""}}},
        // A '>' inside a quoted attribute value does not end the tag.
        {"<red title='a>b'>c", {{"c", "red", ""}}},
    });
}

TEST(MiniMessage, ReferencesCommentsAndCdataContributeNoText) {
    expect_parses({
        {"a &amp; b", {{"a ", {}, ""}, {" b", {}, ""}}},
        {"&lt;&#60;&#x3c;&unknown;&;", {}},
        {"a<!-- comment -->b", {{"a", {}, ""}, {"b", {}, ""}}},
        {"a<!---->b", {{"a", {}, ""}, {"b", {}, ""}}},
        {"a<![CDATA[<red>]]>b", {{"a", {}, ""}, {"b", {}, ""}}},
        {"a<?pi data?>b", {{"a", {}, ""}, {"b", {}, ""}}},
        {"a<!DOCTYPE html>b", {{"a", {}, ""}, {"b", {}, ""}}},
    });
}

TEST(MiniMessage, TagsAfterTheWrappingElementIsClosedEarly) {
    // "</x>" closes the wrapping element; "<y>" then takes the place of the one the wrapping
    // element's own closing tag closes.
    expect_parses({{"a</x>b<y>c", {{"a", {}, ""}, {"b", {}, ""}, {"c", {}, ""}}}});
}

TEST(MiniMessage, ReaderErrors) {
    struct Case {
        std::string markup;
        std::string error;
    };
    const Case cases[] = {
        {"a</red>", "ill-formed document: close tag `</root>` does not match any open tag"},
        {"</b>", "ill-formed document: close tag `</root>` does not match any open tag"},
        // A newline start tag without a slash is an open element that a closing tag can take.
        {"<newline></a></b>", "ill-formed document: close tag `</root>` does not match any open tag"},
        // The first closing tag to find nothing open is the one named.
        {"</a></b>", "ill-formed document: close tag `</b>` does not match any open tag"},
        {"Tom & Jerry",
         "ill-formed document: entity or character reference not closed: `;` not found before end of input"},
        {"a &b &c;", "ill-formed document: entity or character reference not closed: `;` not found before end of input"},
        {"&", "ill-formed document: entity or character reference not closed: `;` not found before end of input"},
        {"a<!x>", "syntax error: unknown or missed symbol in markup"},
        {"a<!-x-->", "syntax error: unknown or missed symbol in markup"},
        {"<!--", "syntax error: comment not closed: `-->` not found before end of input"},
        {"<!-->", "syntax error: comment not closed: `-->` not found before end of input"},
        {"<![CDATA[x", "syntax error: CDATA not closed: `]]>` not found before end of input"},
        {"<?pi", "syntax error: processing instruction or xml declaration not closed: `?>` not found before end of input"},
        {"<red a=\"x>", "syntax error: tag not closed: `>` not found before end of input"},
        {"<red a='x>", "syntax error: tag not closed: `>` not found before end of input"},
        {"<!DOCTYPE x", "syntax error: DOCTYPE not closed: `>` not found before end of input"},
        {"<!DOCTYPE>", "ill-formed document: `<!DOCTYPE>` declaration does not contain a name of a document type"},
    };
    for (const Case& c : cases) {
        auto result = parse_mini_message(c.markup);
        ASSERT_FALSE(result.has_value()) << c.markup;
        EXPECT_EQ(result.error().input, c.markup);
        EXPECT_EQ(result.error().reader_error, c.error) << c.markup;
    }
}

TEST(MiniMessage, ErrorReportCarriesTheReaderErrorAndTheMarkup) {
    auto result = parse_mini_message("Tom & Jerry");
    ASSERT_FALSE(result.has_value());
    const std::string expected =
        "Failed to parse MiniMessage: ill-formed document: entity or character reference not closed: "
        "`;` not found before end of input. Input: Tom & Jerry";
    EXPECT_EQ(result.error().message(), expected);
    EXPECT_EQ(fmt::format("{}", result.error()), expected);
}

}  // namespace
