/*
 * Tests for component_to_legacy_text, which writes a component tree as text with section-sign
 * codes. Each component writes its colour code, then one code per set style flag, then its own
 * text. Each child follows after a reset code. Colour names are mapped to codes 0 to f, and any
 * other name falls back to white.
 */
#include <tarn_text_component/component.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using tarn::text::Component;

// The section sign U+00A7 in UTF-8.
#define SS "\xc2\xa7"

// Builds an unstyled component with no children that carries only `t`.
Component text(std::string t) {
    Component c;
    c.text = std::move(t);
    return c;
}

TEST(LegacyText, StyleCodesThenTextThenChildrenEachAfterAReset) {
    Component hi = text("Hi");
    hi.color = "red";
    hi.bold = true;
    EXPECT_EQ(tarn::text::component_to_legacy_text(hi), SS "c" SS "lHi");

    Component root = text("");
    root.extra.push_back(hi);
    root.extra.push_back(text("plain"));
    // The root has empty text and no style, so it adds nothing itself. Each child still gets a
    // leading reset, giving §r, then §c§lHi, then §r and plain.
    EXPECT_EQ(tarn::text::component_to_legacy_text(root), SS "r" SS "c" SS "lHi" SS "rplain");

    Component all = text("x");
    all.bold = all.italic = all.underlined = all.strikethrough = all.obfuscated = true;
    EXPECT_EQ(tarn::text::component_to_legacy_text(all), SS "l" SS "o" SS "n" SS "m" SS "kx");
}

TEST(LegacyText, ColourCodes) {
    struct Case {
        const char* color;
        char code;
    };
    const Case cases[] = {
        {"black", '0'}, {"dark_blue", '1'}, {"dark_green", '2'}, {"dark_aqua", '3'},
        {"dark_red", '4'}, {"dark_purple", '5'}, {"gold", '6'}, {"gray", '7'},
        {"dark_gray", '8'}, {"blue", '9'}, {"green", 'a'}, {"aqua", 'b'},
        {"red", 'c'}, {"light_purple", 'd'}, {"yellow", 'e'}, {"white", 'f'},
        // Anything else shows as white; names are compared byte for byte.
        {"#ff0000", 'f'}, {"RED", 'f'}, {"grey", 'f'},
    };
    for (const Case& c : cases) {
        Component comp = text("t");
        comp.color = c.color;
        EXPECT_EQ(tarn::text::component_to_legacy_text(comp), std::string(SS) + c.code + "t") << c.color;
    }
}

TEST(LegacyText, NestedChildrenResetBeforeTheirOwnStyle) {
    Component grandchild = text("c");
    grandchild.italic = true;
    Component child = text("b");
    child.color = "gold";
    child.extra.push_back(grandchild);
    Component root = text("a");
    root.extra.push_back(child);
    // Styles are not inherited. The grandchild is written as italic alone, not gold, because its
    // reset clears the parent's colour.
    EXPECT_EQ(tarn::text::component_to_legacy_text(root), "a" SS "r" SS "6b" SS "r" SS "oc");
}

}  // namespace
