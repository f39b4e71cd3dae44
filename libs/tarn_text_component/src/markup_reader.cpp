/*
 * Walks a document with one cursor, pos_, and returns one event per next() call: text runs,
 * references, tags and ignorable markup, each value a view into the document. next() picks by the
 * byte under the cursor. It hands '<' to read_markup, which passes "<!" forms on to read_bang, and
 * '&' to read_reference. open_elements_ counts start tags not yet closed, so that a closing tag
 * with none open can be rejected. Most error paths move pos_ to the end of the document.
 */
#include "markup_reader.hpp"

#include <fmt/format.h>
#include <tarn_binutils/log.hpp>

namespace tarn::text::detail {

namespace {

using Kind = MarkupEvent::Kind;
using EventResult = tarn::Result<MarkupEvent, std::string>;

constexpr std::size_t npos = std::string_view::npos;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A tag's name ends at its first white space; the rest (attributes) is not looked at.
std::string_view tag_name(std::string_view content) {
    // E.g. "red color='x'" gives "red"; a leading space gives an empty name.
    std::size_t end = 0;
    while (end < content.size() && !is_xml_space(content[end])) ++end;
    return content.substr(0, end);
}

// Only the text is upper-cased, so prefix must be written in upper case: "doctype" and "DocType"
// both match "DOCTYPE", while non-letters such as '[' must match exactly.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (a != prefix[i]) return false;
    }
    return true;
}

tarn::Unexpected<std::string> syntax_error(std::string_view what) {
    return tarn::unexpected(fmt::format("syntax error: {}", what));
}

tarn::Unexpected<std::string> ill_formed(std::string_view what) {
    return tarn::unexpected(fmt::format("ill-formed document: {}", what));
}

constexpr std::string_view kUnclosedTag = "tag not closed: `>` not found before end of input";

}  // namespace

EventResult MarkupReader::next() {
    // Once at or past the end it keeps returning Eof without moving, including after an error has
    // put pos_ there.
    if (pos_ >= doc_.size()) return MarkupEvent{Kind::Eof, {}};
    char c = doc_[pos_];
    if (c == '<') return read_markup();
    if (c == '&') return read_reference();
    // The byte at pos_ is neither '<' nor '&', so the run holds at least one byte: "ab<c" gives
    // "ab".
    std::size_t end = doc_.find_first_of("<&", pos_);
    if (end == npos) end = doc_.size();
    std::string_view text = doc_.substr(pos_, end - pos_);
    pos_ = end;
    return MarkupEvent{Kind::Text, text};
}

EventResult MarkupReader::read_reference() {
    // pos_ is at '&'. The reference runs to the next ';', which must come before any '<' or '&'.
    std::size_t end = doc_.find_first_of(";<&", pos_ + 1);
    if (end == npos || doc_[end] != ';') {
        pos_ = doc_.size();
        return ill_formed("entity or character reference not closed: `;` not found before end of input");
    }
    // The name leaves out '&' and ';': "&amp;" gives "amp", and "&;" gives an empty name.
    std::string_view name = doc_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    return MarkupEvent{Kind::Reference, name};
}

