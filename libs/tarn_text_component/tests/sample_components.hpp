#pragma once
// Components the text component tests build on.

#include <string>
#include <utility>

#include <tarn_text_component/component.hpp>

namespace tarn::text::testing {

// A component holding only `t`.
inline Component text(std::string t) {
    Component c;
    c.text = std::move(t);
    return c;
}

// A red, bold, underlined "a" with one child "b".
inline Component sample() {
    Component c = text("a");
    c.color = "red";
    c.bold = true;
    c.underlined = true;
    c.extra.push_back(text("b"));
    return c;
}

}  // namespace tarn::text::testing
