/*
 * Turns marked-up text into a flat component: a root with empty text whose extra list holds one
 * child per text run, styled by the tags open around it. The markup is wrapped in a root element
 * and read event by event with MarkupReader. A stack of Style entries tracks open tags, each entry
 * copying the one below it and adding one effect. Known start tags push an entry, a matching end
 * tag pops back past the nearest entry of that name, and each text run becomes a child styled by
 * the top entry. Unknown tags, references and ignorable markup add nothing.
 */
#include "markup_reader.hpp"

#include <tarn_text_component/mini_message.hpp>

#include <array>
#include <optional>
#include <vector>

namespace tarn::text {

namespace {

enum class Effect { Color, Bold, Italic, Underlined, Strikethrough, Obfuscated };

struct TagEffect {
    std::string_view name;
    Effect effect;
};

// Sixteen colour names plus eleven names for the five flags, matched exactly and with case.
constexpr std::array<TagEffect, 27> kTags{{
    {"black", Effect::Color},       {"dark_blue", Effect::Color},  {"dark_green", Effect::Color},
    {"dark_aqua", Effect::Color},   {"dark_red", Effect::Color},   {"dark_purple", Effect::Color},
    {"gold", Effect::Color},        {"gray", Effect::Color},       {"dark_gray", Effect::Color},
    {"blue", Effect::Color},        {"green", Effect::Color},      {"aqua", Effect::Color},
    {"red", Effect::Color},         {"light_purple", Effect::Color}, {"yellow", Effect::Color},
    {"white", Effect::Color},       {"b", Effect::Bold},           {"bold", Effect::Bold},
    {"i", Effect::Italic},          {"em", Effect::Italic},        {"italic", Effect::Italic},
    {"u", Effect::Underlined},      {"underlined", Effect::Underlined},
    {"st", Effect::Strikethrough},  {"strikethrough", Effect::Strikethrough},
    {"obf", Effect::Obfuscated},    {"obfuscated", Effect::Obfuscated},
}};

std::optional<Effect> tag_effect(std::string_view name) {
    for (const TagEffect& tag : kTags)
        if (tag.name == name) return tag.effect;
    return std::nullopt;
}

// Views point into the document being parsed, which outlives the style stack.
struct Style {
    // The tag name that pushed this entry, looked up when a tag closes; the base entry's name is
    // empty.
    std::string_view name;
    std::optional<std::string_view> color;
    bool bold = false;
    bool italic = false;
    bool underlined = false;
    bool strikethrough = false;
    bool obfuscated = false;
};

// Copies the views into owned strings, because the returned component outlives the wrapped
// document.
Component run(std::string_view text, const Style& style) {
    Component c;
    c.text = std::string(text);
    if (style.color) c.color = std::string(*style.color);
    c.bold = style.bold;
    c.italic = style.italic;
    c.underlined = style.underlined;
    c.strikethrough = style.strikethrough;
    c.obfuscated = style.obfuscated;
    return c;
}

}  // namespace

tarn::Result<Component, MiniMessageError> parse_mini_message(std::string_view markup) {
    std::string document;
    // 13 is the length of "<root>" plus "</root>". The wrapper's tags are unknown names here, so
    // they push and pop nothing. The reader's open count does include the wrapper, though, so a
    // stray closing tag in the markup makes the final "</root>" fail.
    document.reserve(markup.size() + 13);
    document.append("<root>").append(markup).append("</root>");

    detail::MarkupReader reader(document);
    std::vector<Style> stack(1);  // the base style: no name, no colour, no flags
    Component root;

    for (;;) {
        auto event = reader.next();
        if (!event) return tarn::unexpected(MiniMessageError{std::string(markup), std::move(event).error()});
        using Kind = detail::MarkupEvent::Kind;
        const detail::MarkupEvent& e = *event;
        switch (e.kind) {
            case Kind::Eof:
                // Tags still open at the end are not an error; their styles simply last to the
                // end.
                return root;
            case Kind::Text:
                if (!e.value.empty()) root.extra.push_back(run(e.value, stack.back()));
                break;
            case Kind::Start:
            case Kind::Empty: {
                // Both <newline> and <newline/> add a "\n" run in the current style and push
                // nothing.
                if (e.value == "newline") {
                    root.extra.push_back(run("\n", stack.back()));
                    break;
                }
                if (e.kind == Kind::Empty) break;
                std::optional<Effect> effect = tag_effect(e.value);
                if (!effect) break;
                // Copying the top entry makes effects add up: <red><b>x gives a red bold run.
                Style style = stack.back();
                style.name = e.value;
                switch (*effect) {
                    case Effect::Color: style.color = e.value; break;
                    case Effect::Bold: style.bold = true; break;
                    case Effect::Italic: style.italic = true; break;
                    case Effect::Underlined: style.underlined = true; break;
                    case Effect::Strikethrough: style.strikethrough = true; break;
                    case Effect::Obfuscated: style.obfuscated = true; break;
                }
                stack.push_back(style);
                break;
            }
            case Kind::End: {
                if (!tag_effect(e.value)) break;
                // Close the nearest style of that name and every style opened after it.
                for (std::size_t i = stack.size(); i-- > 1;) {
                    if (stack[i].name == e.value) {
                        stack.resize(i);
                        break;
                    }
                }
                break;
            }
            // References such as "&amp;" are dropped rather than turned into text.
            case Kind::Reference:
            case Kind::Ignorable:
                break;
        }
    }
}

}  // namespace tarn::text