EventResult MarkupReader::read_markup() {
    // pos_ is at '<'.
    if (pos_ + 1 >= doc_.size()) {
        pos_ = doc_.size();
        return syntax_error(kUnclosedTag);
    }
    char c = doc_[pos_ + 1];
    if (c == '!') return read_bang();
    if (c == '?') {
        // The search starts after "<?", so "<?>" does not count as closed.
        std::size_t end = doc_.find("?>", pos_ + 2);
        if (end == npos) {
            pos_ = doc_.size();
            return syntax_error(
                "processing instruction or xml declaration not closed: `?>` not found before end of input");
        }
        pos_ = end + 2;
        return MarkupEvent{Kind::Ignorable, {}};
    }
    if (c == '/') {
        std::size_t end = doc_.find('>', pos_ + 2);
        if (end == npos) {
            pos_ = doc_.size();
            return syntax_error(kUnclosedTag);
        }
        // Only trailing white space is trimmed. The name is returned but never compared with the
        // open element's name.
        std::string_view name = doc_.substr(pos_ + 2, end - pos_ - 2);
        while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
        pos_ = end + 1;
        // pos_ has already moved past the '>', so this error leaves the cursor just after the bad
        // tag rather than at the end.
        if (open_elements_ == 0)
            return ill_formed(
                fmt::format("close tag {} does not match any open tag", tarn::log::quote(name, "`</", ">`")));
        --open_elements_;
        return MarkupEvent{Kind::End, name};
    }
    // A start or empty-element tag: runs to the first '>' outside quoted attribute values.
    std::size_t i = pos_ + 1;
    // Holds the quote character of the attribute value being crossed, or '\0' outside one. E.g. <a
    // t=">"> ends at its last '>'.
    char quote = '\0';
    for (; i < doc_.size(); ++i) {
        char d = doc_[i];
        if (quote != '\0') {
            if (d == quote) quote = '\0';
        } else if (d == '"' || d == '\'') {
            quote = d;
        } else if (d == '>') {
            break;
        }
    }
    if (i >= doc_.size()) {
        pos_ = doc_.size();
        return syntax_error(kUnclosedTag);
    }
    std::string_view content = doc_.substr(pos_ + 1, i - pos_ - 1);
    pos_ = i + 1;
    // A trailing '/' makes an empty-element tag: "br/" gives "br", and the open count stays as it
    // is because nothing will close it.
    if (!content.empty() && content.back() == '/') {
        content.remove_suffix(1);
        return MarkupEvent{Kind::Empty, tag_name(content)};
    }
    ++open_elements_;
    return MarkupEvent{Kind::Start, tag_name(content)};
}

EventResult MarkupReader::read_bang() {
    // pos_ is at "<!".
    std::string_view rest = doc_.substr(pos_ + 2);
    // Finds terminator from a start past the opener, moves pos_ past it and reports Ignorable; if
    // the terminator is missing it fails with error.
    auto skip_to = [&](std::string_view terminator, std::size_t from,
                       std::string_view error) -> EventResult {
        std::size_t end = doc_.find(terminator, from);
        if (end == npos) {
            pos_ = doc_.size();
            return syntax_error(error);
        }
        pos_ = end + terminator.size();
        return MarkupEvent{Kind::Ignorable, {}};
    };
    if (rest.starts_with("--"))
        return skip_to("-->", pos_ + 4, "comment not closed: `-->` not found before end of input");
    if (starts_with_ignoring_case(rest, "[CDATA["))
        return skip_to("]]>", pos_ + 9, "CDATA not closed: `]]>` not found before end of input");
    if (starts_with_ignoring_case(rest, "DOCTYPE")) {
        // Runs to the '>' that balances the '<'s inside it (an internal subset).
        std::size_t start = pos_ + 9;
        std::size_t depth = 0;
        for (std::size_t i = start; i < doc_.size(); ++i) {
            if (doc_[i] == '<') {
                // E.g. in "<!DOCTYPE r [<!ENTITY e 'x'>]>" the inner '<' raises depth to 1, its
                // '>' brings it back to 0, and the last '>' ends the declaration.
                ++depth;
            } else if (doc_[i] == '>') {
                if (depth == 0) {
                    std::string_view body = doc_.substr(start, i - start);
                    pos_ = i + 1;
                    bool has_name = false;
                    // The only check is for some byte that is not white space, so "<!DOCTYPE >"
                    // fails and any other text passes.
                    for (char b : body) has_name = has_name || !is_xml_space(b);
                    if (!has_name)
                        return ill_formed("`<!DOCTYPE>` declaration does not contain a name of a document type");
                    return MarkupEvent{Kind::Ignorable, {}};
                }
                --depth;
            }
        }
        pos_ = doc_.size();
        return syntax_error("DOCTYPE not closed: `>` not found before end of input");
    }
    // Any other form after "<!", such as "<!x", ends the reading.
    pos_ = doc_.size();
    return syntax_error("unknown or missed symbol in markup");
}

}  // namespace tarn::text::detail
